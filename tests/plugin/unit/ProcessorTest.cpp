// The processor as a host without ARA sees it: buses and layouts, programs and state, the play
// state it records for the editor, and audio that passes through untouched.

#include <gtest/gtest.h>

#include <limits>
#include <optional>

#include "CorvaneEditor.h"
#include "CorvaneProcessor.h"
#include "PluginTestSignal.h"
#include "TestPlayHead.h"

namespace
{
using juce::AudioChannelSet;
using plugintest::TestPlayHead;

// Shared by play(), which prepares with these values and sizes its buffer by maximumBlockSize.
constexpr double sampleRate = 48000.0;
constexpr int maximumBlockSize = 512;

class ProcessorTest : public ::testing::Test
{
protected:
    // Plays the take through the processor in blocks of the given sizes, in turn; returns the output.
    plugintest::StereoTake play (const plugintest::StereoTake& take, const std::vector<int>& blockSizes)
    {
        // Prepared on every call and released at the end, so one test may call play more than
        // once.
        processor.prepareToPlay (sampleRate, maximumBlockSize);
        const auto length = static_cast<int> (take[0].size());
        // The output starts as a copy of the take so it has the right length; each block
        // overwrites its own span.
        plugintest::StereoTake output = take;
        juce::AudioBuffer<float> buffer (2, maximumBlockSize);
        juce::MidiBuffer midi;

        for (int start = 0, block = 0; start < length; ++block)
        {
            // The modulo cycles through the sizes; min cuts the final block to the samples left.
            const auto size = std::min (blockSizes[static_cast<size_t> (block) % blockSizes.size()], length - start);
            // avoidReallocating is true, so the buffer allocated for maximumBlockSize is reused
            // when it shrinks or grows within that size.
            buffer.setSize (2, size, false, false, true);

            for (int c = 0; c < 2; ++c)
                buffer.copyFrom (c, 0, take[static_cast<size_t> (c)].data() + start, size);

            processor.processBlock (buffer, midi);

            for (int c = 0; c < 2; ++c)
                std::copy_n (buffer.getReadPointer (c), size, output[static_cast<size_t> (c)].begin() + start);

            start += size;
        }

        processor.releaseResources();
        return output;
    }

    // One silent 64-sample block, enough to have the processor read its play head.
    void processOneBlock()
    {
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
    }

    CorvaneProcessor processor;
};

TEST_F (ProcessorTest, HasOneStereoInputAndOneStereoOutputBus)
{
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);

    for (const auto isInput : { true, false })
    {
        const auto* bus = processor.getBus (isInput, 0);
        EXPECT_EQ (bus->getName(), isInput ? "Input" : "Output");
        EXPECT_EQ (bus->getCurrentLayout(), AudioChannelSet::stereo());
        EXPECT_EQ (bus->getDefaultLayout(), AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabled());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }
}

TEST_F (ProcessorTest, PresentsItselfAsAnEffectWithoutMidiParametersOrTail)
{
    EXPECT_EQ (processor.getName(), "TANDRIX");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.getParameters().isEmpty());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.isBoundToARA());
}

TEST_F (ProcessorTest, HasOneUnnamedProgramThatCannotBeChanged)
{
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Selecting another program and renaming program 0 both leave it as it was.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Lead vocal");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
}

TEST_F (ProcessorTest, KeepsNoStateOfItsOwn)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);

    // Arbitrary bytes, then an empty null block: neither is taken as state.
    const char garbage[] = "\x07\x00\xff not a state block";
    processor.setStateInformation (garbage, sizeof (garbage));
    processor.setStateInformation (nullptr, 0);

    processor.getStateInformation (state);
    EXPECT_EQ (state.getSize(), 0u);
    // The play state keeps its initial values, -1 seconds and stopped.
    EXPECT_EQ (processor.hostTimeSeconds.load(), -1.0);
    EXPECT_FALSE (processor.hostIsPlaying.load());
}

//==============================================================================
// A host's proposal: each bus is absent, or present with a channel set (perhaps the disabled one).
struct LayoutCase
{
    const char* name;
    // An absent optional adds no bus at all; a disabled set adds a bus that is present but
    // disabled.
    std::optional<AudioChannelSet> input, output;
    bool accepted;
};

void PrintTo (const LayoutCase& c, std::ostream* os)
{
    *os << c.name;
}

class BusLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P (BusLayoutTest, AcceptsOnlyMatchingMonoOrStereo)
{
    const auto& c = GetParam();
    CorvaneProcessor processor;
    juce::AudioProcessor::BusesLayout layout;

    if (c.input)
        layout.inputBuses.add (*c.input);

    if (c.output)
        layout.outputBuses.add (*c.output);

    // Accepted only when input and output are both mono or both stereo.
    EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted);

    // With both buses proposed, the host's request goes the whole way through JUCE.
    if (c.input && c.output)
    {
        EXPECT_EQ (processor.setBusesLayout (layout), c.accepted);
    }
}

// Shorthands for the case table below.
const auto mono = AudioChannelSet::mono();
const auto stereo = AudioChannelSet::stereo();
const auto disabled = AudioChannelSet::disabled();

INSTANTIATE_TEST_SUITE_P (
    Layouts, BusLayoutTest,
    ::testing::Values (LayoutCase { "MonoToMono", mono, mono, true },
                       LayoutCase { "StereoToStereo", stereo, stereo, true },
                       LayoutCase { "MonoToStereo", mono, stereo, false },
                       LayoutCase { "StereoToMono", stereo, mono, false },
                       LayoutCase { "NoInputBusToStereo", std::nullopt, stereo, false },
                       LayoutCase { "NoInputBusToMono", std::nullopt, mono, false },
                       LayoutCase { "DisabledInputToStereo", disabled, stereo, false },
                       LayoutCase { "StereoToNoOutputBus", stereo, std::nullopt, false },
                       LayoutCase { "StereoToDisabledOutput", stereo, disabled, false },
                       LayoutCase { "SurroundToSurround", AudioChannelSet::create5point1(),
                                    AudioChannelSet::create5point1(), false },
                       LayoutCase { "LcrToLcr", AudioChannelSet::createLCR(), AudioChannelSet::createLCR(), false }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (ProcessorTest, PassesAudioThroughUnchangedWithoutARA)
{
    TestPlayHead playHead;
    playHead.setPlaying (12.5);
    processor.setPlayHead (&playHead);

    const auto take = plugintest::makeStereoTake (sampleRate, 1.0);

    // One plan with full 512-sample blocks and one that mixes a single sample, odd sizes and the
    // maximum.
    for (const auto& blockSizes : std::vector<std::vector<int>> { { 512 }, { 1, 37, 512, 7, 200 } })
        EXPECT_EQ (play (take, blockSizes), take) << "first block " << blockSizes[0];

    // The play state still follows the play head while the audio passes through.
    EXPECT_EQ (processor.hostTimeSeconds.load(), 12.5);
    // The play head was set playing at 12.5, and both values were recorded while the audio passed
    // through.
    EXPECT_TRUE (processor.hostIsPlaying.load());
}

TEST_F (ProcessorTest, PassesDenormalsThroughUntouched)
{
    // Up to 16 * 3 times denorm_min, every sample stays denormal; without ARA they must come out
    // bit for bit, not flushed.
    const auto denormal = std::numeric_limits<float>::denorm_min() * 3.0f;
    juce::AudioBuffer<float> buffer (2, 16);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            buffer.setSample (c, i, (i % 2 == 0 ? 1.0f : -1.0f) * denormal * static_cast<float> (i + 1));

    const juce::AudioBuffer<float> original (buffer);
    juce::MidiBuffer midi;
    processor.prepareToPlay (sampleRate, 16);
    processor.processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ (buffer.getSample (c, i), original.getSample (c, i));
}

TEST_F (ProcessorTest, IgnoresMidi)
{
    juce::AudioBuffer<float> buffer (2, 32);
    buffer.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 3);
    processor.processBlock (buffer, midi);
    // The one note-on is still in the buffer after the block.
    EXPECT_EQ (midi.getNumEvents(), 1);
}

//==============================================================================
// What the host's play head reports in one block, and what the processor then holds.
struct PlayHeadStep
{
    // timeAndState reports both, stateOnly only whether it plays, nothing reports no position.
    enum class Report { timeAndState, stateOnly, nothing };

    Report report;
    double timeSec;
    bool playing;
    // What the processor must hold after this step's block.
    double expectedTimeSec;
    bool expectedPlaying;
};

struct PlayHeadCase
{
    const char* name;
    std::vector<PlayHeadStep> steps;
};

void PrintTo (const PlayHeadCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlayStateTest : public ::testing::TestWithParam<PlayHeadCase>
{
};

TEST_P (PlayStateTest, RecordsWhatThePlayHeadReports)
{
    using Report = PlayHeadStep::Report;
    CorvaneProcessor processor;
    TestPlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.prepareToPlay (sampleRate, 64);

    // Steps run in order on one processor, so each step's expectation depends on the steps before
    // it.
    for (size_t i = 0; i < GetParam().steps.size(); ++i)
    {
        const auto& step = GetParam().steps[i];

        if (step.report == Report::timeAndState)
            playHead.setPosition (step.timeSec, step.playing);
        else if (step.report == Report::stateOnly)
            playHead.setStateOnly (step.playing);
        else
            playHead.setNoPosition();

        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        EXPECT_EQ (processor.hostTimeSeconds.load(), step.expectedTimeSec) << "block " << i;
        EXPECT_EQ (processor.hostIsPlaying.load(), step.expectedPlaying) << "block " << i;
    }
}

using Report = PlayHeadStep::Report;

// In StateWithoutTimeKeepsTheLastTime, step one records 8.0 and playing; step two reports stopped
// without a time, so the time stays 8.0 while playing turns false. NaN and infinite times leave
// the last time but still update the playing flag.
INSTANTIATE_TEST_SUITE_P (
    PlayHeads, PlayStateTest,
    ::testing::Values (
        PlayHeadCase { "TimeAndState",
                       { { Report::timeAndState, 3.25, true, 3.25, true },
                         { Report::timeAndState, 3.5, false, 3.5, false },
                         { Report::timeAndState, 0.0, true, 0.0, true } } },
        PlayHeadCase { "StateWithoutTimeKeepsMinusOne",
                       { { Report::stateOnly, 0.0, true, -1.0, true }, { Report::stateOnly, 0.0, false, -1.0, false } } },
        PlayHeadCase { "StateWithoutTimeKeepsTheLastTime",
                       { { Report::timeAndState, 8.0, true, 8.0, true }, { Report::stateOnly, 0.0, false, 8.0, false } } },
        PlayHeadCase { "NoPositionChangesNothing",
                       { { Report::nothing, 0.0, true, -1.0, false },
                         { Report::timeAndState, 2.0, true, 2.0, true },
                         { Report::nothing, 0.0, false, 2.0, true } } },
        PlayHeadCase { "NegativeTimesAreKept", { { Report::timeAndState, -0.5, true, -0.5, true } } },
        PlayHeadCase { "TimesThatAreNoNumberAreIgnored",
                       { { Report::timeAndState, 1.0, false, 1.0, false },
                         { Report::timeAndState, std::numeric_limits<double>::quiet_NaN(), true, 1.0, true },
                         { Report::timeAndState, 1.5, true, 1.5, true },
                         { Report::timeAndState, std::numeric_limits<double>::infinity(), false, 1.5, false },
                         { Report::timeAndState, -std::numeric_limits<double>::infinity(), true, 1.5, true },
                         { Report::timeAndState, 2.0, true, 2.0, true } } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ProcessorTest, WithoutAPlayHeadKeepsTheInitialPlayState)
{
    // A new processor has no play head.
    ASSERT_EQ (processor.getPlayHead(), nullptr);
    processOneBlock();
    processOneBlock();
    EXPECT_EQ (processor.hostTimeSeconds.load(), -1.0);
    EXPECT_FALSE (processor.hostIsPlaying.load());
}

TEST_F (ProcessorTest, KeepsThePlayStateWhenThePlayHeadGoes)
{
    TestPlayHead playHead;
    playHead.setPosition (4.0, true);
    processor.setPlayHead (&playHead);
    processOneBlock();

    // Removing the play head keeps what was last recorded, 4.0 and playing.
    processor.setPlayHead (nullptr);
    processOneBlock();
    EXPECT_EQ (processor.hostTimeSeconds.load(), 4.0);
    EXPECT_TRUE (processor.hostIsPlaying.load());
}

//==============================================================================
TEST (ProcessorEditor, CreatesTheTandrixWindow)
{
    // Creating the editor's components needs JUCE's GUI side initialised.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    CorvaneProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    ASSERT_NE (dynamic_cast<CorvaneEditor*> (editor.get()), nullptr);
    EXPECT_EQ (editor->getAudioProcessor(), &processor);
    // The editor opens at 980 by 560.
    EXPECT_EQ (editor->getWidth(), 980);
    EXPECT_EQ (editor->getHeight(), 560);

    editor.reset();
    // Destroying the editor clears the processor's active editor.
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

} // namespace
