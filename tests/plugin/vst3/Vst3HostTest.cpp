// The VST3 build of the plug-in loaded through JUCE's own VST3 hosting, as a VST3 host would load
// it. Without ARA every block, whatever its size, must leave the plug-in exactly as it came in.

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "PluginTestSignal.h"

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maximumBlockSize = 512;

class Vst3HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        format.findAllTypesForFile (types, TANDRIX_VST3_BUNDLE);
        // Fails the test unless the bundle yields exactly one plug-in description, so every test
        // can use types[0].
        ASSERT_EQ (types.size(), 1) << "no plug-in found in " << TANDRIX_VST3_BUNDLE;

        juce::String error;
        // If creation fails, the instance is null and the error string says why.
        plugin = format.createInstanceFromDescription (*types[0], sampleRate, maximumBlockSize, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override
    {
        // A failed ASSERT in SetUp returns early, so the plug-in may be null here.
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    // Plays the take through the plug-in in blocks of the given sizes, in turn, and returns what
    // came out.
    plugintest::StereoTake process (const plugintest::StereoTake& take, const std::vector<int>& blockSizes)
    {
        // Every channel is assumed to be as long as channel 0, which gives the length.
        const auto channels = static_cast<int> (take.size());
        const auto length = static_cast<int> (take[0].size());
        plugintest::StereoTake output (take.size(), std::vector<float> (take[0].size()));
        // The buffer is allocated once at the largest block; later blocks only shrink it.
        juce::AudioBuffer<float> buffer (channels, maximumBlockSize);
        juce::MidiBuffer midi;

        for (int start = 0, block = 0; start < length; ++block)
        {
            // Block sizes cycle, and the last block is clipped to what remains: with sizes {256,
            // 100}, block 2 is 256 again, and if only 40 samples remain it is 40.
            const auto size = std::min (blockSizes[static_cast<size_t> (block) % blockSizes.size()], length - start);
            // Because avoidReallocating is true and every requested size is at most 512, no block
            // reallocates.
            buffer.setSize (channels, size, false, false, true);

            for (int c = 0; c < channels; ++c)
                buffer.copyFrom (c, 0, take[static_cast<size_t> (c)].data() + start, size);

            // The plug-in processes the block in place with an empty MIDI buffer, so the output is
            // read back from the same buffer.
            plugin->processBlock (buffer, midi);

            for (int c = 0; c < channels; ++c)
                std::copy_n (buffer.getReadPointer (c), size, output[static_cast<size_t> (c)].begin() + start);

            start += size;
        }

        return output;
    }

    // Assumes b has the same shape as a; exact float comparison, so any change at all counts.
    static size_t countDifferences (const plugintest::StereoTake& a, const plugintest::StereoTake& b)
    {
        size_t differing = 0;

        for (size_t c = 0; c < a.size(); ++c)
            for (size_t i = 0; i < a[c].size(); ++i)
                differing += a[c][i] != b[c][i] ? 1 : 0;

        return differing;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_F (Vst3HostTest, DescribesItselfAsAStereoEffect)
{
    const auto& type = *types[0];
    EXPECT_EQ (type.name, "TANDRIX");
    EXPECT_EQ (type.manufacturerName, "QVT");
    EXPECT_EQ (type.version, "1.0.0");
    EXPECT_FALSE (type.isInstrument);
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
}

TEST_F (Vst3HostTest, PassesStereoThroughBitForBitInBlocksOfAnySize)
{
    const auto take = plugintest::makeStereoTake (sampleRate, 1.8);
    // The plug-in must be prepared before process() feeds it blocks.
    plugin->prepareToPlay (sampleRate, maximumBlockSize);

    // The single size 512 gives full blocks, while the irregular list includes 1-sample and odd
    // sizes.
    for (const auto& blockSizes : std::vector<std::vector<int>> { { 512 }, { 1, 17, 511, 64, 300, 2 } })
        EXPECT_EQ (countDifferences (process (take, blockSizes), take), 0u) << "first block " << blockSizes[0];
}

TEST_F (Vst3HostTest, AcceptsMonoAndPassesItThrough)
{
    auto layout = plugin->getBusesLayout();
    layout.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    // A mono input with a stereo output must be refused, and the layout keeps mono input for the
    // next step.
    EXPECT_FALSE (plugin->setBusesLayout (layout)) << "mono in, stereo out";

    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (plugin->setBusesLayout (layout));
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 1);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 1);

    const auto take = plugintest::makeStereoTake (sampleRate, 1.0);
    // Only the left channel of the stereo take becomes the mono take.
    const plugintest::StereoTake mono { take[0] };
    plugin->prepareToPlay (sampleRate, maximumBlockSize);
    EXPECT_EQ (countDifferences (process (mono, { 256, 100 }), mono), 0u);
}

} // namespace
