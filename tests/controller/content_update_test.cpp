// The host changes a take's samples in place (a destructive edit that keeps its length and
// channels) and tells the plug-in with the samples scope: everything made from the old samples is
// made again from the new ones. A content update that leaves the signal as it was changes nothing.
#include "controller_fixture.h"

#include <cmath>

namespace
{
using namespace controllertest;
using SharedOverview = std::shared_ptr<const corvane::Overview>;

// Half as loud: a gain change as a host's destructive edit makes it, sample for sample known.
tarahost::Audio halved (const tarahost::Audio& audio)
{
    auto quieter = audio;

    for (auto& channel : quieter.channels)
        for (auto& sample : channel)
            sample *= 0.5f;

    return quieter;
}

// Whether every sample of the buffer is the host's sample at the same position (zero past its end).
::testing::AssertionResult holdsSamples (const juce::AudioBuffer<float>& buffer, const tarahost::Audio& audio)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto expected = i < audio.numSamples() ? audio.channels[(size_t) c][(size_t) i] : 0.0f;

            if (buffer.getSample (c, i) != expected)
                return ::testing::AssertionFailure() << "channel " << c << ", sample " << i << ": " << buffer.getSample (c, i)
                                                     << " instead of " << expected;
        }
    }

    return ::testing::AssertionSuccess();
}

constexpr TaraContentUpdateFlags signalUnchanged = TARA_CONTENT_UPDATE_SIGNAL_UNCHANGED;

class ContentUpdate : public DemoPair
{
protected:
    // The double aligned from its guide, with a phrase edit and a cut of the user's.
    void alignWithUserEdits()
    {
        auto& modification = *modelOf (*dub.modification);
        modification.phraseEdits[2.0] = { 0.02, 0.0, 0.0 };
        modification.cuts = { 4.5 };
        alignDouble();
        ASSERT_TRUE (waitForJobs());
        ASSERT_NE (resultOf (*dub.region), nullptr);
        forgetChanges();
    }

    void giveNewSamples (tarahost::Source& source, tarahost::Audio audio)
    {
        doc.beginEdit();
        doc.updateSourceContent (source, std::move (audio));
        doc.endEdit();
    }

    // Runs the message loop until the double has a result other than `old`.
    std::shared_ptr<const corvane::RegionResult> newResultOf (const tarahost::Region& region,
                                                               const std::shared_ptr<const corvane::RegionResult>& old)
    {
        doc.plugIn().pumpUntil ([&] { auto now = resultOf (region); return now != nullptr && now != old && ! isPending (region); },
                                60000);
        return resultOf (region);
    }

    SharedOverview overviewOf (const tarahost::Track& track)
    {
        auto found = controller.getTrackOverviews (modelOf (track));
        return found.empty() ? nullptr : found.front();
    }

    SharedOverview newOverviewOf (const tarahost::Track& track, const SharedOverview& old)
    {
        doc.plugIn().pumpUntil ([&] { auto now = overviewOf (track); return now != nullptr && now != old; }, 20000);
        return overviewOf (track);
    }
};

TEST_F (ContentUpdate, DoubleIsAlignedAgainFromItsNewSamplesWithItsEditsAndCuts)
{
    alignWithUserEdits();
    const auto before = resultOf (*dub.region);
    const auto newTake = halved (dub.source->audio());

    giveNewSamples (*dub.source, newTake);

    // Until aligned again the double plays its own take.
    EXPECT_NE (resultOf (*dub.region), before);
    EXPECT_GE (changesFor (*dub.region), 1u);

    const auto after = newResultOf (*dub.region, before);
    ASSERT_NE (after, nullptr);
    ASSERT_NE (after, before);
    EXPECT_TRUE (holdsSamples (*after->unalignedAudio, newTake));
    EXPECT_EQ (after->manual.cuts, (std::vector<double> { 4.5 }));
    ASSERT_EQ (after->manual.edits.size(), 1u);
    EXPECT_EQ (after->manual.edits.front().first, 2.0);
    EXPECT_EQ (after->manual.edits.front().second.offset, 0.02);
    EXPECT_EQ (after->signature, currentSignature (*dub.region));
}

TEST_F (ContentUpdate, FollowersOfAGuideWhoseSamplesChangedAreAlignedAgain)
{
    alignWithUserEdits();
    const auto before = resultOf (*dub.region);
    const auto newGuide = halved (guide.source->audio());

    giveNewSamples (*guide.source, newGuide);
    EXPECT_GE (changesFor (*dub.region), 1u);

    const auto after = newResultOf (*dub.region, before);
    ASSERT_NE (after, nullptr);
    ASSERT_NE (after, before);
    EXPECT_TRUE (holdsSamples (*after->guideAudio, newGuide));
    EXPECT_TRUE (holdsSamples (*after->unalignedAudio, dub.source->audio()));
    EXPECT_EQ (after->manual.cuts, (std::vector<double> { 4.5 }));
}

TEST_F (ContentUpdate, OverviewsAreMadeAgainFromTheNewSamples)
{
    const auto before = newOverviewOf (*guide.track, nullptr);
    ASSERT_NE (before, nullptr);

    giveNewSamples (*guide.source, halved (guide.source->audio()));

    const auto after = newOverviewOf (*guide.track, before);
    ASSERT_NE (after, nullptr);
    ASSERT_NE (after, before);
    ASSERT_EQ (after->maxima.size(), before->maxima.size());

    for (size_t b = 0; b < before->maxima.size(); ++b)
    {
        ASSERT_EQ (after->maxima[b], 0.5f * before->maxima[b]) << "bucket " << b;
        ASSERT_EQ (after->minima[b], 0.5f * before->minima[b]) << "bucket " << b;
    }
}

// Notes, timing, tonality or harmonies changed, the signal did not: results, overviews and the
// renderers' readers stay, no job starts and the host hears of no change.
TEST_F (ContentUpdate, UpdateThatLeavesTheSignalChangesNothing)
{
    alignWithUserEdits();
    const auto result = resultOf (*dub.region);
    const auto overview = newOverviewOf (*guide.track, nullptr);
    ASSERT_NE (overview, nullptr);

    doc.beginEdit();
    doc.updateSourceContent (*guide.source, nullptr, signalUnchanged);
    doc.updateSourceContent (*dub.source, nullptr, signalUnchanged | TARA_CONTENT_UPDATE_TIMING_UNCHANGED);
    doc.endEdit();
    doc.plugIn().pump (700);

    EXPECT_EQ (resultOf (*dub.region), result);
    EXPECT_FALSE (isPending (*dub.region));
    EXPECT_EQ (changesFor (*dub.region), 0u);

    // Asking again makes no overview anew: the cached one still shows what there is to see.
    EXPECT_EQ (overviewOf (*guide.track), overview);
    ASSERT_TRUE (waitForJobs());
    doc.plugIn().pumpUntil ([this] { return controller.pool.getNumJobs() == 0; }, 20000);
    doc.plugIn().pump (50);
    EXPECT_EQ (overviewOf (*guide.track), overview);
}

//==============================================================================
// A take on a track without a role, played by an instance as the host's sample access stays on.
class PlainTakeContentUpdate : public ControllerDocument
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int64_t takeLength = 48000;

    void SetUp() override
    {
        doc.beginEdit();
        take = addTake ("Plain", 0, numberedTake (1.0f), 0.0, true);
        doc.endEdit();

        ASSERT_TRUE (instance.bind (doc));
        instance.addToRenderer (*take.region);
        ASSERT_TRUE (instance.prepare (rate, 256));
    }

    void TearDown() override
    {
        instance.release();
        ControllerDocument::TearDown();
    }

    // Every sample tells its place and its take: sign times (i + 1) / 2^16.
    static tarahost::Audio numberedTake (float sign)
    {
        auto audio = tarahost::Audio::silence (1, takeLength, rate);

        for (int64_t i = 0; i < takeLength; ++i)
            audio.channels[0][(size_t) i] = sign * (float) (i + 1) / 65536.0f;

        return audio;
    }

    // Both output channels play the take sample for sample.
    ::testing::AssertionResult playsTake (const tarahost::Audio& out, const tarahost::Audio& expected)
    {
        for (int c = 0; c < out.numChannels(); ++c)
            for (int64_t i = 0; i < out.numSamples(); ++i)
                if (out.channels[(size_t) c][(size_t) i] != expected.channels[0][(size_t) i])
                    return ::testing::AssertionFailure() << "channel " << c << ", sample " << i << ": "
                                                         << out.channels[(size_t) c][(size_t) i] << " instead of "
                                                         << expected.channels[0][(size_t) i];

        return ::testing::AssertionSuccess();
    }

    // Real-time passes at the sound card's pace until one plays the take, as the read-ahead
    // catches up.
    ::testing::AssertionResult playsInRealTime (const tarahost::Audio& expected)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;

        for (;;)
        {
            auto result = playsTake (instance.render (0, 12000, { .blockSize = 256, .paceInRealTime = true }), expected);

            if (result || juce::Time::getMillisecondCounter() > deadline)
                return result;
        }
    }

    Take take;
    tarahost::Instance instance { linkedPlugIn() };
};

TEST_F (PlainTakeContentUpdate, RegionPlaysTheNewSamplesOfflineAndInRealTime)
{
    ASSERT_TRUE (playsTake (instance.render (0, 12000, { .blockSize = 256, .offline = true }), numberedTake (1.0f)));

    const auto newTake = numberedTake (-1.0f);
    doc.beginEdit();
    doc.updateSourceContent (*take.source, newTake);
    doc.endEdit();
    ASSERT_TRUE (take.source->sampleAccess);

    EXPECT_TRUE (playsTake (instance.render (0, 12000, { .blockSize = 256, .offline = true }), newTake));
    EXPECT_TRUE (playsInRealTime (newTake));
}

} // namespace
