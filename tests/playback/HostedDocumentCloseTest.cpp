// The plug-in binary in the simulated host, whose document closes while an instance stays bound to
// it: the instance, prepared again, plays silence, and its audio thread allocates, frees and waits
// for nothing while the controller's timer ticks past on the host's main thread.

#include "PlaybackFixture.h"
#include "HostedInstance.h"

#include <atomic>

namespace playbacktest
{
namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 256;

class HostedDocumentClose : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (doc.valid());
        doc.beginEdit();
        auto& track = doc.addTrack ("Lead", 0);
        auto& source = doc.addSource ("take", tarahost::Audio { rate, markerAudio (1, 2, 30000, rate).channels });
        region = &doc.addRegion (doc.addModification (source, "take-modification"), &track, { 0.0, 0.5, 0.0, 0.5 });
        doc.endEdit();

        ASSERT_TRUE (instance.bind (doc));
        instance.addToRenderer (*region);
    }

    void TearDown() override
    {
        audio.waitUntilIdle();
        instance.release();
        EXPECT_TRUE (doc.violations().empty()) << doc.violations().front();
    }

    // Blocks of the first half second on the counted audio thread, until told to stop; the blocks
    // arrive full of a constant that the output replaces. Counts the blocks that were not silent.
    void renderUntil (const std::atomic<bool>& stop, std::atomic<int>& soundingBlocks)
    {
        audio.start ([this, &stop, &soundingBlocks]
        {
            do
            {
                for (int done = 0; done < 24000; done += blockSize)
                {
                    renderPlayingBlock (instance, block, done, blockSize);

                    if (block.getMagnitude (0, blockSize) != 0.0f)
                        ++soundingBlocks;
                }
            } while (! stop.load());
        });
    }

    tarahost::Document doc { plugIn() };
    tarahost::Instance instance { plugIn() };
    tarahost::Region* region = nullptr;
    juce::AudioBuffer<float> block { 2, blockSize };
    AudioThread audio;
};

TEST_F (HostedDocumentClose, InstancePreparedAgainPlaysSilenceWithoutAllocatingOnTheAudioThread)
{
    ASSERT_TRUE (instance.prepare (rate, blockSize));
    instance.entry().setOfflineRender (instance.auInstance(), 1);

    std::atomic<bool> stop { true };
    std::atomic<int> sounding { 0 };
    renderUntil (stop, sounding);
    audio.waitUntilIdle();
    ASSERT_GT (sounding.load(), 0) << "the take plays while the document is open";

    instance.release();
    doc.close();
    ASSERT_TRUE (instance.prepare (rate, blockSize));
    instance.entry().setOfflineRender (instance.auInstance(), 0);

    // Counted from here on: the audio thread has played blocks before, as a host's has.
    const auto before = audioprobe::counts();
    stop = false;
    sounding = 0;
    renderUntil (stop, sounding);
    plugIn().pump (700);
    stop = true;
    audio.waitUntilIdle();

    const auto counted = audioprobe::counts() - before;
    EXPECT_EQ (sounding.load(), 0);
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.waits, 0);
}

} // namespace
} // namespace playbacktest
