#include "CorvaneEditor.h"

#include "CorvaneProcessor.h"

CorvaneEditor::CorvaneEditor (CorvaneProcessor& processorToEdit)
    : AudioProcessorEditor (processorToEdit),
      processor (processorToEdit)
{
    setResizable (true, true);
    setResizeLimits (640, 400, 4000, 3000);
    setSize (980, 560);
}

CorvaneEditor::~CorvaneEditor() = default;

void CorvaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff0b0f1a));
}
