// The real-time path as the host's audio thread runs it: no allocation, no release, no wait and no
// sleep in any block, from the first one after preparing on. The host's edit (the edit lock held
// for writing) silences the blocks without holding them up; whatever else the message thread
// does, the blocks play the state as last published.
//
// Locks: the controller's edit lock is an atomic and its state is read from a published copy;
// neither takes a system lock. What the audio thread does lock is the read-ahead reader of a
// region that plays its own take: the reader guards its list of buffered blocks with a mutex,
// which each read takes and which the read-ahead thread takes for no longer than a swap of that
// list, so a read can in principle wait that long. Telling the reader where a region reads next
// takes no lock. The tests count those locks, hold them to at most one per read of a take, and to
// none at all in blocks that read no take.

#include "PlaybackFixture.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace playbacktest
{
namespace
{

// Blocks of `blockSize` over [start, start + numSamples) that overlap [begin, end).
int blocksOverlapping (int64_t start, int numSamples, int blockSize, int64_t begin, int64_t end)
{
    int count = 0;

    for (int64_t block = start; block < start + numSamples; block += blockSize)
        if (block < end && begin < std::min (block + blockSize, start + numSamples))
            ++count;

    return count;
}

class Realtime_ : public PlaybackFixture
{
protected:
    static constexpr int64_t spanStart = 0;
    static constexpr int spanLength = 22000;
    static constexpr int blockSize = 256;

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

        changeState ([this] (auto& controller)
        {
            controller.bypassedTracks.insert (tracks[1]);
            controller.mutedTracks.insert (tracks[3]);
        });
    }

    void setSolo (ara::ARARegionSequence* track)
    {
        changeState ([track] (auto& controller) { controller.soloedTracks = { track }; });
    }

    // What the four regions play when the controller's state is read.
    static std::vector<Layer> everyRegionAsPublished()
    {
        return { { 5, 2, 4000, 16000, 0 }, { 6, 1, 6000, 14000, 0 }, { 3, 2, 5000, 14000, 2000 } };
    }

    // Reads of the plain take in one pass over the span, when it is the only take that plays.
    static int plainTakeReads() { return blocksOverlapping (spanStart, spanLength, blockSize, 5000, 14000); }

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
    prepare (blockSize);
    const auto before = audioprobe::counts();

    auto out = renderWhenBuffered (spanStart, spanLength, blockSize);

    EXPECT_TRUE (out.finishedInTime);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, everyRegionAsPublished()));

    setSolo (tracks[2]);
    out = render (spanStart, spanLength, Realtime::yes, blockSize);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 3, 2, 5000, 14000, 2000 } }));

    const auto counted = audioprobe::counts() - before;
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.waits, 0);
}

// Every region plays a result, or is muted or soloed away: each block tries the edit lock and
// reads the published state, and not one system lock is taken.
TEST_F (Realtime_, ControllerLocksTakeNoSystemLock)
{
    changeState ([this] (auto& controller) { controller.mutedTracks.insert (tracks[2]); });

    prepare (blockSize);
    const auto before = audioprobe::counts();

    auto out = render (spanStart, spanLength, Realtime::yes, blockSize);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 5, 2, 4000, 16000, 0 }, { 6, 1, 6000, 14000, 0 } }));

    setSolo (tracks[0]);
    out = render (spanStart, spanLength, Realtime::yes, blockSize);
    EXPECT_TRUE (matches (out, { { 5, 2, 4000, 16000, 0 } }));

    doc.beginEdit();
    out = render (spanStart, spanLength, Realtime::yes, blockSize);
    doc.endEdit();
    EXPECT_TRUE (isSilent (out));

    const auto counted = audioprobe::counts() - before;
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.waits, 0);
    EXPECT_EQ (counted.locks, 0);
}

// The locks that remain: those of the read-ahead reader, one per read of the plain take at most.
TEST_F (Realtime_, OnlyTheReadAheadReaderLocks)
{
    setSolo (tracks[2]);
    prepare (blockSize);
    renderWhenBuffered (spanStart, spanLength, blockSize);

    const auto before = audioprobe::counts();
    const auto out = render (spanStart, spanLength, Realtime::yes, blockSize);
    const auto counted = audioprobe::counts() - before;

    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 3, 2, 5000, 14000, 2000 } }));
    EXPECT_GT (counted.locks, 0) << "the read-ahead reader takes no lock any more: make ControllerLocksTakeNoSystemLock cover every region";
    EXPECT_LE (counted.locks, plainTakeReads());
    EXPECT_EQ (counted.waits, 0);
}

// The probe itself, as the audio thread runs jobs: each kind of call lands in its own count, and
// what the calling thread does is not counted.
TEST_F (Realtime_, CountsWhatTheAudioThreadDoes)
{
    const auto before = audioprobe::counts();

    audio.run ([]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        std::vector<int> values (10);
    });

    const auto allocated = audioprobe::counts() - before;
    EXPECT_GE (allocated.allocations, 2);
    EXPECT_GE (allocated.releases, 2);
    EXPECT_EQ (allocated.waits, 0);

    juce::CriticalSection section;
    audio.run ([&]
    {
        const juce::ScopedLock lock (section);
        juce::Thread::sleep (1);
    });

    const auto lockedAndSlept = audioprobe::counts() - before - allocated;
    EXPECT_EQ (lockedAndSlept.allocations, 0);
    EXPECT_EQ (lockedAndSlept.locks, 1);
    EXPECT_EQ (lockedAndSlept.waits, 1);

    const auto mark = audioprobe::counts();
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::Thread::sleep (1);
    }

    const auto elsewhere = audioprobe::counts() - mark;
    EXPECT_EQ (elsewhere.allocations, 0);
    EXPECT_EQ (elsewhere.waits, 0);
}

// While the message thread holds the state lock, blocks are neither held up nor changed: the
// renderer reads the state as last published, so results, BEFORE and mute all count.
TEST_F (Realtime_, HeldStateLockChangesNothingTheBlocksPlay)
{
    prepare (blockSize);
    auto& controller = doc.controller();
    const auto before = audioprobe::counts();

    Rendered out;

    {
        const corvane::StateLock::ScopedLockType hold (controller.stateLock);
        out = renderWhenBuffered (spanStart, spanLength, blockSize);
    }

    const auto counted = audioprobe::counts() - before;

    EXPECT_TRUE (out.finishedInTime) << "the audio thread waited for the state lock";
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, everyRegionAsPublished()));
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.waits, 0);
}

// While the host edits (the edit lock held for writing) every block is silent at once.
TEST_F (Realtime_, HostEditGivesSilenceWithoutWaiting)
{
    prepare (blockSize);
    renderWhenBuffered (spanStart, spanLength, blockSize);
    const auto before = audioprobe::counts();

    doc.beginEdit();
    const auto out = render (spanStart, spanLength, Realtime::yes, blockSize);
    doc.endEdit();

    const auto counted = audioprobe::counts() - before;
    EXPECT_TRUE (out.finishedInTime) << "the audio thread waited for the edit to end";
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (isSilent (out));
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.waits, 0);
    EXPECT_EQ (counted.locks, 0);
}

// The audio thread renders the same block over and over, from a thread of its own, while the
// message thread does its work in rounds; each block is sorted by what it holds.
class RealtimeUnderLoad : public Realtime_
{
protected:
    // A block that all four regions cover.
    static constexpr int64_t blockStart = 6000;

    struct Counters
    {
        std::atomic<int64_t> blocks { 0 };
        std::atomic<int64_t> wholeBlocks { 0 };  // equal to the block as published
        std::atomic<int64_t> silentBlocks { 0 };
        std::atomic<int64_t> otherBlocks { 0 };
        std::atomic<int64_t> failedBlocks { 0 };
    };

    struct Outcome
    {
        int64_t blocks = 0, wholeBlocks = 0, silentBlocks = 0, otherBlocks = 0, failedBlocks = 0;
        audioprobe::Counts counted;
    };

    // round (i, counters) runs on the message thread, again and again while it returns true; each
    // round overlaps at least one whole block.
    template <typename Round>
    Outcome renderWhile (Round&& round)
    {
        prepare (blockSize);
        renderWhenBuffered (spanStart, spanLength, blockSize);

        const auto reference = render (blockStart, blockSize, Realtime::yes, blockSize);
        EXPECT_EQ (reference.failedBlocks, 0);
        EXPECT_TRUE (matches (reference, everyRegionAsPublished()));

        std::atomic<bool> stop { false };
        Counters counters;
        juce::AudioBuffer<float> block (2, blockSize);
        auto& renderer = *this->renderer->get();
        const auto before = audioprobe::counts();

        audio.start ([&]
        {
            juce::AudioPlayHead::PositionInfo position;
            position.setIsPlaying (true);
            position.setTimeInSamples (blockStart);

            while (! stop.load())
            {
                if (! renderer.processBlock (block, Realtime::yes, position))
                    ++counters.failedBlocks;

                bool silent = true, whole = true;

                for (int c = 0; c < 2; ++c)
                {
                    for (int i = 0; i < blockSize; ++i)
                    {
                        silent = silent && block.getSample (c, i) == 0.0f;
                        whole = whole && block.getSample (c, i) == reference.audio.getSample (c, i);
                    }
                }

                ++(whole ? counters.wholeBlocks : silent ? counters.silentBlocks : counters.otherBlocks);
                ++counters.blocks;
            }
        });

        for (int i = 0; round (i, std::as_const (counters)); ++i)
            for (const auto seen = counters.blocks.load(); counters.blocks.load() < seen + 2;)
                std::this_thread::yield();

        stop = true;
        audio.waitUntilIdle();

        return { counters.blocks.load(), counters.wholeBlocks.load(), counters.silentBlocks.load(),
                 counters.otherBlocks.load(), counters.failedBlocks.load(), audioprobe::counts() - before };
    }

    // A result that plays exactly as the published one does, in buffers of its own.
    static std::shared_ptr<const corvane::RegionResult> sameAudioAnew (const corvane::RegionResult& published)
    {
        auto copy = std::make_shared<corvane::RegionResult> (published);
        copy->renderedAudio = std::make_shared<juce::AudioBuffer<float>> (*published.renderedAudio);
        copy->unalignedAudio = std::make_shared<juce::AudioBuffer<float>> (*published.unalignedAudio);
        return copy;
    }

    std::shared_ptr<const corvane::RegionResult> publishedResult (const ara::ARAPlaybackRegion* region)
    {
        auto& controller = doc.controller();
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        return controller.results.at (region);
    }
};

// Results replaced while blocks play them: the audio thread never drops the last reference to
// one (nothing is freed there), and each replaced result is freed on the message thread.
TEST_F (RealtimeUnderLoad, ReplacedResultsAreFreedOnTheMessageThreadOnly)
{
    constexpr int replacements = 200;
    std::vector<std::weak_ptr<const corvane::RegionResult>> replaced;

    const auto outcome = renderWhile ([&] (int i, const Counters&)
    {
        auto* region = i % 2 == 0 ? aligned : bypassed;
        auto old = publishedResult (region);
        replaced.push_back (old);
        publish (region, sameAudioAnew (*old));
        return i + 1 < replacements;
    });

    EXPECT_GE (outcome.blocks, 2 * replacements);
    EXPECT_EQ (outcome.wholeBlocks, outcome.blocks);
    EXPECT_EQ (outcome.failedBlocks, 0);
    EXPECT_EQ (outcome.counted.allocations, 0);
    EXPECT_EQ (outcome.counted.releases, 0) << outcome.counted.releasedBytes << " bytes of results freed on the audio thread";
    EXPECT_EQ (outcome.counted.waits, 0);
    EXPECT_LE (outcome.counted.locks, outcome.blocks) << "more locks than reads of the plain take";

    // With no block running, the copies the blocks could still see go at the next look.
    doc.controller().playbackState.freeUnreadRetired();
    EXPECT_EQ (doc.controller().playbackState.numRetired(), 0u);
    EXPECT_TRUE (std::all_of (replaced.begin(), replaced.end(), [] (auto& r) { return r.expired(); }));
}

// The message thread keeps the state lock busy (track status in a loop) and keeps changing the
// state (BEFORE of the muted track, the results): the muted track is never heard, and no block
// falls back to a region's own take or loses BEFORE.
TEST_F (RealtimeUnderLoad, MutedTrackStaysSilentWhileTheMessageThreadIsBusy)
{
    auto& controller = doc.controller();

    const auto outcome = renderWhile ([&] (int i, const Counters&)
    {
        for (int pass = 0; pass < 20; ++pass)
            for (auto* track : tracks)
                controller.getTrackStatus (track);

        changeState ([&] (corvane::CorvaneDocumentController& c)
        {
            if (i % 2 == 0)
                c.bypassedTracks.insert (tracks[3]);
            else
                c.bypassedTracks.erase (tracks[3]);
        });

        if (i % 10 == 0)
            publish (aligned, sameAudioAnew (*publishedResult (aligned)));

        return i + 1 < 2000;
    });

    EXPECT_GT (outcome.blocks, 0);
    EXPECT_EQ (outcome.wholeBlocks, outcome.blocks) << outcome.silentBlocks << " silent, " << outcome.otherBlocks << " other";
    EXPECT_EQ (outcome.failedBlocks, 0);
    EXPECT_EQ (outcome.counted.allocations, 0);
    EXPECT_EQ (outcome.counted.releases, 0);
    EXPECT_EQ (outcome.counted.waits, 0);
}

// The host edits again and again while the audio thread renders the same block over and over:
// every block is either silent (it found an edit under way) or whole, and the audio thread never
// waits and never allocates.
TEST_F (RealtimeUnderLoad, EditsWhileRenderingNeverHoldTheAudioThreadUp)
{
    // Until both kinds of block have shown, for a few hundred edits at least.
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    const auto outcome = renderWhile ([&] (int edits, const Counters& seen)
    {
        const bool bothSeen = seen.silentBlocks > 0 && seen.wholeBlocks > 0;

        if (edits >= 300 && (bothSeen || juce::Time::getMillisecondCounter() > deadline))
            return false;

        doc.beginEdit();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
        doc.endEdit();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
        return true;
    });

    EXPECT_GT (outcome.silentBlocks, 0);
    EXPECT_GT (outcome.wholeBlocks, 0);
    EXPECT_EQ (outcome.otherBlocks, 0);
    EXPECT_EQ (outcome.failedBlocks, 0);
    EXPECT_EQ (outcome.counted.allocations, 0);
    EXPECT_EQ (outcome.counted.releases, 0);
    EXPECT_EQ (outcome.counted.waits, 0);
    EXPECT_LE (outcome.counted.locks, outcome.wholeBlocks) << "more locks than reads of the plain take";
}

//==============================================================================
// One take read at several places: a cut on one track (its second piece from a later place) and
// the take again on another track, read ahead from a standing playhead, played, then looped. The
// audio thread tells the read-ahead where each region reads next, while standing too, without
// allocating, freeing or waiting, and locks once per read of the take at most.
TEST_F (PlaybackFixture, ReadAheadOfOneTakeAtSeveralPlacesNeitherAllocatesNorWaits)
{
    constexpr int blockSize = 256;
    doc.beginEdit();
    auto* lead = doc.addTrack ("Lead", 0);
    auto* dub = doc.addTrack ("Dub", 1);
    auto* source = doc.addSource ("take", markerAudio (1, 2, 200000, rate));
    auto* modification = doc.addModification (source, "take-modification");
    const std::vector<ara::ARAPlaybackRegion*> regions {
        doc.addRegion (modification, lead, { 0.0, seconds (12000), 0.0, seconds (12000) }),
        doc.addRegion (modification, lead, { seconds (12000), seconds (12000), seconds (150000), seconds (12000) }),
        doc.addRegion (modification, dub, { seconds (3000), seconds (21000), seconds (60000), seconds (21000) }),
    };
    doc.endEdit();

    for (auto* region : regions)
        renderer->add (region);

    const std::vector<Layer> heard { { 1, 2, 0, 12000, 0 }, { 1, 2, 12000, 24000, 150000 }, { 1, 2, 3000, 24000, 60000 } };
    prepare (blockSize);
    const auto before = audioprobe::counts();

    for (int block = 0; block < 20; ++block)
    {
        const auto standing = render (0, blockSize, Realtime::yes, blockSize, 2, { false, true });
        EXPECT_TRUE (isSilent (standing));
        EXPECT_EQ (standing.failedBlocks, 0);
        juce::Thread::sleep (1);
    }

    auto out = renderWhenBuffered (0, 24000, blockSize);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, heard));

    int reads = 0;
    const auto beforeLoop = audioprobe::counts();

    for (int pass = 0; pass < 3; ++pass)
    {
        out = render (4000, 8000, Realtime::yes, blockSize);
        EXPECT_EQ (out.failedBlocks, 0);
        EXPECT_TRUE (matches (out, heard));
        reads += blocksOverlapping (4000, 8000, blockSize, 0, 12000) + blocksOverlapping (4000, 8000, blockSize, 3000, 24000);
    }

    const auto counted = audioprobe::counts() - before;
    EXPECT_EQ (counted.allocations, 0);
    EXPECT_EQ (counted.releases, 0);
    EXPECT_EQ (counted.waits, 0);
    EXPECT_LE ((audioprobe::counts() - beforeLoop).locks, reads);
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
    const auto counted = audioprobe::counts() - before;

    EXPECT_TRUE (out.finishedInTime);
    EXPECT_EQ (out.failedBlocks, 1);
    EXPECT_TRUE (matches (out, { { 5, 1, 1000, 5000, 0 } }));
    EXPECT_EQ (counted.waits, 0);

    out = renderWhenBuffered (1000, 4000);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 1, 1, 1000, 5000, 200000 }, { 5, 1, 1000, 5000, 0 } }));
}

} // namespace
} // namespace playbacktest
