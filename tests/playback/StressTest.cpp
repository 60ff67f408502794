// The renderer under load from the message thread: a render runs on the audio thread without a
// pause while the message thread publishes and replaces results, has them rendered again on the
// controller's pool, toggles mute, solo and BEFORE and changes the tracks' roles. Whatever the
// interleaving, every block plays, for each region, all of one thing that the region may play
// (its take, one of its results' aligned audio, its results' unaligned audio) or nothing. The
// two threads share nothing but the controller and the renderer, so a race in them shows under
// ThreadSanitizer.

#include "EngineSettings.h"
#include "PlaybackFixture.h"
#include "RegionRendering.h"
#include "demo_takes.h"
#include "unordered_progress.h"

#include <array>
#include <numeric>
#include <random>
#include <set>

namespace playbacktest
{
namespace
{

constexpr int numRegions = 4;
constexpr int mutedRegion = 3; // its track is muted from the start and never unmuted
constexpr int rounds = 1500;
constexpr int blockSize = 256;
constexpr int64_t loopLength = 24000; // the audio thread plays [0, loopLength) over and over
constexpr int takeLength = 30000;

// What a region's span of a block may hold: silence, or one of these, sample for sample. A result
// rendered again on the pool plays `rerendered`.
enum Heard { silent, take, renderedA, renderedB, rerendered, unaligned, numHeard };

// Region k: timeline [6000 k + 500, 6000 k + 5500), its take from sample 3000 + 1000 k on. Its
// results start 200 samples early and hold samples 7000 k on of their takes, so every region
// plays its own range of sample numbers and nothing of one region fits another.
struct RegionLayout
{
    int64_t begin = 0, end = 0, takeStart = 0, resultStart = 0, resultFirstSample = 0;
    int resultLength = 0;
};

RegionLayout layoutOf (int k)
{
    RegionLayout layout;
    layout.begin = 6000 * k + 500;
    layout.end = layout.begin + 5000;
    layout.takeStart = 3000 + 1000 * k;
    layout.resultStart = layout.begin - 200;
    layout.resultFirstSample = 7000 * k;
    layout.resultLength = 5400;
    return layout;
}

// Take tags: 1 the regions' own takes, 2 and 3 two renderings of a result, 4 a result's unaligned audio.
constexpr int tagOf (Heard heard) { return heard == take ? 1 : heard == renderedA ? 2 : heard == renderedB ? 3 : 4; }

std::shared_ptr<const juce::AudioBuffer<float>> markerRun (int tag, int64_t firstSample, int numSamples)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (2, numSamples);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer->setSample (c, i, marker (tag, c, firstSample + i));

    return buffer;
}

// An analysis as long as the results, of two vocal takes: what a re-render warps the results'
// unaligned audio with.
std::shared_ptr<talign::Analysis> resultAnalysis()
{
    demotakes::DemoOptions options;
    options.sampleRate = 48000.0;
    options.durationSec = 10.0;
    const auto takes = demotakes::makeDemoTakes (options);
    const auto first = (size_t) (takes.notes.front().guideStartSec * options.sampleRate);
    const auto length = (long) layoutOf (0).resultLength;

    return std::make_shared<talign::Analysis> (talign::analyze (takes.guide.data() + first, length, takes.dub.data() + first,
                                                                length, options.sampleRate, corvane::alignParams(), {}));
}

// Everything region k may play, made before the audio thread starts and only read afterwards.
class Playable
{
public:
    explicit Playable (std::shared_ptr<talign::Analysis> a) : analysis (std::move (a))
    {
        // What the pool's re-render makes of each region's result: the analysis applied at the
        // modification's amounts (full timing, no pitch) without phrase edits.
        for (int k = 0; k < numRegions; ++k)
        {
            corvane::RegionResult scratch;
            rerenderings[(size_t) k] = corvane::renderAligned (*analysis, *freshResult (k, renderedA)->unalignedAudio,
                                                               1.0, 0.0, scratch, {});
        }
    }

    bool valid() const { return analysis->ok; }

    // A freshly made result of region k: its aligned audio is rendering A or B.
    std::shared_ptr<const corvane::RegionResult> freshResult (int k, Heard rendering) const
    {
        const auto layout = layoutOf (k);
        auto made = std::make_shared<corvane::RegionResult>();
        made->analysis = analysis;
        made->renderedAudio = markerRun (tagOf (rendering), layout.resultFirstSample, layout.resultLength);
        made->unalignedAudio = markerRun (tagOf (unaligned), layout.resultFirstSample, layout.resultLength);
        made->playStart = layout.resultStart;
        made->sampleRate = 48000.0;
        return made;
    }

    // The sample that channel c of region k plays at timeline sample t when it plays `heard`.
    float sample (int k, Heard heard, int c, int64_t t) const
    {
        const auto layout = layoutOf (k);

        if (heard == silent)
            return 0.0f;

        if (heard == take)
            return marker (tagOf (take), c, layout.takeStart + t - layout.begin);

        if (heard == rerendered)
        {
            const auto& audio = *rerenderings[(size_t) k];
            return audio.getSample (std::min (c, audio.getNumChannels() - 1), (int) (t - layout.resultStart));
        }

        return marker (tagOf (heard), c, layout.resultFirstSample + t - layout.resultStart);
    }

private:
    std::shared_ptr<talign::Analysis> analysis;
    std::array<std::shared_ptr<juce::AudioBuffer<float>>, numRegions> rerenderings;
};

// What the audio thread found, kept on the audio thread and read after it has stopped.
struct Findings
{
    int64_t blocks = 0;
    int64_t failedBlocks = 0;
    std::array<std::array<int64_t, numHeard>, numRegions> heard {}; // blocks in which region k played each
    int64_t mismatches = 0;
    int64_t firstMismatchBlock = -1;
    int firstMismatchRegion = -1; // -1: outside every region
};

// The region's span of the block is all silence or all one thing it may play. Heard::numHeard
// when it is neither.
Heard classify (const Playable& playable, const juce::AudioBuffer<float>& block, int64_t blockStart, int k,
                int64_t from, int64_t to)
{
    const auto first = block.getSample (0, (int) (from - blockStart));

    for (int candidate = silent; candidate < numHeard; ++candidate)
    {
        const auto heard = (Heard) candidate;

        if (first != playable.sample (k, heard, 0, from))
            continue;

        bool all = true;

        for (int c = 0; c < 2 && all; ++c)
            for (auto t = from; t < to && all; ++t)
                all = block.getSample (c, (int) (t - blockStart)) == playable.sample (k, heard, c, t);

        if (all)
            return heard;
    }

    return numHeard;
}

bool isSilentSpan (const juce::AudioBuffer<float>& block, int64_t blockStart, int64_t from, int64_t to)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (auto t = from; t < to; ++t)
            if (block.getSample (c, (int) (t - blockStart)) != 0.0f)
                return false;

    return true;
}

// Outside the regions nothing sounds; inside each region's span the block is silent or all one
// thing the region may play.
void check (const Playable& playable, const juce::AudioBuffer<float>& block, int64_t blockStart, Findings& findings)
{
    const auto blockEnd = blockStart + block.getNumSamples();
    const auto mismatch = [&] (int region)
    {
        if (findings.mismatches++ == 0)
        {
            findings.firstMismatchBlock = blockStart;
            findings.firstMismatchRegion = region;
        }
    };

    int64_t covered = blockStart; // regions lie in timeline order with gaps between them

    for (int k = 0; k < numRegions; ++k)
    {
        const auto layout = layoutOf (k);
        const auto from = std::max (layout.begin, blockStart);
        const auto to = std::min (layout.end, blockEnd);

        if (to <= from)
            continue;

        if (! isSilentSpan (block, blockStart, covered, from))
            mismatch (-1);

        covered = to;
        const auto heard = classify (playable, block, blockStart, k, from, to);

        if (heard == numHeard)
            mismatch (k);
        else
            ++findings.heard[(size_t) k][(size_t) heard];
    }

    if (! isSilentSpan (block, blockStart, covered, blockEnd))
        mismatch (-1);
}

//==============================================================================
class RendererUnderLoad : public PlaybackFixture
{
protected:
    void SetUp() override
    {
        PlaybackFixture::SetUp();
        ASSERT_TRUE (playable.valid()) << "the takes for re-rendering do not align";

        doc.beginEdit();
        guide = doc.addTrack ("Guide", 0);

        for (int k = 0; k < numRegions; ++k)
            tracks[(size_t) k] = doc.addTrack (("Double " + std::to_string (k)).c_str(), k + 1);

        doc.endEdit();

        // The guide sounds nowhere near the doubles, so refreshing them starts no alignment job.
        addTake (guide, 5, 1, 2000, { seconds (40000), seconds (1000), 0.0, seconds (1000) });

        for (int k = 0; k < numRegions; ++k)
        {
            const auto layout = layoutOf (k);
            regions[(size_t) k] = addTake (tracks[(size_t) k], tagOf (take), 2, takeLength,
                                           { seconds (layout.begin), seconds (layout.end - layout.begin),
                                             seconds (layout.takeStart), seconds (layout.end - layout.begin) });
        }

        setRole (guide, corvane::Role::Guide);

        for (int k = 0; k < numRegions; ++k)
        {
            setRole (tracks[(size_t) k], corvane::Role::Double);
            publishResult (k, playable.freshResult (k, renderedA));
        }

        setMuted (tracks[mutedRegion], true);
    }

    //==============================================================================
    // Every access to the controller goes through these.
    // As a finished job does: it publishes under the region's newest ticket.
    void publishResult (int k, std::shared_ptr<const corvane::RegionResult> result)
    {
        auto& controller = doc.controller();
        const auto ticket = ++controller.lastTicket;
        controller.newestJobs[regions[(size_t) k]] = { ticket, true };
        controller.publish (regions[(size_t) k], ticket, std::move (result));
    }

    void rerender (int k) { doc.controller().rerenderRegion (regions[(size_t) k]); }

    bool isPending (int k)
    {
        auto& controller = doc.controller();
        const corvane::StateLock::ScopedLockType lock (controller.stateLock);
        return controller.pending.count (regions[(size_t) k]) != 0;
    }

    // Re-renders the region's stored result and delivers what comes back.
    void rerenderAndWait (int k)
    {
        rerender (k);
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;

        while (isPending (k) && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    static void deliverMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil (0); }

    void setRole (ara::ARARegionSequence* track, corvane::Role role)
    {
        doc.controller().setTrackRole (track, role, role == corvane::Role::Double ? guide : nullptr);
    }

    corvane::Role roleOf (ara::ARARegionSequence* track) { return doc.controller().getTrackRole (track); }

    static void toggle (std::set<const ara::ARARegionSequence*>& tracksSet, const ara::ARARegionSequence* track, bool on)
    {
        if (on)
            tracksSet.insert (track);
        else
            tracksSet.erase (track);
    }

    void setMuted (ara::ARARegionSequence* track, bool on)
    {
        changeState ([&] (corvane::CorvaneDocumentController& controller) { toggle (controller.mutedTracks, track, on); });
    }

    void setSoloed (ara::ARARegionSequence* track, bool on)
    {
        changeState ([&] (corvane::CorvaneDocumentController& controller) { toggle (controller.soloedTracks, track, on); });
    }

    void setBefore (ara::ARARegionSequence* track, bool on)
    {
        changeState ([&] (corvane::CorvaneDocumentController& controller) { toggle (controller.bypassedTracks, track, on); });
    }

    //==============================================================================
    // Plays the loop on the audio thread until stopped. Only `progress` passes between the
    // threads, so the test itself orders nothing of what the controller shares.
    void startRendering()
    {
        auto& target = *renderer->get();

        audio.start ([this, &target]
        {
            juce::AudioBuffer<float> block (2, blockSize);

            for (int64_t start = 0; ! progress.stopRequested(); start = (start + blockSize) % loopLength)
            {
                const auto n = (int) std::min<int64_t> (blockSize, loopLength - start);
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);

                juce::AudioPlayHead::PositionInfo position;
                position.setIsPlaying (true);
                position.setTimeInSamples (start);

                if (! target.processBlock (view, Realtime::yes, position))
                    ++findings.failedBlocks;

                ++findings.blocks;
                check (playable, view, start, findings);
                progress.blockPlayed();
            }
        });
    }

    // Waits until the audio thread has played the whole loop once more, so that what the round
    // changed is heard everywhere.
    void waitForOneLoop() { progress.waitForBlocks (loopLength / blockSize + 2); }

    void stopRendering()
    {
        progress.requestStop();
        audio.waitUntilIdle();
    }

    ara::ARARegionSequence* guide = nullptr;
    std::array<ara::ARARegionSequence*, numRegions> tracks {};
    std::array<ara::ARAPlaybackRegion*, numRegions> regions {};
    const Playable playable { resultAnalysis() };
    testsupport::UnorderedProgress progress;
    Findings findings;
};

// The message thread changes one thing per round, at random (the same sequence every run): a new
// result in place of the old one, a re-render of the stored one, mute, solo or BEFORE of a track,
// or a track's role between double and none (which drops its result; the next result it gets is
// published anew).
TEST_F (RendererUnderLoad, EveryBlockPlaysWhatItsRegionMayPlay)
{
    prepare (blockSize);
    startRendering();

    std::mt19937 random (17);
    std::array<bool, numRegions> muted {}, soloed {}, before {};
    muted[mutedRegion] = true;

    for (int round = 0; round < rounds; ++round)
    {
        const auto k = (int) (random() % numRegions);
        auto* track = tracks[(size_t) k];

        switch (random() % 7)
        {
            case 0:
            case 1:
                publishResult (k, playable.freshResult (k, random() % 2 == 0 ? renderedA : renderedB));
                break;
            case 2:
                if (k != mutedRegion)
                    setMuted (track, muted[(size_t) k] = ! muted[(size_t) k]);
                break;
            case 3:
                setSoloed (track, soloed[(size_t) k] = ! soloed[(size_t) k]);
                break;
            case 4:
                setBefore (track, before[(size_t) k] = ! before[(size_t) k]);
                break;
            case 5:
                setRole (track, roleOf (track) == corvane::Role::Double ? corvane::Role::None : corvane::Role::Double);
                break;
            default:
                rerender (k);
                break;
        }

        // Re-rendered results arrive here.
        deliverMessages();
        waitForOneLoop();
    }

    // On a slow machine a later round may replace a re-render before it arrives, so each region
    // that may sound ends with one that is waited for and heard.
    for (auto* track : tracks)
    {
        setSoloed (track, false);
        setBefore (track, false);
    }

    for (int k = 0; k < numRegions; ++k)
    {
        if (k == mutedRegion)
            continue;

        auto* track = tracks[(size_t) k];
        setMuted (track, false);

        if (roleOf (track) != corvane::Role::Double)
            setRole (track, corvane::Role::Double);

        publishResult (k, playable.freshResult (k, renderedA));
        rerenderAndWait (k);
        waitForOneLoop();
    }

    stopRendering();

    EXPECT_GE (findings.blocks, rounds);
    EXPECT_EQ (findings.mismatches, 0) << "first in the block at " << findings.firstMismatchBlock << ", region "
                                       << findings.firstMismatchRegion;

    for (int k = 0; k < numRegions; ++k)
    {
        const auto& heard = findings.heard[(size_t) k];

        if (k == mutedRegion)
        {
            const auto sounding = std::accumulate (heard.begin() + take, heard.end(), int64_t { 0 });

            // The renderer reads mute and solo from a state it can always read: never heard.
            EXPECT_EQ (sounding, 0) << "blocks in which the muted track sounded";

            continue;
        }

        // Every state was heard, so the rounds changed what plays while it played.
        for (int h = silent; h < numHeard; ++h)
            EXPECT_GT (heard[(size_t) h], 0) << "region " << k << " never played " << h;
    }
}

} // namespace
} // namespace playbacktest
