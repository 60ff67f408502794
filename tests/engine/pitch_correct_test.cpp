#include "talign.h"
#include "pitch_correct.h"
#include "pitch_signals.h"
#include "EngineSettings.h"

#include <gtest/gtest.h>

namespace
{

constexpr double sampleRate = 44100.0;
constexpr double hopSec = 0.005;
constexpr double samplesPerFrame = hopSec * sampleRate;
constexpr float unvoiced = std::numeric_limits<float>::quiet_NaN();

int frameOf (double sec)
{
    return static_cast<int> (std::lround (sec / hopSec));
}

// A plan as the pitch plan would make it for a double of n samples: the double's pitch where
// the notes are, no correction yet.
talign::PitchPlan planFor (const std::vector<pitchsignals::Note>& notes, size_t n)
{
    talign::PitchPlan plan;
    plan.ok = true;
    plan.hopSec = hopSec;

    const auto frames = static_cast<size_t> (std::floor (static_cast<double> (n) / sampleRate / hopSec)) + 1;
    plan.correction.assign (frames, 0.0f);
    plan.dubCents.assign (frames, unvoiced);
    plan.guideCents.assign (frames, unvoiced);

    for (size_t i = 0; i < frames; ++i)
    {
        const double hz = pitchsignals::truthHz (notes, static_cast<double> (i) * hopSec);
        if (hz > 0.0)
            plan.dubCents[i] = static_cast<float> (talign::centsFromHz (hz));
    }

    return plan;
}

void setCorrection (talign::PitchPlan& plan, int fromFrame, int toFrame, float cents)
{
    for (int i = fromFrame; i <= toFrame; ++i)
        plan.correction[static_cast<size_t> (i)] = cents;
}

// Median pitch of a signal over a stretch, cents.
double medianCentsOver (const std::vector<float>& x, double fromSec, double toSec)
{
    const auto track = talign::trackPitch (x.data(), static_cast<int64_t> (x.size()), sampleRate, corvane::pitchParams());
    std::vector<double> cents;

    for (int i = frameOf (fromSec); i <= frameOf (toSec); ++i)
        if (track.f0Hz[static_cast<size_t> (i)] > 0.0f)
            cents.push_back (talign::centsFromHz (track.f0Hz[static_cast<size_t> (i)]));

    EXPECT_GT (cents.size(), 0.8 * (frameOf (toSec) - frameOf (fromSec)));
    return talign::percentile (cents, 0.5);
}

// A steady sung note in stereo (the right channel quieter), 0.1 .. 1.1 s of 1.2 s.
class PitchCorrectionOfASteadyNote : public testing::Test
{
protected:
    const std::vector<pitchsignals::Note> notes { { 0.1, 1.1, 220.0, -12.0 } };
    const std::vector<float> left = pitchsignals::render (notes, 1.2, sampleRate, pitchsignals::Timbre::voice);
    const talign::Channels input { left, scaled (left, 0.5f) };
    talign::PitchPlan plan = planFor (notes, left.size());

    static std::vector<float> scaled (std::vector<float> x, float gain)
    {
        for (auto& v : x)
            v *= gain;
        return x;
    }
};

} // namespace

//==============================================================================
// Known pitch shifts

TEST_F (PitchCorrectionOfASteadyNote, MovesThePitchByTheCorrectionTimesTheAmount)
{
    struct Case { float correctionCents; double amount; double expectedCents; };
    const Case cases[] = {
        { 100.0f, 1.0, 100.0 }, { 100.0f, 0.5, 50.0 }, { -100.0f, 1.0, -100.0 },
        { 30.0f, 1.0, 30.0 },   { -60.0f, 0.25, -15.0 },
    };
    const double before = talign::centsFromHz (220.0);

    for (const auto& c : cases)
    {
        setCorrection (plan, frameOf (0.3), frameOf (0.9), c.correctionCents);
        const auto out = talign::applyPitchCorrection (input, sampleRate, plan, c.amount);

        ASSERT_EQ (out.size(), 2u);
        ASSERT_EQ (out[0].size(), left.size());
        ASSERT_EQ (out[1].size(), left.size());
        EXPECT_NEAR (medianCentsOver (out[0], 0.4, 0.8) - before, c.expectedCents, 2.0) << c.correctionCents << " x " << c.amount;
        EXPECT_NEAR (medianCentsOver (out[1], 0.4, 0.8) - before, c.expectedCents, 2.0) << c.correctionCents << " x " << c.amount;
    }
}

TEST_F (PitchCorrectionOfASteadyNote, KeepsTheLevelOfACorrectedNote)
{
    setCorrection (plan, frameOf (0.3), frameOf (0.9), 100.0f);
    const auto out = talign::applyPitchCorrection (input, sampleRate, plan, 1.0);

    const auto rmsOver = [] (const std::vector<float>& x, double fromSec, double toSec)
    {
        double sum = 0.0;
        const auto from = static_cast<size_t> (fromSec * sampleRate), to = static_cast<size_t> (toSec * sampleRate);
        for (size_t i = from; i < to; ++i)
            sum += static_cast<double> (x[i]) * x[i];
        return std::sqrt (sum / static_cast<double> (to - from));
    };

    EXPECT_NEAR (20.0 * std::log10 (rmsOver (out[0], 0.4, 0.8) / rmsOver (left, 0.4, 0.8)), 0.0, 1.0);
}

//==============================================================================
// Where it changes the signal

TEST (PitchCorrection, LeavesEverythingOutsideTheRegionsOfNeedBitIdentical)
{
    // Two notes separated by silence; only the first needs a correction.
    const std::vector<pitchsignals::Note> notes { { 0.1, 0.5, 196.0 }, { 0.7, 1.1, 262.0 } };
    const auto x = pitchsignals::render (notes, 1.2, sampleRate, pitchsignals::Timbre::voice, -70.0);
    auto plan = planFor (notes, x.size());
    setCorrection (plan, frameOf (0.2), frameOf (0.4), 40.0f);

    const auto out = talign::applyPitchCorrection ({ x }, sampleRate, plan, 1.0);
    ASSERT_EQ (out.size(), 1u);
    ASSERT_EQ (out[0].size(), x.size());

    // The first note's voiced frames, 5 frames more on each side and the softened edge frame.
    const auto firstTouched = static_cast<size_t> ((frameOf (0.1) - 6) * samplesPerFrame);
    const auto lastTouched = static_cast<size_t> ((frameOf (0.5) + 5) * samplesPerFrame);
    size_t changed = 0;

    for (size_t i = 0; i < x.size(); ++i)
    {
        if (i <= firstTouched || i > lastTouched + static_cast<size_t> (samplesPerFrame))
            ASSERT_EQ (out[0][i], x[i]) << i;
        else
            changed += out[0][i] != x[i] ? 1 : 0;
    }

    EXPECT_GT (changed, static_cast<size_t> (0.3 * sampleRate));
}

TEST (PitchCorrection, TreatsEveryChannelAlike)
{
    // The marks follow the sum of the channels; the similarity score does not depend on its
    // scale, so two equal channels give exactly what one gives. 3 s: several blocks of the sum.
    const std::vector<pitchsignals::Note> notes { { 0.1, 1.0, 196.0 }, { 1.1, 1.9, 233.1 }, { 2.0, 2.9, 174.6, -20.0 } };
    const auto x = pitchsignals::render (notes, 3.0, sampleRate, pitchsignals::Timbre::voice, -60.0);
    auto plan = planFor (notes, x.size());
    setCorrection (plan, frameOf (0.2), frameOf (2.8), 35.0f);

    const auto mono = talign::applyPitchCorrection ({ x }, sampleRate, plan, 0.8);
    const auto stereo = talign::applyPitchCorrection ({ x, x }, sampleRate, plan, 0.8);

    ASSERT_EQ (stereo.size(), 2u);
    EXPECT_EQ (stereo[0], mono[0]);
    EXPECT_EQ (stereo[1], mono[0]);
    EXPECT_NE (mono[0], x);
}

TEST (PitchCorrection, JoinsRegionsAcrossTwoUnvoicedFramesButNotThree)
{
    const std::vector<pitchsignals::Note> notes { { 0.05, 1.15, 220.0 } };
    const auto x = pitchsignals::render (notes, 1.2, sampleRate, pitchsignals::Timbre::voice);

    for (const int gapFrames : { 2, 3 })
    {
        // Past the gap the correction is too small to be needed, yet moves the grains enough
        // to change every sample it is mixed into.
        auto plan = planFor (notes, x.size());
        setCorrection (plan, frameOf (0.2), frameOf (0.4), 50.0f);
        setCorrection (plan, frameOf (0.6), static_cast<int> (plan.correction.size()) - 1, 0.4f);
        for (int i = 0; i < gapFrames; ++i)
            plan.dubCents[static_cast<size_t> (frameOf (0.6) + i)] = unvoiced;

        const auto out = talign::applyPitchCorrection ({ x }, sampleRate, plan, 1.0);

        // Past the gap, more than 6 frames on, the double is left alone only when the gap split it.
        const auto from = static_cast<size_t> ((frameOf (0.6) + gapFrames + 6) * samplesPerFrame);
        bool identical = true;
        for (size_t i = from; i < x.size(); ++i)
            identical = identical && out[0][i] == x[i];

        EXPECT_EQ (identical, gapFrames == 3) << gapFrames << " unvoiced frames";
    }
}

TEST (PitchCorrection, ReturnsTheInputWhenThereIsNothingToDo)
{
    const std::vector<pitchsignals::Note> notes { { 0.1, 0.5, 220.0 } };
    const auto x = pitchsignals::render (notes, 0.6, sampleRate, pitchsignals::Timbre::voice);
    const talign::Channels input { x, x };

    auto plan = planFor (notes, x.size());
    setCorrection (plan, 20, 80, 40.0f);
    auto failed = plan;
    failed.ok = false;
    auto tiny = plan;
    setCorrection (tiny, 20, 80, 0.49f);
    auto halfAtHalf = plan;
    setCorrection (halfAtHalf, 20, 80, 0.99f);
    auto noHop = plan;
    noHop.hopSec = 0.0;

    struct Case { const char* what; const talign::PitchPlan& plan; double amount; double rate; };
    const Case cases[] = {
        { "amount 0", plan, 0.0, sampleRate },
        { "negative amount", plan, -1.0, sampleRate },
        { "failed plan", failed, 1.0, sampleRate },
        { "corrections below half a cent", tiny, 1.0, sampleRate },
        { "corrections below half a cent after the amount", halfAtHalf, 0.5, sampleRate },
        { "no sample rate", plan, 1.0, 0.0 },
        { "frames of no length", noHop, 1.0, sampleRate },
    };

    for (const auto& c : cases)
        EXPECT_EQ (talign::applyPitchCorrection (input, c.rate, c.plan, c.amount), input) << c.what;

    EXPECT_TRUE (talign::applyPitchCorrection ({}, sampleRate, plan, 1.0).empty());
    EXPECT_EQ (talign::applyPitchCorrection ({ {}, x }, sampleRate, plan, 1.0), (talign::Channels { {}, x }));
}

TEST (PitchCorrection, HalfACentIsEnough)
{
    const std::vector<pitchsignals::Note> notes { { 0.1, 0.5, 220.0 } };
    const auto x = pitchsignals::render (notes, 0.6, sampleRate, pitchsignals::Timbre::voice);

    for (const auto& [cents, amount] : { std::pair { 0.5f, 1.0 }, std::pair { 1.0f, 0.5 }, std::pair { -0.5f, 1.0 } })
    {
        auto plan = planFor (notes, x.size());
        setCorrection (plan, 40, 60, cents);
        EXPECT_NE (talign::applyPitchCorrection ({ x }, sampleRate, plan, amount)[0], x) << cents << " x " << amount;
    }
}

TEST (PitchCorrection, FadesToSilenceWhereNoGrainLands)
{
    // A correction so far down that after the first grain the next one lies beyond the end.
    const std::vector<pitchsignals::Note> notes { { 0.1, 0.9, 220.0 } };
    const auto x = pitchsignals::render (notes, 1.0, sampleRate, pitchsignals::Timbre::voice);
    auto plan = planFor (notes, x.size());
    setCorrection (plan, 0, static_cast<int> (plan.correction.size()) - 1, -200000.0f);

    const auto out = talign::applyPitchCorrection ({ x }, sampleRate, plan, 1.0);

    for (size_t i = static_cast<size_t> (0.3 * sampleRate); i < static_cast<size_t> (0.8 * sampleRate); ++i)
        ASSERT_EQ (out[0][i], 0.0f) << i;
}

//==============================================================================
// Hand-made plans

TEST (PitchCorrection, EndsOnAbsurdPlans)
{
    // Periods under 1.25 samples, steps that would shrink to nothing, pitches of 0 Hz or
    // infinitely high, corrections that are not numbers, curves of unequal length: every call
    // ends and keeps the shape of its input.
    const std::vector<pitchsignals::Note> notes { { 0.05, 0.25, 220.0 } };
    const auto x = pitchsignals::render (notes, 0.3, sampleRate, pitchsignals::Timbre::voice);
    const auto base = planFor (notes, x.size());
    const auto frames = static_cast<int> (base.correction.size());

    struct Case { const char* what; float dubCents; float correction; size_t dubFrames; };
    const Case cases[] = {
        { "a period of 1.1 samples", 7980.0f, 100.0f, 0 },
        { "a period of 0.5 samples", 9600.0f, 100.0f, 0 },
        { "a step of less than a sample", -500.0f, 1.0e6f, 0 },
        { "a pitch of 0 Hz", -1.0e9f, 100.0f, 0 },
        { "an infinite pitch", std::numeric_limits<float>::infinity(), 100.0f, 0 },
        { "a pitch of a few Hz", -5000.0f, 100.0f, 0 },
        { "corrections that are not numbers", -500.0f, unvoiced, 0 },
        { "a short pitch curve", -500.0f, 100.0f, 7 },
        { "no pitch curve", -500.0f, 100.0f, 1 },
    };

    for (const auto& c : cases)
    {
        auto plan = base;
        std::fill (plan.dubCents.begin(), plan.dubCents.end(), c.dubCents);
        setCorrection (plan, 0, frames - 1, c.correction);
        plan.correction[static_cast<size_t> (frames / 2)] = 80.0f;

        if (c.dubFrames > 0)
            plan.dubCents.resize (c.dubFrames - 1);

        const auto out = talign::applyPitchCorrection ({ x, std::vector<float> (x.size() / 2, 0.1f) }, sampleRate, plan, 1.0);

        ASSERT_EQ (out.size(), 2u) << c.what;
        ASSERT_EQ (out[0].size(), x.size()) << c.what;
        ASSERT_EQ (out[1].size(), x.size() / 2) << c.what;
        EXPECT_TRUE (std::all_of (out[0].begin(), out[0].end(), [] (float v) { return std::isfinite (v); })) << c.what;
    }
}

TEST (PitchCorrection, MixesFromFiveFramesBeforeToFiveAfterEachRegionOfNeed)
{
    // 60 frames; the double is voiced over 20 .. 29 and 45 .. 49, a correction is needed at 24.
    std::vector<float> dubCents (60, unvoiced);
    std::fill (dubCents.begin() + 20, dubCents.begin() + 30, -500.0f);
    std::fill (dubCents.begin() + 45, dubCents.begin() + 50, -500.0f);
    std::vector<float> correction (60, 0.0f);
    correction[24] = 10.0f;

    const auto mix = talign::pitchcorrect::mixCurve (correction, dubCents, 1.0);
    ASSERT_EQ (mix.size(), 60u);

    // 1 over 15 .. 34, softened to 2/3 at both ends; the second region needs nothing.
    for (int k = 0; k < 60; ++k)
    {
        const double expected = k < 15 || k > 34 ? 0.0 : (k == 15 || k == 34 ? 2.0 / 3.0 : 1.0);
        EXPECT_NEAR (mix[static_cast<size_t> (k)], expected, 1e-12) << "frame " << k;
    }

    // Near the ends the margin is clipped, and an end frame takes the mean of itself and its one neighbour.
    std::vector<float> early (60, unvoiced);
    std::fill (early.begin() + 3, early.begin() + 10, -500.0f);
    std::vector<float> earlyNeed (60, 0.0f);
    earlyNeed[5] = 10.0f;
    const auto clipped = talign::pitchcorrect::mixCurve (earlyNeed, early, 1.0);
    EXPECT_EQ (clipped[0], 1.0);
    EXPECT_NEAR (clipped[14], 2.0 / 3.0, 1e-12);
    EXPECT_EQ (clipped[15], 0.0);
}

//==============================================================================
// Pitch marks

namespace
{

// A dark vowel (three harmonics) in period doubling, as in vocal fry: a subharmonic an octave
// below the sung pitch, louder than the fundamental, so that the waveform repeats only every two
// periods. Sung from 0.1 s, where it starts at once, to 1.1 s, where it fades out over 20 ms.
std::vector<float> periodDoubledVowel (double hz, double subharmonicGain)
{
    std::vector<float> x (static_cast<size_t> (1.2 * sampleRate), 0.0f);

    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / sampleRate;
        const double fade = t < 0.1 ? 0.0 : std::clamp ((1.1 - t) / 0.02, 0.0, 1.0);
        double sum = subharmonicGain * std::sin (std::numbers::pi * hz * t + 0.3);

        for (int k = 1; k <= 3; ++k)
            sum += std::sin (2.0 * std::numbers::pi * k * hz * t) / k;

        x[i] = static_cast<float> (0.1 * fade * sum);
    }

    return x;
}

} // namespace

TEST (PitchMarks, StayOnePeriodApartInAPeriodDoubledVoice)
{
    // The best match near one period on lies a fifth of a period off when the subharmonic is
    // strong: the pull toward the expected period keeps the marks one period apart, so that the
    // grains are laid down in phase.
    for (const double hz : { 110.0, 147.0, 196.0, 220.0, 330.0 })
    {
        const std::vector<pitchsignals::Note> notes { { 0.1, 1.1, hz, -12.0 } };
        const auto marks = talign::pitchcorrect::pitchMarks ({ periodDoubledVowel (hz, 1.5) }, sampleRate,
                                                            planFor (notes, static_cast<size_t> (1.2 * sampleRate)));
        const double period = sampleRate / hz;
        int voicedSteps = 0;

        for (size_t q = 1; q < marks.size(); ++q)
        {
            if (! marks[q - 1].voiced || ! marks[q].voiced || marks[q - 1].position < 0.2 * sampleRate || marks[q].position > 1.0 * sampleRate)
                continue;

            ++voicedSteps;
            EXPECT_NEAR (static_cast<double> (marks[q].position - marks[q - 1].position), period, 0.02 * period)
                << hz << " Hz, mark at " << marks[q].position;
        }

        EXPECT_GT (voicedSteps, 0.75 * hz) << hz << " Hz";
    }
}
