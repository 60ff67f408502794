// The plug-in window. For now a plain, resizable window in the panel's background colour; while
// it exists the instance's ARA editor view counts as open.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ARA.h"

class CorvaneProcessor;

class CorvaneEditor : public juce::AudioProcessorEditor,
                      public ara::AudioProcessorEditorARAExtension
{
public:
    explicit CorvaneEditor (CorvaneProcessor& processorToEdit);
    ~CorvaneEditor() override;

    void paint (juce::Graphics& g) override;

private:
    CorvaneProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneEditor)
};
