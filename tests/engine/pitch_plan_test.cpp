#include "talign.h"
#include "pitch_plan.h"
#include "EngineSettings.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

constexpr double none = std::numeric_limits<double>::quiet_NaN(); // unvoiced
constexpr double sampleRate = 48000.0;
constexpr int hop = 120;              // analysis frame: 2.5 ms
constexpr int samplesPerPitchFrame = 240; // pitch frame: 5 ms

// A run of pitch frames at one pitch (cents relative to 440 Hz; NaN for unvoiced).
struct Segment
{
    int frames;
    double cents;
};

std::vector<double> curveOf (std::initializer_list<Segment> segments)
{
    std::vector<double> curve;
    for (const auto& s : segments)
        curve.insert (curve.end(), static_cast<size_t> (s.frames), s.cents);
    return curve;
}

std::vector<double> shifted (std::vector<double> curve, int from, int to, double cents)
{
    for (int i = from; i <= to; ++i)
        curve[static_cast<size_t> (i)] += cents;
    return curve;
}

talign::PitchTrack trackOf (const std::vector<double>& cents, double voicedFraction = 1.0)
{
    talign::PitchTrack track;
    track.hopSec = 0.005;
    track.sampleRate = sampleRate;
    track.voicedFraction = voicedFraction;
    track.gatedFrames = static_cast<int> (cents.size());

    for (const double c : cents)
    {
        track.f0Hz.push_back (std::isnan (c) ? 0.0f : static_cast<float> (440.0 * std::exp2 (c / 1200.0)));
        track.aperiodicity.push_back (std::isnan (c) ? 1.0f : 0.05f);
    }

    return track;
}

// The output length whose pitch frames are exactly those of a curve of the given length.
int64_t samplesFor (size_t frames)
{
    return static_cast<int64_t> (frames - 1) * samplesPerPitchFrame + 1;
}

// The double plays in the guide's timing.
std::vector<double> identityPositions (size_t pitchFrames)
{
    std::vector<double> positions (2 * pitchFrames + 2);
    for (size_t j = 0; j < positions.size(); ++j)
        positions[j] = static_cast<double> (j);
    return positions;
}

talign::PitchPlan plan (const std::vector<double>& guide, const std::vector<double>& dub)
{
    return talign::planPitch (trackOf (guide), trackOf (dub), identityPositions (guide.size()), hop, sampleRate,
                              samplesFor (guide.size()), corvane::pitchAlignParams());
}

bool isNaN (float value)
{
    return std::isnan (value);
}

// A melody of the guide: three notes of 0.5, 1 and 0.5 s, 0.3 s apart, with room at both ends.
// The middle note, frames 200 .. 399, is the one the tests change.
const std::vector<double> melody = curveOf ({ { 40, none }, { 100, -900.0 }, { 60, none }, { 200, -500.0 }, { 60, none }, { 100, -300.0 }, { 40, none } });
constexpr int middleStart = 200;
constexpr int middleEnd = 399;

} // namespace

//==============================================================================
// Notes and corrections

TEST (PitchPlan, IdenticalTakesNeedNoCorrection)
{
    // With a vibrato of +-30 cents at 5.5 Hz on every note.
    auto guide = melody;
    for (size_t i = 0; i < guide.size(); ++i)
        guide[i] += 30.0 * std::sin (2.0 * 3.14159265358979 * 5.5 * static_cast<double> (i) * 0.005);

    const auto p = plan (guide, guide);

    ASSERT_TRUE (p.ok);
    EXPECT_TRUE (p.error.empty());
    EXPECT_EQ (p.hopSec, 0.005);
    ASSERT_EQ (p.correction.size(), melody.size());
    ASSERT_EQ (p.notes.size(), 3u);

    for (const auto& note : p.notes)
    {
        EXPECT_NEAR (note.diffCents, 0.0f, 1e-3f);
        EXPECT_FALSE (note.pulled);
    }

    EXPECT_EQ (p.medianCents, 0.0);
    EXPECT_TRUE (std::all_of (p.correction.begin(), p.correction.end(), [] (float c) { return c == 0.0f; }));
}

TEST (PitchPlan, PullsASharpNoteBackWithRampsOutsideIt)
{
    const auto p = plan (melody, shifted (melody, middleStart, middleEnd, 20.0));

    ASSERT_TRUE (p.ok);
    ASSERT_EQ (p.notes.size(), 3u);
    EXPECT_EQ (p.notes[1].start, middleStart);
    EXPECT_EQ (p.notes[1].end, middleEnd);
    EXPECT_NEAR (p.notes[1].diffCents, 20.0f, 1e-3f);
    EXPECT_TRUE (p.notes[1].pulled);
    EXPECT_FALSE (p.notes[0].pulled);
    EXPECT_FALSE (p.notes[2].pulled);
    EXPECT_NEAR (p.medianCents, 0.0, 1e-3); // |0|, |20|, |0|

    const auto at = [&p] (int frame) { return p.correction[static_cast<size_t> (frame)]; };

    // -20 over the middle of the note, softened near its edges by the 4-frame Gaussian.
    for (int i = middleStart + 12; i <= middleEnd - 12; ++i)
        ASSERT_NEAR (at (i), -20.0f, 1e-3f) << i;

    // Outside, the target fades to 0 over 16 frames; with the Gaussian's 12-frame reach the
    // correction is 0 from 28 frames out, and shrinks steadily on the way.
    for (int k = 0; k < 28; ++k)
    {
        EXPECT_LT (at (middleEnd + k), at (middleEnd + k + 1)) << k;
        EXPECT_LT (at (middleStart - k), at (middleStart - k - 1)) << k;
    }

    EXPECT_NEAR (at (middleEnd + 8), -10.0f, 0.5f);
    for (int k = 28; k < 60; ++k)
    {
        EXPECT_NEAR (at (middleEnd + k), 0.0f, 1e-5f) << k;
        EXPECT_NEAR (at (middleStart - k), 0.0f, 1e-5f) << k;
    }
}

TEST (PitchPlan, JudgesNotesByTheirMedianDifference)
{
    struct Case { double sharpCents; bool accepted; bool pulled; };
    const Case cases[] = {
        { 5.0, true, false },    // accepted, within pullCents
        { 7.9, true, false },
        { 8.1, true, true },     // just beyond pullCents
        { -9.0, true, true },
        { 89.0, true, true },
        { 100.0, false, false }, // beyond maxCents
        { -100.0, false, false },
    };

    for (const auto& c : cases)
    {
        const auto p = plan (melody, shifted (melody, middleStart, middleEnd, c.sharpCents));
        ASSERT_TRUE (p.ok) << c.sharpCents;
        ASSERT_EQ (p.notes.size(), 3u) << c.sharpCents;
        const auto& note = p.notes[1];

        EXPECT_EQ (! isNaN (note.diffCents), c.accepted) << c.sharpCents;
        EXPECT_EQ (note.pulled, c.pulled) << c.sharpCents;

        if (c.accepted)
        {
            EXPECT_NEAR (note.diffCents, c.sharpCents, 1e-3) << c.sharpCents;
        }

        const float middle = p.correction[(middleStart + middleEnd) / 2];
        EXPECT_NEAR (middle, c.pulled ? -c.sharpCents : 0.0, 1e-3) << c.sharpCents;
    }
}

TEST (PitchPlan, BridgesShortGapsBetweenNotesAndRampsLongOnes)
{
    // A note 20 cents sharp next to one 5 cents sharp (accepted, target 0) or 20 cents sharp.
    struct Case { int gapFrames; double secondSharp; double gapMiddle; double tolerance; };
    const Case cases[] = {
        { 21, 20.0, -20.0, 1e-3 }, // bridged flat: the target stays at -20 across the gap
        { 21, 5.0, -10.0, 1e-3 },  // bridged from -20 down to 0, symmetric about the middle frame
        { 24, 20.0, -20.0, 1e-3 }, // 24 frames are still bridged
        { 41, 20.0, 0.0, 1.0 },    // ramps reach 0 on the 16th frame out; the middle 11 frames are 0
    };

    for (const auto& c : cases)
    {
        const auto guide = curveOf ({ { 40, none }, { 100, -700.0 }, { c.gapFrames, none }, { 100, -600.0 }, { 40, none } });
        auto dub = shifted (guide, 40, 139, 20.0);
        dub = shifted (dub, 140 + c.gapFrames, 239 + c.gapFrames, c.secondSharp);
        const auto p = plan (guide, dub);

        ASSERT_TRUE (p.ok);
        ASSERT_EQ (p.notes.size(), 2u) << c.gapFrames;
        EXPECT_NEAR (p.correction[static_cast<size_t> (140 + c.gapFrames / 2)], c.gapMiddle, c.tolerance) << c.gapFrames;
    }
}

TEST (PitchPlan, ReadsTheDoubleThroughTheWarp)
{
    // The double sings the melody 10 % slower and 0.1 s late, its middle note 20 cents sharp;
    // read through the matching position curve, the correction lands on the guide's middle note.
    const double rate = 1.1;
    const int lateFrames = 20;
    std::vector<double> dub (static_cast<size_t> (lateFrames + melody.size() * rate + 10), none);

    for (size_t k = 0; k < dub.size(); ++k)
    {
        const double guideFrame = (static_cast<double> (k) - lateFrames) / rate;
        const auto nearest = static_cast<long> (std::lround (guideFrame));

        if (nearest >= 0 && nearest < static_cast<long> (melody.size()))
            dub[k] = melody[static_cast<size_t> (nearest)] + (nearest >= middleStart && nearest <= middleEnd ? 20.0 : 0.0);
    }

    // Per output analysis frame (half a pitch frame), the double's analysis frame.
    std::vector<double> positions (2 * melody.size() + 2);
    for (size_t j = 0; j < positions.size(); ++j)
        positions[j] = 2.0 * lateFrames + rate * static_cast<double> (j);

    const auto p = talign::planPitch (trackOf (melody), trackOf (dub), positions, hop, sampleRate,
                                      samplesFor (melody.size()), corvane::pitchAlignParams());

    ASSERT_TRUE (p.ok);
    ASSERT_EQ (p.notes.size(), 3u);
    EXPECT_NEAR (p.notes[0].diffCents, 0.0f, 1e-3f);
    EXPECT_NEAR (p.notes[1].diffCents, 20.0f, 1e-3f);
    EXPECT_NEAR (p.notes[2].diffCents, 0.0f, 1e-3f);
    EXPECT_NEAR (p.correction[300], -20.0f, 1e-3f);
    EXPECT_NEAR (p.dubCents[300], -480.0f, 1e-3f);
}

//==============================================================================
// Failures

TEST (PitchPlan, WithoutPitchFramesThereIsNoPlan)
{
    const auto guide = trackOf (melody);
    const auto positions = identityPositions (melody.size());
    const auto n = samplesFor (melody.size());
    const talign::PitchTrack empty;

    struct Case { const char* what; const talign::PitchTrack& guide; const talign::PitchTrack& dub; std::vector<double> positions; int hop; double rate; int64_t samples; };
    const Case cases[] = {
        { "no sample rate", guide, guide, positions, hop, 0.0, n },
        { "no samples", guide, guide, positions, hop, sampleRate, 0 },
        { "no hop", guide, guide, positions, 0, sampleRate, n },
        { "no positions", guide, guide, {}, hop, sampleRate, n },
        { "no guide frames", empty, guide, positions, hop, sampleRate, n },
        { "no double frames", guide, empty, positions, hop, sampleRate, n },
    };

    for (const auto& c : cases)
    {
        const auto p = talign::planPitch (c.guide, c.dub, c.positions, c.hop, c.rate, c.samples, corvane::pitchAlignParams());

        EXPECT_FALSE (p.ok) << c.what;
        EXPECT_EQ (p.error, "no pitch") << c.what;
        EXPECT_EQ (p.hopSec, c.guide.hopSec) << c.what;
        EXPECT_TRUE (p.correction.empty() && p.guideCents.empty() && p.dubCents.empty() && p.notes.empty()) << c.what;
    }
}

TEST (PitchPlan, RefusesTracksWithTooFewVoicedFrames)
{
    const auto n = samplesFor (melody.size());

    for (const auto& [guideVoiced, dubVoiced] : { std::pair { 0.44, 0.9 }, std::pair { 0.9, 0.44 } })
    {
        const auto p = talign::planPitch (trackOf (melody, guideVoiced), trackOf (melody, dubVoiced), identityPositions (melody.size()),
                                          hop, sampleRate, n, corvane::pitchAlignParams());

        EXPECT_FALSE (p.ok);
        EXPECT_EQ (p.error, "pitch not detected (chords or noisy audio)");
        // The curves stay for the display.
        ASSERT_EQ (p.guideCents.size(), melody.size());
        ASSERT_EQ (p.dubCents.size(), melody.size());
        EXPECT_FLOAT_EQ (p.guideCents[300], -500.0f);
        EXPECT_FLOAT_EQ (p.dubCents[300], -500.0f);
        EXPECT_TRUE (isNaN (p.guideCents[0]));
        EXPECT_EQ (p.correction, std::vector<float> (melody.size(), 0.0f));
        EXPECT_TRUE (p.notes.empty());
        EXPECT_EQ (p.medianCents, 0.0);
    }

    // Exactly minVoiced is enough.
    const auto p = talign::planPitch (trackOf (melody, 0.45), trackOf (melody, 0.45), identityPositions (melody.size()),
                                      hop, sampleRate, n, corvane::pitchAlignParams());
    EXPECT_TRUE (p.ok);
}

TEST (PitchPlan, RefusesADoubleThatSingsAnotherMelody)
{
    // Two steady voiced stretches: the first where the takes agree, the second a major third
    // apart. A stretch of L frames gives L - 4 compared frames.
    struct Case { int agreeingFrames; int disagreeingFrames; bool refused; };
    const Case cases[] = {
        { 27, 21, true },  // 40 compared, 23 agree: below 0.6 * 40
        { 28, 20, false }, // 40 compared, 24 agree
        { 0, 43, false },  // 39 compared: too few to judge
        { 0, 44, true },   // 40 compared, none agree
        { 0, 400, true },  // a harmony line throughout
    };

    for (const auto& c : cases)
    {
        const auto guide = curveOf ({ { 10, none }, { c.agreeingFrames, -500.0 }, { 10, none }, { c.disagreeingFrames, -300.0 }, { 10, none } });
        const auto dub = shifted (guide, 20 + c.agreeingFrames, 19 + c.agreeingFrames + c.disagreeingFrames, 400.0);
        const auto p = plan (guide, dub);

        EXPECT_EQ (p.ok, ! c.refused) << c.agreeingFrames << " + " << c.disagreeingFrames;
        EXPECT_EQ (p.error, c.refused ? "different melody (harmony?)" : "") << c.agreeingFrames << " + " << c.disagreeingFrames;

        if (c.refused)
        {
            EXPECT_EQ (p.guideCents.size(), guide.size());
            EXPECT_EQ (p.correction, std::vector<float> (guide.size(), 0.0f));
            EXPECT_TRUE (p.notes.empty());
        }
    }
}

TEST (PitchPlan, HearsADoubleAWholeToneAwayAsAnotherMelody)
{
    // The double sings the guide's two notes shifted throughout: up to a semitone and a half it
    // is the same melody sung off pitch, a whole tone or more away it is another line.
    struct Case { double shiftCents; bool refused; };
    const Case cases[] = {
        { 0.0, false }, { 100.0, false }, { -140.0, false }, { 149.0, false },
        { 150.0, true }, { 200.0, true }, { -200.0, true }, { 300.0, true },
    };
    const auto guide = curveOf ({ { 10, none }, { 120, -500.0 }, { 10, none }, { 120, -300.0 }, { 10, none } });

    for (const auto& c : cases)
    {
        const auto p = plan (guide, shifted (guide, 0, static_cast<int> (guide.size()) - 1, c.shiftCents));

        EXPECT_EQ (p.ok, ! c.refused) << c.shiftCents;
        EXPECT_EQ (p.error, c.refused ? "different melody (harmony?)" : "") << c.shiftCents;
    }
}

//==============================================================================
// Note finding

TEST (PitchPlan, StartsANewNoteWhereTheGuideStepsAndAfterThreeUnvoicedFrames)
{
    struct Case { const char* what; std::vector<double> guide; std::vector<std::pair<int, int>> notes; };
    const Case cases[] = {
        { "a legato step of a semitone", curveOf ({ { 10, none }, { 60, -500.0 }, { 60, -400.0 }, { 10, none } }), { { 10, 69 }, { 70, 129 } } },
        { "a step of 80 cents is within the note", curveOf ({ { 10, none }, { 60, -500.0 }, { 60, -420.0 }, { 10, none } }), { { 10, 129 } } },
        { "a flick of 4 frames is smoothed away", curveOf ({ { 10, none }, { 60, -500.0 }, { 4, -300.0 }, { 60, -500.0 }, { 10, none } }), { { 10, 133 } } },
        { "2 unvoiced frames stay inside", curveOf ({ { 10, none }, { 60, -500.0 }, { 2, none }, { 60, -500.0 }, { 10, none } }), { { 10, 131 } } },
        { "3 unvoiced frames split", curveOf ({ { 10, none }, { 60, -500.0 }, { 3, none }, { 60, -500.0 }, { 10, none } }), { { 10, 69 }, { 73, 132 } } },
    };

    for (const auto& c : cases)
    {
        const auto p = plan (c.guide, c.guide);
        ASSERT_TRUE (p.ok) << c.what;

        std::vector<std::pair<int, int>> notes;
        for (const auto& note : p.notes)
            notes.emplace_back (note.start, note.end);

        EXPECT_EQ (notes, c.notes) << c.what;
    }
}

TEST (PitchPlanNotes, SplitsAfterFourDeviatingFramesAndToleratesThree)
{
    const auto curve = [] (std::initializer_list<Segment> segments) { return curveOf (segments); };

    struct Case { const char* what; std::vector<double> smoothed; std::vector<std::pair<int, int>> notes; };
    const Case cases[] = {
        { "three deviating frames stay", curve ({ { 10, 0.0 }, { 3, 100.0 }, { 10, 0.0 } }), { { 0, 22 } } },
        { "four deviating frames start a note at the first", curve ({ { 10, 0.0 }, { 4, 100.0 }, { 10, 0.0 } }),
          { { 0, 9 }, { 10, 13 }, { 14, 23 } } },
        { "unvoiced frames do not reset the deviating count", curve ({ { 10, 0.0 }, { 2, 100.0 }, { 2, none }, { 2, 100.0 }, { 10, 0.0 } }),
          { { 0, 11 }, { 12, 15 }, { 16, 25 } } },
        { "a deviation of exactly splitCents joins", curve ({ { 10, 0.0 }, { 6, 80.0 } }), { { 0, 15 } } },
        { "three unvoiced frames close; a lone voiced frame is a note", curve ({ { 5, 0.0 }, { 3, none }, { 1, 0.0 } }), { { 0, 4 }, { 8, 8 } } },
        { "nothing voiced", curve ({ { 5, none } }), {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (talign::pitchplan::findNotes (c.smoothed, 80.0), c.notes) << c.what;
}

//==============================================================================
// Diagnostics

TEST (PitchPlan, PrintsOneLinePerNoteUnderTheDebugVariable)
{
    const auto guide = curveOf ({ { 40, none }, { 100, -700.0 }, { 40, none }, { 100, -600.0 }, { 40, none } });
    auto dub = shifted (guide, 40, 139, 20.0);
    dub = shifted (dub, 180, 279, 100.0);

    ::setenv ("TALIGN_DEBUG", "", 1);
    testing::internal::CaptureStdout();
    const auto p = plan (guide, dub);
    const auto printed = testing::internal::GetCapturedStdout();
    ::unsetenv ("TALIGN_DEBUG");

    // 100 frames, 6 trimmed at each end: 88 measured.
    ASSERT_TRUE (p.ok);
    EXPECT_EQ (printed, "    ノート 0.20〜0.70s：測れた 88、差 20.0（寄せる）\n"
                        "    ノート 0.90〜1.40s：測れた 88、差 nan\n");

    testing::internal::CaptureStdout();
    plan (guide, dub);
    EXPECT_EQ (testing::internal::GetCapturedStdout(), "");
}
