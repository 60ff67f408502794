// The plug-in's face towards the host: one processor per plug-in instance. It does no signal
// processing of its own; bound to ARA it hands every block to the instance's playback renderer,
// unbound it leaves the block as the host gave it, so the audio passes through.
#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

#include "ARA.h"

class CorvaneProcessor : public juce::AudioProcessor,
                         public ara::AudioProcessorARAExtension
{
public:
    CorvaneProcessor();
    ~CorvaneProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;

    using AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The host's play position and transport state for the editor. Written only by processBlock on
    // the audio thread, read by the editor's timer on the message thread; the time reads -1 until
    // the host has reported one.
    std::atomic<double> hostTimeSeconds { -1.0 };
    std::atomic<bool> hostIsPlaying { false };

private:
    void recordPlayState();
    juce::AudioPlayHead::PositionInfo currentPosition() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaneProcessor)
};
