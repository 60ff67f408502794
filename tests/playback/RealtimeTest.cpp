// The real-time path as the host's audio thread runs it: no allocation, no release, no wait and no
// sleep in any block, from the first one after preparing on; the controller's locks held by the
// message thread never hold the audio thread up, they only change what it plays for that block.

#include "PlaybackFixture.h"

namespace playbacktest
{
namespace
{

class Realtime_ : public PlaybackFixture
{
protected:
    void SetUp() override
    {
        PlaybackFixture::SetUp();
        doc.beginEdit();

        for (auto* name : { "Aligned", "Before", "Plain", "Muted" })
            tracks.push_back (doc.addTrack (name, (int) tracks.size()));

        doc.endEdit();

        // Four overlapping regions: two with results (one of them under BEFORE), two plain takes.
        aligned = addTake (tracks[0], 1, 2, 30000, { seconds (4000), seconds (12000), seconds (1000), seconds (12000) });
        bypassed = addTake (tracks[1], 2, 1, 30000, { seconds (6000), seconds (8000), 0.0, seconds (8000) });
        plain = addTake (tracks[2], 3, 2, 30000, { seconds (5000), seconds (9000), seconds (2000), seconds (9000) });
        muted = addTake (tracks[3], 4, 1, 30000, { seconds (0), seconds (20000), 0.0, seconds (20000) });

        publish (aligned, result (5, 6, 2, 12000, 4000));
        publish (bypassed, result (7, 6, 1, 8000, 6000));

        auto& controller = doc.controller();
        const juce::SpinLock::ScopedLockType lock (controller.stateLock);
        controller.bypassedTracks.insert (tracks[1]);
        controller.mutedTracks.insert (tracks[3]);
    }

    // What the four regions play when the controller's state is read.
    static std::vector<Layer> everyRegionAsPublished()
    {
        return { { 5, 2, 4000, 16000, 0 }, { 6, 1, 6000, 14000, 0 }, { 3, 2, 5000, 14000, 2000 } };
    }

    std::vector<ara::ARARegionSequence*> tracks;
    ara::ARAPlaybackRegion* aligned = nullptr;
    ara::ARAPlaybackRegion* bypassed = nullptr;
    ara::ARAPlaybackRegion* plain = nullptr;
    ara::ARAPlaybackRegion* muted = nullptr;
};

// Counted from the first block after preparing, while the read-ahead is still filling (blocks
// then fail) until every block succeeds; then once more with a solo in place.
TEST_F (Realtime_, AudioThreadNeitherAllocatesNorWaits)
{
    prepare (256);
    const auto before = audioprobe::counts();

    auto out = renderWhenBuffered (0, 22000, 256);

    EXPECT_TRUE (out.finishedInTime);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, everyRegionAsPublished()));

    {
        auto& controller = doc.controller();
        const juce::SpinLock::ScopedLockType lock (controller.stateLock);
        controller.soloedTracks.insert (tracks[2]);
    }

    out = render (0, 22000, Realtime::yes, 256);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 3, 2, 5000, 14000, 2000 } }));

    const auto after = audioprobe::counts();
    EXPECT_EQ (after.allocations - before.allocations, 0);
    EXPECT_EQ (after.waits - before.waits, 0);
}

// The counters themselves: a job that allocates and sleeps is caught.
TEST_F (Realtime_, CountersCatchAllocationsAndSleeps)
{
    const auto before = audioprobe::counts();

    audio.run ([]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        std::vector<int> values (10);
        juce::Thread::sleep (1);
    });

    const auto after = audioprobe::counts();
    EXPECT_GE (after.allocations - before.allocations, 2);
    EXPECT_GE (after.waits - before.waits, 1);
}

// While the message thread holds the state lock, blocks are not held up: each region plays its
// own take (no result, no BEFORE), and mute is not applied. Released, the state counts again.
TEST_F (Realtime_, HeldStateLockGivesTheTakesWithoutWaiting)
{
    prepare (256);
    auto& controller = doc.controller();
    const auto before = audioprobe::counts();

    Rendered out;

    {
        const juce::SpinLock::ScopedLockType hold (controller.stateLock);
        out = renderWhenBuffered (0, 22000, 256);
    }

    const auto after = audioprobe::counts();

    EXPECT_TRUE (out.finishedInTime) << "the audio thread waited for the state lock";
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 1, 2, 4000, 16000, 1000 },
                                 { 2, 1, 6000, 14000, 0 },
                                 { 3, 2, 5000, 14000, 2000 },
                                 { 4, 1, 0, 20000, 0 } }));
    EXPECT_EQ (after.allocations - before.allocations, 0);
    EXPECT_EQ (after.waits - before.waits, 0);

    out = render (0, 22000, Realtime::yes, 256);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, everyRegionAsPublished()));
}

// While the host edits (the edit lock held for writing) every block is silent at once.
TEST_F (Realtime_, HostEditGivesSilenceWithoutWaiting)
{
    prepare (256);
    renderWhenBuffered (0, 22000, 256);
    const auto before = audioprobe::counts();

    doc.beginEdit();
    const auto out = render (0, 22000, Realtime::yes, 256);
    doc.endEdit();

    const auto after = audioprobe::counts();
    EXPECT_TRUE (out.finishedInTime) << "the audio thread waited for the edit to end";
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (isSilent (out));
    EXPECT_EQ (after.allocations - before.allocations, 0);
    EXPECT_EQ (after.waits - before.waits, 0);
}

//==============================================================================
// Right after preparing, a take far from where the read-ahead starts is not buffered: the block
// reports it and that region adds nothing, while an aligned region plays on. The read-ahead then
// catches up within a few blocks' time.
TEST_F (PlaybackFixture, UnbufferedTakeIsSkippedNotWaitedFor)
{
    doc.beginEdit();
    auto* lead = doc.addTrack ("Lead", 0);
    auto* dub = doc.addTrack ("Dub", 1);
    doc.endEdit();

    addTake (lead, 1, 1, 240000, { seconds (1000), seconds (4000), seconds (200000), seconds (4000) });
    auto* alignedDub = addTake (dub, 2, 1, 240000, { seconds (1000), seconds (4000), 0.0, seconds (4000) });
    publish (alignedDub, result (5, 6, 1, 4000, 1000));

    prepare (512);
    const auto before = audioprobe::counts();
    auto out = render (1000, 512, Realtime::yes);
    const auto after = audioprobe::counts();

    EXPECT_TRUE (out.finishedInTime);
    EXPECT_EQ (out.failedBlocks, 1);
    EXPECT_TRUE (matches (out, { { 5, 1, 1000, 5000, 0 } }));
    EXPECT_EQ (after.waits - before.waits, 0);

    out = renderWhenBuffered (1000, 4000);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 1, 1, 1000, 5000, 200000 }, { 5, 1, 1000, 5000, 0 } }));
}

} // namespace
} // namespace playbacktest
