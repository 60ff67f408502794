// A host's play head under the test's control: a position with a time, one with only the
// transport state, or none at all. Set it only while no block is being processed.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace plugintest
{

class TestPlayHead : public juce::AudioPlayHead
{
public:
    void setPosition (double timeSec, bool playing)
    {
        PositionInfo info;
        info.setTimeInSeconds (timeSec);
        info.setIsPlaying (playing);
        position = info;
    }

    void setPlaying (double timeSec) { setPosition (timeSec, true); }

    void setStateOnly (bool playing)
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        position = info;
    }

    void setNoPosition() { position = {}; }

    juce::Optional<PositionInfo> getPosition() const override { return position; }

private:
    juce::Optional<PositionInfo> position;
};

} // namespace plugintest
