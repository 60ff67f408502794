// talign::analyze end to end, on sung takes whose timing is known.
#include "analysis.h"
#include "analyze_takes.h"

#include <gtest/gtest.h>

#include "EngineSettings.h"

#include <cstdlib>
#include <limits>
#include <regex>
#include <sstream>
#include <string>

using namespace analyzetakes;

namespace
{
    talign::Analysis analyzePair (const std::vector<float>& guide, const std::vector<float>& dub,
                                  const talign::ProgressCallback& progress = {})
    {
        return talign::analyze (guide.data(), static_cast<long> (guide.size()),
                                dub.data(), static_cast<long> (dub.size()),
                                sampleRate, corvane::alignParams(), progress);
    }

    double frameSec (const talign::Analysis& a)
    {
        return a.hop / a.sampleRate;
    }

    std::vector<Note> allNotes (const std::vector<Phrase>& phrases)
    {
        return shiftedNotes (phrases, {});
    }

    const std::vector<float>& songGuide()
    {
        static const auto take = sing (allNotes (song()), 11.0, 1);
        return take;
    }

    // The first two phrases only: shorter than the span a global offset needs.
    const std::vector<float>& shortGuide()
    {
        static const auto take = sing (allNotes ({ song()[0], song()[1] }), 5.5, 1);
        return take;
    }

    // The first two phrases sung by another singer, slower by the factor from 0.5 s on.
    std::vector<float> slowerShortSong (double factor, double totalSec)
    {
        auto notes = allNotes ({ song()[0], song()[1] });
        for (auto& note : notes)
        {
            note.startSec = 0.5 + (note.startSec - 0.5) * factor;
            note.endSec = 0.5 + (note.endSec - 0.5) * factor;
        }
        return sing (notes, totalSec, 2, -62.0);
    }

    // Guide frames where the guide sounds, inside [fromSec, toSec).
    std::vector<int> soundingGuideFrames (const talign::Analysis& a, double fromSec, double toSec)
    {
        const float threshold = talign::alignment::soundingThreshold (a.guideLoudness, 40.0);
        std::vector<int> frames;

        for (int g = 0; g < a.guideFrames; ++g)
        {
            const double t = g * frameSec (a);
            if (t >= fromSec && t < toSec && a.guideLoudness[static_cast<size_t> (g)] >= threshold)
                frames.push_back (g);
        }

        return frames;
    }

    struct ErrorStats
    {
        double medianMs = 0, maxMs = 0;
    };

    // Distance of a per-frame offset curve from a constant truth (seconds) over the given frames.
    ErrorStats offsetError (const talign::Analysis& a, const std::vector<double>& curve,
                            const std::vector<int>& frames, double truthSec)
    {
        std::vector<double> errors;
        for (const int g : frames)
            errors.push_back (std::abs (curve[static_cast<size_t> (g)] * frameSec (a) - truthSec) * 1000.0);

        if (errors.empty())
            return {};

        return { talign::percentile (errors, 0.5), *std::max_element (errors.begin(), errors.end()) };
    }

    // A note's onset is judged this long after it begins, once the guide sounds.
    constexpr double settleSec = 0.01;

    std::vector<int> noteOnsetFrames (const talign::Analysis& a, const Phrase& phrase)
    {
        std::vector<int> frames;
        for (const auto& note : phrase)
            frames.push_back (static_cast<int> (std::lround ((note.startSec + settleSec) / frameSec (a))));
        return frames;
    }

    void expectFinished (const talign::Analysis& a)
    {
        ASSERT_TRUE (a.ok) << a.error;
        EXPECT_TRUE (a.error.empty());
        EXPECT_EQ (a.hop, 110);
        EXPECT_DOUBLE_EQ (a.sampleRate, sampleRate);
        const auto frames = static_cast<size_t> (a.guideFrames);
        EXPECT_EQ (a.frameMap.size(), frames);
        EXPECT_EQ (a.confidence.size(), frames);
        EXPECT_EQ (a.offset.size(), frames);
        EXPECT_EQ (a.phraseOffset.size(), frames);
        EXPECT_EQ (a.guideLoudness.size(), frames);
        EXPECT_EQ (a.dubLoudness.size(), static_cast<size_t> (a.dubFrames));
        EXPECT_EQ (a.landmarkUntrusted.size(), a.landmarks.size());
        EXPECT_TRUE (std::is_sorted (a.landmarks.begin(), a.landmarks.end()));

        for (const float c : a.confidence)
            ASSERT_TRUE (c >= 0.0f && c <= 5.0f) << c;
    }

    struct ScopedDebugVariable
    {
        explicit ScopedDebugVariable (bool set)
        {
            if (set)
                setenv ("TALIGN_DEBUG", "", 1);
            else
                unsetenv ("TALIGN_DEBUG");
        }

        ~ScopedDebugVariable() { unsetenv ("TALIGN_DEBUG"); }
    };
}

TEST (Analyze, IdenticalTakesGiveTheDiagonal)
{
    const auto& take = songGuide();
    const auto a = analyzePair (take, take);
    expectFinished (a);

    EXPECT_EQ (a.globalOffsetSec, 0.0);
    EXPECT_EQ (a.dubFrames, a.guideFrames);
    EXPECT_EQ (a.dissimilarFrames, 0);

    for (int g = 0; g < a.guideFrames; ++g)
    {
        const auto k = static_cast<size_t> (g);
        ASSERT_EQ (a.frameMap[k], static_cast<double> (g)) << g;
        ASSERT_EQ (a.offset[k], 0.0) << g;
        ASSERT_EQ (a.phraseOffset[k], 0.0) << g;
    }

    // Every note starts with an onset the landmarks find, and none is doubted.
    EXPECT_GE (a.landmarks.size(), allNotes (song()).size());
    for (const char untrusted : a.landmarkUntrusted)
        EXPECT_EQ (untrusted, 0);

    // The sound lies inside the segments, and the sounding range spans the song.
    const double d = frameSec (a);
    for (const auto& note : allNotes (song()))
    {
        const int middle = static_cast<int> ((note.startSec + note.endSec) / 2 / d);
        EXPECT_TRUE (std::any_of (a.dubSegments.begin(), a.dubSegments.end(),
                                  [&] (const auto& s) { return s.first <= middle && middle <= s.second; }))
            << "note at " << note.startSec << " s";
    }
    EXPECT_NEAR (a.firstSounding * d, 0.5, 0.1);
    EXPECT_NEAR (a.lastSounding * d, 10.2, 0.1);
}

struct DelayCase
{
    bool longTake;
    double delaySec;
};

class ConstantDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P (ConstantDelay, GivesTheGlobalOffsetOnlyOnLongSpans)
{
    const auto [longTake, delaySec] = GetParam();
    const auto& guide = longTake ? songGuide() : shortGuide();
    const auto delaySamples = std::lround (delaySec * sampleRate);
    const auto dub = delaySec >= 0 ? delayed (guide, delaySamples)
                                   : std::vector<float> (guide.begin() - delaySamples, guide.end());
    const auto a = analyzePair (guide, dub);
    expectFinished (a);

    const double truthSec = static_cast<double> (delaySamples) / sampleRate;
    const double lagStepSec = 4 * frameSec (a); // the offset search works on a 10 ms grid

    if (longTake)
        EXPECT_NEAR (a.globalOffsetSec, truthSec, lagStepSec);
    else
        EXPECT_EQ (a.globalOffsetSec, 0.0);

    // Either way the frame map follows the delay wherever the guide sings.
    const auto frames = soundingGuideFrames (a, 0.0, longTake ? 11.0 : 5.5);
    const auto offsetError = ::offsetError (a, a.offset, frames, truthSec);
    const auto phraseError = ::offsetError (a, a.phraseOffset, frames, truthSec);
    EXPECT_LT (offsetError.medianMs, 1.5);
    EXPECT_LT (offsetError.maxMs, 10.0);
    EXPECT_LT (phraseError.maxMs, 2.5);
}

INSTANTIATE_TEST_SUITE_P (Analyze, ConstantDelay,
                          ::testing::Values (DelayCase { true, 0.3 }, DelayCase { true, -0.21 },
                                             DelayCase { false, 0.3 }));

TEST (Analyze, PerPhraseOffsetsAreRecovered)
{
    const std::vector<double> shiftsSec { 0.06, -0.04, 0.09, -0.03 };
    const auto dub = sing (shiftedNotes (song(), shiftsSec), 11.0, 2, -62.0);
    const auto a = analyzePair (songGuide(), dub);
    expectFinished (a);

    // Inside held notes the two vibratos drift apart, so the frame-by-frame curve wanders there;
    // where a note begins it is sharp, and each phrase as a whole takes its own offset.
    const auto phrases = song();
    std::vector<double> curveErrorsMs;

    for (size_t p = 0; p < phrases.size(); ++p)
    {
        const auto frames = soundingGuideFrames (a, phrases[p].front().startSec, phrases[p].back().endSec);
        ASSERT_FALSE (frames.empty());
        EXPECT_LT (offsetError (a, a.phraseOffset, frames, shiftsSec[p]).maxMs, 3.0) << "phrase " << p;
        EXPECT_LT (offsetError (a, a.offset, noteOnsetFrames (a, phrases[p]), shiftsSec[p]).maxMs, 3.0) << "phrase " << p;

        for (const int g : frames)
            curveErrorsMs.push_back (std::abs (a.offset[static_cast<size_t> (g)] * frameSec (a) - shiftsSec[p]) * 1000.0);
    }

    EXPECT_LT (talign::percentile (curveErrorsMs, 0.5), 12.0);
}

TEST (Analyze, FollowsTheDemoDoubleNoteByNote)
{
    // Every note of the generated double has its own timing offset (up to 80 ms either way).
    const auto takes = demotakes::makeDemoTakes ({});
    const auto a = analyzePair (takes.guide, takes.dub);
    expectFinished (a);

    const double d = frameSec (a);
    std::vector<double> onsetErrorsMs;

    for (const auto& note : takes.notes)
    {
        const auto g = static_cast<size_t> (std::lround ((note.guideStartSec + settleSec) / d));
        onsetErrorsMs.push_back (std::abs (a.offset[g] * d - (note.dubStartSec - note.guideStartSec)) * 1000.0);
    }

    ASSERT_GT (onsetErrorsMs.size(), 20u);
    EXPECT_LT (talign::percentile (onsetErrorsMs, 0.5), 1.0);
    EXPECT_LT (*std::max_element (onsetErrorsMs.begin(), onsetErrorsMs.end()), 3.0);
}

TEST (Analyze, FramesMatchedToSilenceInTheDoubleAreNotTrusted)
{
    // The double leaves out the third phrase (it still breathes before it).
    auto phrases = song();
    for (auto& note : phrases[2])
        note.hz = 0.0;
    const auto dub = sing (allNotes (phrases), 11.0, 3, -62.0);
    const auto a = analyzePair (songGuide(), dub);
    expectFinished (a);

    const float dubSoundingDb = talign::alignment::soundingThreshold (a.dubLoudness, 40.0);
    for (int g = 0; g < a.guideFrames; ++g)
    {
        const int j = std::clamp (static_cast<int> (std::lround (a.frameMap[static_cast<size_t> (g)])), 0, a.dubFrames - 1);
        if (a.dubLoudness[static_cast<size_t> (j)] < dubSoundingDb)
        {
            ASSERT_EQ (a.confidence[static_cast<size_t> (g)], 0.0f) << "guide frame " << g;
        }
    }

    const auto missing = soundingGuideFrames (a, song()[2].front().startSec, song()[2].back().endSec);
    const auto trusted = std::count_if (missing.begin(), missing.end(),
                                        [&] (int g) { return a.confidence[static_cast<size_t> (g)] > 0.0f; });
    EXPECT_LT (trusted, static_cast<long> (missing.size() / 20));

    // Where nothing is trusted the offset curve falls back to the global offset (0 here).
    const auto middle = static_cast<size_t> ((song()[2].front().startSec + song()[2].back().endSec) / 2 / frameSec (a));
    EXPECT_EQ (a.offset[middle], a.globalOffsetSec / frameSec (a));
}

TEST (Analyze, ReportsProgressInStages)
{
    std::vector<std::pair<double, std::string>> reports;
    const auto record = [&] (double fraction, const char* stage) { reports.emplace_back (fraction, stage); };

    const auto& take = shortGuide();
    ASSERT_TRUE (analyzePair (take, take, record).ok);
    const std::vector<std::pair<double, std::string>> expected {
        { 0.0, "features" }, { 0.2, "features" }, { 0.4, "features" }, { 0.45, "dtw" }, { 0.85, "map" }, { 1.0, "done" },
    };
    EXPECT_EQ (reports, expected);

    // A failing call stops reporting where it fails.
    reports.clear();
    const std::vector<float> blip (700, 0.1f);
    ASSERT_FALSE (analyzePair (take, blip, record).ok);
    EXPECT_EQ (reports, (std::vector<std::pair<double, std::string>> (expected.begin(), expected.begin() + 3)));
}

TEST (Analyze, AlmostEmptyTakeFailsWithOnlyTheFrameCountsSet)
{
    // 700 samples are 7 frames: too few for a span of 9 frames.
    const std::vector<float> blip (700, 0.1f);

    for (const bool guideIsShort : { false, true })
    {
        const auto a = guideIsShort ? analyzePair (blip, shortGuide()) : analyzePair (shortGuide(), blip);
        EXPECT_FALSE (a.ok);
        EXPECT_EQ (a.error, "音がほとんど入っていません");
        EXPECT_DOUBLE_EQ (a.sampleRate, sampleRate);
        EXPECT_EQ (a.hop, 110);
        EXPECT_EQ (guideIsShort ? a.guideFrames : a.dubFrames, 7);
        EXPECT_EQ (guideIsShort ? a.dubFrames : a.guideFrames, static_cast<int> (shortGuide().size() / 110 + 1));

        EXPECT_TRUE (a.frameMap.empty() && a.confidence.empty() && a.offset.empty() && a.phraseOffset.empty());
        EXPECT_TRUE (a.landmarks.empty() && a.landmarkUntrusted.empty() && a.dubSegments.empty());
        EXPECT_TRUE (a.guideLoudness.empty() && a.dubLoudness.empty());
        EXPECT_EQ (a.globalOffsetSec, 0.0);
        EXPECT_EQ (a.dissimilarFrames, 0);
        EXPECT_EQ (a.firstSounding, -1);
        EXPECT_EQ (a.lastSounding, -1);
    }

    // A long guide passes even when silent: its span widens to the margin.
    const std::vector<float> silence (shortGuide().size(), 0.0f);
    const auto quiet = analyzePair (silence, shortGuide());
    EXPECT_TRUE (quiet.ok) << quiet.error;
}

TEST (Analyze, ADoubleWithoutSoundFails)
{
    // Digital silence, and noise too faint to lift any frame above it.
    const std::vector<float> faint = [] {
        std::vector<float> v (shortGuide().size());
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = (i % 2 == 0 ? 1.0f : -1.0f) * 1e-7f;
        return v;
    }();

    const std::vector<float> silence (shortGuide().size(), 0.0f);

    for (const auto* dub : { &silence, &faint })
    {
        const auto a = analyzePair (shortGuide(), *dub);
        EXPECT_FALSE (a.ok);
        EXPECT_EQ (a.error, "ダブルに音が入っていません");
        EXPECT_EQ (a.hop, 110);
        EXPECT_EQ (a.dubFrames, a.guideFrames);
        EXPECT_TRUE (a.frameMap.empty() && a.confidence.empty() && a.dubSegments.empty());
        EXPECT_EQ (a.firstSounding, -1);
    }

    // One sounding frame is enough to be aligned.
    auto blip = faint;
    for (size_t i = 22050; i < 22160; ++i)
        blip[i] = 0.3f * std::sin (0.06 * static_cast<double> (i));
    const auto a = analyzePair (shortGuide(), blip);
    EXPECT_TRUE (a.ok) << a.error;
    EXPECT_NEAR (a.firstSounding, 200, 3);
}

TEST (Analyze, FailsOnASampleRateThatIsNotAPositiveNumberOfAudioRange)
{
    const auto& take = shortGuide();
    const double nan = std::numeric_limits<double>::quiet_NaN();

    for (const double rate : { 0.0, -44100.0, nan, std::numeric_limits<double>::infinity(), 1e12 })
    {
        const auto a = talign::analyze (take.data(), static_cast<long> (take.size()), take.data(), static_cast<long> (take.size()),
                                        rate, corvane::alignParams(), {});
        EXPECT_FALSE (a.ok) << rate;
        EXPECT_EQ (a.error, "サンプルレートが正しくありません") << rate;
        EXPECT_EQ (a.hop, 0) << rate;
        EXPECT_TRUE (a.frameMap.empty()) << rate;
    }
}

TEST (Analyze, ReadsSamplesWithoutUsablePowerAsSilence)
{
    // A sung double 0.3 s late; one sample in the middle of a note goes bad.
    const auto& guide = songGuide();
    auto dub = delayed (guide, std::lround (0.3 * sampleRate));
    const auto bad = static_cast<size_t> (3.6 * sampleRate);
    ASSERT_GT (std::abs (dub[bad]), 0.01f);

    dub[bad] = 0.0f;
    const auto reference = analyzePair (guide, dub);
    expectFinished (reference);

    const float values[] = { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 1e30f, std::numeric_limits<float>::max(), -2e14f };

    for (const float value : values)
    {
        dub[bad] = value;
        const auto a = analyzePair (guide, dub);
        ASSERT_TRUE (a.ok) << value << ": " << a.error;
        EXPECT_EQ (a.frameMap, reference.frameMap) << value;
        EXPECT_EQ (a.offset, reference.offset) << value;
        EXPECT_EQ (a.dubLoudness, reference.dubLoudness) << value;
        EXPECT_EQ (a.landmarks, reference.landmarks) << value;
    }
}

TEST (Analyze, PrintsDiagnosticsOnlyWhileTheVariableIsSet)
{
    const auto& guide = shortGuide();

    // Aligned corner to corner, a double sung 20 % slower gives a path whose slope fails the
    // check on short spans, and the warping is tried again.
    const auto slower = slowerShortSong (1.2, 6.0);
    auto ownTimelines = corvane::alignParams();
    ownTimelines.dtw.sameTimeline = false;

    for (const bool set : { true, false })
    {
        const ScopedDebugVariable variable (set);
        testing::internal::CaptureStdout();
        ASSERT_TRUE (analyzePair (guide, guide).ok);
        ASSERT_TRUE (talign::analyze (guide.data(), static_cast<long> (guide.size()),
                                      slower.data(), static_cast<long> (slower.size()),
                                      sampleRate, ownTimelines, {}).ok);
        const auto printed = testing::internal::GetCapturedStdout();

        if (! set)
        {
            EXPECT_EQ (printed, "");
            continue;
        }

        const auto hasLine = [&] (const char* pattern)
        {
            return std::regex_search (printed, std::regex (std::string ("(^|\n)") + pattern + "\n"));
        };

        EXPECT_TRUE (hasLine (R"(    \[dtw\] 基準 \d+-\d+ ダブル \d+-\d+ 端 \d+ 道筋 \(0,0\)-\(\d+,\d+\) 中心 0\.000s)")) << printed;
        EXPECT_TRUE (hasLine (R"(    \[dtw\] やり直し 端 40 道筋 \(\d+,\d+\)-\(\d+,\d+\))")) << printed;
        EXPECT_TRUE (hasLine (R"(    \[conf\] 鳴っている \d+ のうち信用あり \d+（似ていない 0）)")) << printed;
        EXPECT_TRUE (hasLine (R"(    \[phrase\] ダブル \d+-\d+ ずらす 0\.0 フレーム（目印 \d+）)")) << printed;
    }
}

TEST (Analyze, FailsWhenTheWarpingFindsNoPathAndKeepsTheOffsetEstimate)
{
    // A double 0.3 s late; a warping whose every step costs NaN finds no path at any attempt.
    const auto& guide = songGuide();
    const auto dub = delayed (guide, std::lround (0.3 * sampleRate));
    auto params = corvane::alignParams();
    params.dtw.stepPenalty = std::numeric_limits<double>::quiet_NaN();

    std::vector<std::string> stages;
    const auto a = talign::analyze (guide.data(), static_cast<long> (guide.size()), dub.data(), static_cast<long> (dub.size()),
                                    sampleRate, params, [&] (double, const char* stage) { stages.emplace_back (stage); });

    EXPECT_FALSE (a.ok);
    EXPECT_EQ (a.error, "対応づけに失敗しました");
    EXPECT_NEAR (a.globalOffsetSec, 0.3, 4 * 110 / sampleRate);
    EXPECT_EQ (a.hop, 110);
    EXPECT_EQ (a.guideFrames, static_cast<int> (guide.size() / 110 + 1));
    EXPECT_TRUE (a.frameMap.empty() && a.confidence.empty() && a.offset.empty() && a.landmarks.empty());
    EXPECT_EQ (stages, (std::vector<std::string> { "features", "features", "features", "dtw" }));
}

TEST (Analyze, RetriesAnImplausiblePathWithHalfTheEndFreedomAndThenTheMargin)
{
    // On one time line, with nothing pulling the path to the line and a band wide enough to
    // follow it, a double sung 50 % slower gives a first path whose slope fails the check on
    // short spans. The retries use half the end freedom first, then the margin (40 frames).
    const auto slower = slowerShortSong (1.5, 8.0);

    auto params = corvane::alignParams();
    params.dtw.offLinePenalty = 0.0;
    params.dtw.bandSec = 5.0;

    const ScopedDebugVariable variable (true);
    testing::internal::CaptureStdout();
    const auto& guide = shortGuide();
    const auto a = talign::analyze (guide.data(), static_cast<long> (guide.size()), slower.data(), static_cast<long> (slower.size()),
                                    sampleRate, params, {});
    const auto printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE (a.ok) << a.error;

    // The end freedom each [dtw] line names: the first line's, then one per retry.
    std::vector<int> endFreedoms;
    std::istringstream lines (printed);
    for (std::string line; std::getline (lines, line);)
    {
        const auto at = line.find ("端 ");
        if (line.rfind ("    [dtw] ", 0) == 0 && at != std::string::npos)
            endFreedoms.push_back (std::stoi (line.substr (at + std::string ("端 ").size())));
    }

    ASSERT_FALSE (endFreedoms.empty()) << printed;
    const int endFree = endFreedoms.front();
    ASSERT_GT (endFree / 2, 40) << printed;
    const std::vector<int> retries (endFreedoms.begin() + 1, endFreedoms.end());
    EXPECT_EQ (retries, (std::vector<int> { endFree / 2, 40 })) << printed;
}
