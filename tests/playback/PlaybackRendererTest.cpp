// What the playback renderer plays, block by block, against the plug-in's own document controller:
// aligned audio in place of the take, the take itself for every other region, BEFORE, mute and
// solo, silence while the host edits or stands still, and every sample at its place.

#include "PlaybackFixture.h"

#include <dirent.h>

namespace playbacktest
{
namespace
{

// One track with one take: the region starts at timeline sample 12000, lasts 4800 samples and
// plays its source from sample 2400 on. Rendering covers it with room on both sides and with
// blocks whose edges fall inside it.
class OneTake : public PlaybackFixture
{
protected:
    static constexpr int64_t regionStart = 12000, regionLength = 4800, takeOffset = 2400;
    static constexpr int64_t spanStart = 11000;
    static constexpr int spanLength = 7000;

    ara::ARAPlaybackRegion* addRegion (int takeChannels, int tag = 1)
    {
        doc.beginEdit();
        track = doc.addTrack ("Lead", 0);
        doc.endEdit();
        return addTake (track, tag, takeChannels, 20000,
                        { seconds (regionStart), seconds (regionLength), seconds (takeOffset), seconds (regionLength) });
    }

    Layer take (int takeChannels, int tag = 1) const
    {
        return { tag, takeChannels, regionStart, regionStart + regionLength, takeOffset };
    }

    ara::ARARegionSequence* track = nullptr;
};

//==============================================================================
struct ChannelCase
{
    int takeChannels;
    int outputChannels;
};

void PrintTo (const ChannelCase& c, std::ostream* os)
{
    *os << c.takeChannels << "-channel take into " << c.outputChannels << " output channels";
}

class TakeChannels : public OneTake, public ::testing::WithParamInterface<ChannelCase>
{
};

// A region without a result plays its own take, from its first sample to its last, in every
// block that touches it: a mono take feeds every output channel, a stereo take into a mono output
// only its first channel.
TEST_P (TakeChannels, RegionWithoutResultPlaysItsTakeInPlace)
{
    const auto [takeChannels, outputChannels] = GetParam();
    addRegion (takeChannels);
    prepare();

    const auto out = render (spanStart, spanLength, Realtime::no, 512, outputChannels);

    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { take (takeChannels) }));
}

INSTANTIATE_TEST_SUITE_P (Playback, TakeChannels,
                          ::testing::Values (ChannelCase { 1, 2 }, ChannelCase { 2, 2 }, ChannelCase { 2, 1 },
                                             ChannelCase { 1, 1 }, ChannelCase { 4, 2 }));

//==============================================================================
// The aligned audio replaces the take over the region; what the result's buffer does not cover
// (before its playStart, after its end) gets nothing from the region, and nothing of the result
// plays outside the region. With BEFORE, the result's unaligned audio plays at the same place.
class AlignedRegion : public OneTake, public ::testing::WithParamInterface<bool>
{
};

TEST_P (AlignedRegion, PlaysTheResultInPlaceOfTheTake)
{
    const bool before = GetParam();
    auto* region = addRegion (2);

    // Starts 300 samples before the region and ends 1000 samples before the region's end.
    const int64_t playStart = regionStart - 300;
    const int length = (int) (regionLength + 300 - 1000);
    publish (region, result (5, 6, 1, length, playStart));

    if (before)
        changeState ([&] (auto& controller) { controller.bypassedTracks.insert (track); });

    prepare();
    const auto out = render (spanStart, spanLength, Realtime::no);

    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { before ? 6 : 5, 1, regionStart, playStart + length, regionStart - playStart } }));
}

INSTANTIATE_TEST_SUITE_P (Playback, AlignedRegion, ::testing::Values (false, true),
                          [] (auto& info) { return info.param ? "Before" : "After"; });

// Releasing a double, or leaving it without a guide, plays its take again from the next block,
// without waiting for a timer tick.
TEST_F (OneTake, ReleasedDoublePlaysItsTakeAtOnce)
{
    auto* region = addRegion (2);
    publish (region, result (5, 6, 2, (int) regionLength, regionStart));
    prepare();
    ASSERT_TRUE (matches (render (spanStart, spanLength, Realtime::no), { { 5, 2, regionStart, regionStart + regionLength, 0 } }));

    doc.controller().setTrackRole (track, corvane::Role::None);
    EXPECT_TRUE (matches (render (spanStart, spanLength, Realtime::no), { take (2) }));

    publish (region, result (5, 6, 2, (int) regionLength, regionStart));
    doc.controller().refreshAll(); // a double with no guide in the document
    EXPECT_TRUE (matches (render (spanStart, spanLength, Realtime::no), { take (2) }));
}

// A result at another rate is not used: the region plays its take, or nothing (and the block
// reports it) when the take itself is at another rate than the renderer's.
TEST_F (OneTake, ResultAtAnotherRateIsNotUsed)
{
    doc.beginEdit();
    track = doc.addTrack ("Lead", 0);
    doc.endEdit();

    const Placement placement { 0.25, 0.1, 0.05, 0.1 }; // samples 11025, 4410 and 2205 at 44.1 kHz

    auto* at44 = addTake (track, 1, 1, 20000, placement, 44100.0);
    publish (at44, result (5, 6, 1, 4410, 11025, 48000.0));
    prepare (512, AlwaysNonRealtime::no, 44100.0);

    auto out = render (10000, 6000, Realtime::no);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 1, 1, 11025, 11025 + 4410, 2205 } }));

    auto* at48 = addTake (track, 2, 1, 20000, placement, 48000.0);
    publish (at48, result (5, 6, 1, 4410, 11025, 48000.0));
    prepare (512, AlwaysNonRealtime::no, 44100.0);

    out = render (10000, 6000, Realtime::no);
    EXPECT_GT (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 1, 1, 11025, 11025 + 4410, 2205 } })) << "the other region still plays";
}

// A position without a time is a block at sample 0; a region of no length plays nothing.
TEST_F (OneTake, PositionWithoutTimeStartsAtZeroAndEmptyRegionsStaySilent)
{
    doc.beginEdit();
    track = doc.addTrack ("Lead", 0);
    doc.endEdit();
    addTake (track, 1, 1, 20000, { 0.0, seconds (1000), seconds (100), seconds (1000) });
    addTake (track, 2, 1, 20000, { 0.0, 0.0, 0.0, 0.0 });
    prepare();

    const auto out = render (5000, 512, Realtime::no, 512, 2, { true, false });

    EXPECT_EQ (out.failedBlocks, 0);
    Rendered atZero { juce::AudioBuffer<float> (out.audio), 0 };
    EXPECT_TRUE (matches (atZero, { { 1, 1, 0, 1000, 100 } }));
}

// Overlapping regions add up, each where its own placement puts it.
TEST_F (OneTake, OverlappingRegionsSum)
{
    doc.beginEdit();
    track = doc.addTrack ("Lead", 0);
    doc.endEdit();
    addTake (track, 1, 2, 20000, { seconds (12000), seconds (4000), seconds (0), seconds (4000) });
    addTake (track, 2, 1, 20000, { seconds (14000), seconds (4000), seconds (500), seconds (4000) });
    prepare();

    const auto out = render (spanStart, spanLength, Realtime::no);

    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 1, 2, 12000, 16000, 0 }, { 2, 1, 14000, 18000, 500 } }));
}

// A block longer than the prepared maximum still plays in full.
TEST_F (OneTake, BlockLongerThanPreparedMaximumPlaysInFull)
{
    addRegion (2);
    prepare (256);

    const auto out = render (spanStart, spanLength, Realtime::no, 2048);

    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { take (2) }));
}

//==============================================================================
// Silence whenever the host edits the document or the transport stands: all zeros, reported as
// success, also where no alignment exists.
TEST_F (OneTake, SilentWhileTheTransportStands)
{
    addRegion (2);
    prepare();

    for (auto realtime : { Realtime::no, Realtime::yes })
    {
        const auto out = render (spanStart, spanLength, realtime, 512, 2, { false, true });
        EXPECT_EQ (out.failedBlocks, 0);
        EXPECT_TRUE (isSilent (out));
    }
}

TEST_F (OneTake, SilentWhileTheHostEdits)
{
    auto* region = addRegion (2);
    publish (region, result (5, 6, 2, (int) regionLength, regionStart));
    prepare();

    doc.beginEdit();

    for (auto realtime : { Realtime::no, Realtime::yes })
    {
        const auto out = render (spanStart, spanLength, realtime);
        EXPECT_TRUE (out.finishedInTime) << "the audio thread waited for the edit to end";
        EXPECT_EQ (out.failedBlocks, 0);
        EXPECT_TRUE (isSilent (out));
    }

    doc.endEdit();

    const auto out = render (spanStart, spanLength, Realtime::no);
    EXPECT_TRUE (matches (out, { { 5, 2, regionStart, regionStart + regionLength, 0 } }));
}

//==============================================================================
// Mute and solo act on each region's own track.
struct MuteSoloCase
{
    const char* name;
    std::vector<int> muted, soloed; // track numbers 0 and 1
    bool firstPlays, secondPlays;
};

void PrintTo (const MuteSoloCase& c, std::ostream* os)
{
    *os << c.name;
}

class MuteSolo : public PlaybackFixture, public ::testing::WithParamInterface<MuteSoloCase>
{
};

TEST_P (MuteSolo, SilencesTracksByTheirOwnState)
{
    const auto& param = GetParam();

    doc.beginEdit();
    ara::ARARegionSequence* tracks[] { doc.addTrack ("One", 0), doc.addTrack ("Two", 1) };
    doc.endEdit();

    // The first track's region is aligned, the second's plays its take: both paths obey.
    auto* aligned = addTake (tracks[0], 1, 1, 20000, { seconds (1000), seconds (3000), 0.0, seconds (3000) });
    publish (aligned, result (5, 6, 1, 3000, 1000));
    addTake (tracks[1], 2, 1, 20000, { seconds (2000), seconds (3000), 0.0, seconds (3000) });

    changeState ([&] (auto& controller)
    {
        for (auto t : param.muted)
            controller.mutedTracks.insert (tracks[t]);

        for (auto t : param.soloed)
            controller.soloedTracks.insert (tracks[t]);
    });

    prepare();
    const auto out = render (0, 6000, Realtime::no);

    std::vector<Layer> expected;

    if (param.firstPlays)
        expected.push_back ({ 5, 1, 1000, 4000, 0 });

    if (param.secondPlays)
        expected.push_back ({ 2, 1, 2000, 5000, 0 });

    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, expected));
}

INSTANTIATE_TEST_SUITE_P (Playback, MuteSolo,
                          ::testing::Values (MuteSoloCase { "Neither", {}, {}, true, true },
                                             MuteSoloCase { "MuteFirst", { 0 }, {}, false, true },
                                             MuteSoloCase { "MuteBoth", { 0, 1 }, {}, false, false },
                                             MuteSoloCase { "SoloFirst", {}, { 0 }, true, false },
                                             MuteSoloCase { "SoloBoth", {}, { 0, 1 }, true, true },
                                             MuteSoloCase { "MuteWinsOverSolo", { 0 }, { 0 }, false, false },
                                             MuteSoloCase { "SoloOtherMuteSelf", { 1 }, { 0, 1 }, true, false }),
                          [] (auto& info) { return std::string (info.param.name); });

// A region and a track that the host destroys leave nothing in what the renderers read once the
// edit ends: no result that a region made later at the same address could play, no mute that a
// new track there would inherit, and no reference that keeps the result alive.
TEST_F (PlaybackFixture, DestroyedRegionsAndTracksLeaveWhatTheRenderersRead)
{
    doc.beginEdit();
    auto* track = doc.addTrack ("Dub", 0);
    doc.endEdit();

    auto* region = addTake (track, 1, 1, 4800, { 0.0, seconds (4800), 0.0, seconds (4800) });
    std::weak_ptr<const corvane::RegionResult> published;

    {
        auto made = result (5, 6, 1, 4800, 0);
        published = made;
        publish (region, std::move (made));
    }

    changeState ([track] (auto& controller) { controller.mutedTracks.insert (track); });

    renderer->remove (region);
    doc.beginEdit();
    doc.destroyRegion (region);
    doc.destroyTrack (track);
    doc.endEdit();

    EXPECT_TRUE (published.expired());

    const corvane::PublishedValue<corvane::PlaybackState>::ScopedRead state (doc.controller().playbackState);
    EXPECT_EQ (state->resultFor (region), nullptr);
    EXPECT_TRUE (state->mutedTracks.empty());
    EXPECT_TRUE (state->results.empty());
}

//==============================================================================
// Sources of regions added after prepareToPlay have no reader until the next one; without readers
// (released) nothing of the takes plays and the blocks say so.
TEST_F (OneTake, ReadersComeFromPrepareToPlay)
{
    addRegion (1);
    prepare();

    doc.beginEdit();
    auto* later = doc.addTrack ("Later", 1);
    doc.endEdit();
    addTake (later, 2, 1, 20000, { seconds (regionStart), seconds (regionLength), 0.0, seconds (regionLength) });

    auto out = render (spanStart, spanLength, Realtime::no);
    EXPECT_GT (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { take (1) }));

    prepare();
    out = render (spanStart, spanLength, Realtime::no);
    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { take (1), { 2, 1, regionStart, regionStart + regionLength, 0 } }));

    renderer->get()->releaseResources();
    out = render (spanStart, spanLength, Realtime::no);
    EXPECT_GT (out.failedBlocks, 0);
    EXPECT_TRUE (isSilent (out));
}

//==============================================================================
// Offline, the first blocks after preparing wait for the read-ahead and play the take complete;
// a renderer prepared for offline rendering only reads the host's audio on the rendering thread.
TEST_F (OneTake, OfflineRenderingReadsCompleteAudio)
{
    auto* region = addRegion (2);
    auto& data = LocalDocument::dataOf (region->getAudioModification()->getAudioSource());

    for (auto mode : { AlwaysNonRealtime::no, AlwaysNonRealtime::yes })
    {
        prepare (512, mode);
        data.readsOnAudioThread = 0;
        data.readsElsewhere = 0;

        const auto out = render (spanStart, spanLength, Realtime::no);

        EXPECT_EQ (out.failedBlocks, 0);
        EXPECT_TRUE (matches (out, { take (2) }));

        if (mode == AlwaysNonRealtime::yes)
        {
            EXPECT_GT (data.readsOnAudioThread.load(), 0);
            EXPECT_EQ (data.readsElsewhere.load(), 0);
        }
        else
        {
            EXPECT_EQ (data.readsOnAudioThread.load(), 0) << "the read-ahead thread reads the host's audio";
        }
    }
}

// Offline, a read that overtakes the read-ahead just after it went to rest waits about as long as
// the time-out; the block still plays complete.
TEST_F (PlaybackFixture, OfflineReadThatFindsTheReadAheadRestingStillPlays)
{
    doc.beginEdit();
    auto* track = doc.addTrack ("Lead", 0);
    doc.endEdit();
    addTake (track, 1, 1, 240000, { 0.0, 5.0, 0.0, 5.0 });
    prepare (512);

    // The read-ahead fills the first seconds, then rests; the next block lies far beyond them.
    render (0, 512, Realtime::no);
    juce::Thread::sleep (2);
    const auto out = render (200000, 512, Realtime::no);

    EXPECT_EQ (out.failedBlocks, 0);
    EXPECT_TRUE (matches (out, { { 1, 1, 0, 240000, 0 } }));
}

//==============================================================================
int threadsOfThisProcess()
{
    int count = 0;

    if (auto* dir = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (dir))
            if (entry->d_name[0] != '.')
                ++count;

        closedir (dir);
    }

    return count;
}

// Threads that other tests stopped may take a moment to leave the process.
int settledThreadCount()
{
    auto count = threadsOfThisProcess();

    for (int unchanged = 0, tries = 0; unchanged < 3 && tries < 200; ++tries)
    {
        juce::Thread::sleep (5);
        const auto now = threadsOfThisProcess();
        unchanged = now == count ? unchanged + 1 : 0;
        count = now;
    }

    return count;
}

bool threadCountBecomes (int expected)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 2000;

    while (threadsOfThisProcess() != expected)
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (1);
    }

    return true;
}

// One read-ahead thread serves every renderer of the process and lives as long as one of them;
// a renderer made after the last one went starts a new one.
TEST_F (PlaybackFixture, OneReadAheadThreadWhileAnyRendererLives)
{
    using SharedReadThread = corvane::CorvanePlaybackRenderer::SharedReadThread;

    renderer.reset();
    const auto withoutRenderers = settledThreadCount();

    {
        Renderer first (doc), second (doc);
        EXPECT_TRUE (threadCountBecomes (withoutRenderers + 1));

        juce::SharedResourcePointer<SharedReadThread> shared;
        EXPECT_EQ (shared.getReferenceCount(), 3);
        EXPECT_EQ (shared->getThreadName(), "TANDRIX read-ahead");
        EXPECT_TRUE (shared->isThreadRunning());
    }

    EXPECT_TRUE (threadCountBecomes (withoutRenderers));

    renderer = std::make_unique<Renderer> (doc);
    EXPECT_TRUE (threadCountBecomes (withoutRenderers + 1));
    juce::SharedResourcePointer<SharedReadThread> shared;
    EXPECT_TRUE (shared->isThreadRunning());
}

} // namespace
} // namespace playbacktest
