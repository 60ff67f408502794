// The plug-in window. For now a plain, resizable window in the panel's background colour.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class CorvaneProcessor;

class CorvaneEditor : public juce::AudioProcessorEditor
{
public:
    explicit CorvaneEditor (CorvaneProcessor& processorToEdit);
    ~CorvaneEditor() override;

    void paint (juce::Graphics& g) override;

private:
    CorvaneProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};
