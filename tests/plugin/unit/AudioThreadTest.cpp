// processBlock runs on the host's audio thread: it must neither allocate nor free memory, nor wait,
// nor take a lock that can block. The audio thread probe counts all of these on the thread that
// stands in for the host's audio thread.

#include <gtest/gtest.h>

#include "CorvaneProcessor.h"
#include "InProcessDocument.h"
#include "TestPlayHead.h"
#include "audio_thread_probe.h"

#include <mutex>
#include <thread>

namespace
{
using plugintest::TestPlayHead;

// Runs the job on a thread of its own, as a host's audio thread, and counts what it does.
template <typename Job>
audioprobe::Counts countOnAudioThread (Job&& job)
{
    audioprobe::Counts counted;

    std::thread audioThread ([&]
    {
        const auto before = audioprobe::counts();

        {
            const audioprobe::ScopedCounting counting;
            job();
        }

        counted = audioprobe::counts() - before;
    });

    audioThread.join();
    return counted;
}

// Through it the compiler cannot leave out a new and delete whose memory nothing reads.
int* volatile escaped = nullptr;

// The counters themselves: an audio thread that allocates and locks is caught.
TEST (AudioThreadCounting, CatchesAllocationsAndLocks)
{
    std::mutex mutex;
    const auto counted = countOnAudioThread ([&]
    {
        escaped = new int (3);
        delete escaped;
        const std::scoped_lock lock (mutex);
        juce::AudioBuffer<float> buffer (2, 256);
    });

    EXPECT_EQ (counted.allocations, 2);
    EXPECT_EQ (counted.releases, 2);
    EXPECT_EQ (counted.locks, 1);
}

// A controller with the stand-in's own renderers, which neither allocate nor lock: what is
// measured is the processor's part of the block alone.
class PlainController : public ara::ARADocumentControllerSpecialisation
{
public:
    using ARADocumentControllerSpecialisation::ARADocumentControllerSpecialisation;

protected:
    bool doRestoreObjectsFromStream (ara::ARAInputStream&, const ara::ARARestoreObjectsFilter*) override { return true; }
    bool doStoreObjectsToStream (ara::ARAOutputStream&, const ara::ARAStoreObjectsFilter*) override { return true; }
};

struct BlockCase
{
    const char* name;
    enum class PlayHead { none, silent, stateOnly, timeAndState } playHead;
    bool bound;
    bool offline;
};

void PrintTo (const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class AudioThreadTest : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P (AudioThreadTest, ProcessBlockNeitherAllocatesNorWaits)
{
    const auto& c = GetParam();
    plugintest::InProcessDocument document (*ara::ARADocumentControllerSpecialisation::createARAFactory<PlainController>());
    ASSERT_TRUE (document.valid());

    {
        CorvaneProcessor processor;

        if (c.bound)
        {
            ASSERT_NE (processor.bindToARA (document.ref(), 0, 0), nullptr);
        }

        TestPlayHead playHead;

        if (c.playHead == BlockCase::PlayHead::silent)
            playHead.setNoPosition();
        else if (c.playHead == BlockCase::PlayHead::stateOnly)
            playHead.setStateOnly (true);
        else
            playHead.setPosition (3.0, true);

        processor.setPlayHead (c.playHead == BlockCase::PlayHead::none ? nullptr : &playHead);
        processor.setNonRealtime (c.offline);
        processor.prepareToPlay (48000.0, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        buffer.clear();

        const auto counted = countOnAudioThread ([&]
        {
            for (int block = 0; block < 64; ++block)
                processor.processBlock (buffer, midi);
        });

        EXPECT_EQ (counted.allocations, 0);
        EXPECT_EQ (counted.releases, 0);
        EXPECT_EQ (counted.waits, 0);
        EXPECT_EQ (counted.locks, 0);
        processor.releaseResources();
    }

    EXPECT_TRUE (document.violations.empty());
}

using PlayHead = BlockCase::PlayHead;

INSTANTIATE_TEST_SUITE_P (
    Blocks, AudioThreadTest,
    ::testing::Values (BlockCase { "UnboundWithoutPlayHead", PlayHead::none, false, false },
                       BlockCase { "UnboundPlayHeadWithoutPosition", PlayHead::silent, false, false },
                       BlockCase { "UnboundPlayHeadWithoutTime", PlayHead::stateOnly, false, false },
                       BlockCase { "UnboundPlaying", PlayHead::timeAndState, false, false },
                       BlockCase { "BoundPlaying", PlayHead::timeAndState, true, false },
                       BlockCase { "BoundWithoutPlayHead", PlayHead::none, true, false },
                       BlockCase { "BoundOffline", PlayHead::timeAndState, true, true }),
    [] (const auto& info) { return std::string (info.param.name); });

} // namespace
