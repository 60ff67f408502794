/*
 * Tests of the pitch tracker and its cleaning steps. Each known-pitch test renders notes with
 * pitchsignals, tracks them with the engine's default pitch parameters, and scores the track with
 * pitchsignals::measure against the same notes, so the rendering and the truth come from one list.
 * Other tests check voicing and the gate on silence, noise and quiet notes, and the octave-folding
 * and short-run cleaning helpers called directly. They also check how refused inputs, empty period
 * ranges and non-finite samples are handled, and where analysis spans are placed.
 */
#include "talign.h"
#include "pitch_track.h"
#include "pitch_signals.h"
#include "EngineSettings.h"
#include "demo_takes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

using pitchsignals::Note;
using pitchsignals::Timbre;

namespace
{

// Labels a case in failure messages; "?" covers a value outside the three enumerators.
const char* timbreName (Timbre timbre)
{
    switch (timbre)
    {
        case Timbre::sine:     return "sine";
        case Timbre::sawtooth: return "sawtooth";
        case Timbre::voice:    return "voice";
    }

    return "?";
}

// Every test goes through these defaults unless it passes its own parameters, so a change to
// corvane::pitchParams moves every threshold checked here.
talign::PitchTrack track (const std::vector<float>& x, double sampleRate, const talign::PitchParams& params = corvane::pitchParams())
{
    return talign::trackPitch (x.data(), static_cast<int64_t> (x.size()), sampleRate, params);
}

// Counts frames with a positive f0; unvoiced frames carry 0, which is also how measure tells them
// apart.
int voicedFrames (const talign::PitchTrack& t)
{
    return static_cast<int> (std::count_if (t.f0Hz.begin(), t.f0Hz.end(), [] (float f) { return f > 0.0f; }));
}

} // namespace

//==============================================================================
// Known pitch

// Every frame 25 ms or more inside a steady note is voiced at the note's pitch; every frame 25 ms
// or more away from it is unvoiced.
TEST (PitchTrack, FollowsSteadyTonesAtEveryRate)
{
    // The tolerance is looser at 16 kHz, where the tracker has fewer samples per period to work
    // with.
    struct Case { Timbre timbre; double sampleRate; double toleranceCents; };
    const Case cases[] = {
        { Timbre::sine, 16000.0, 3.0 },     { Timbre::sine, 44100.0, 2.0 },
        { Timbre::sine, 48000.0, 2.0 },     { Timbre::sine, 96000.0, 2.0 },
        { Timbre::sawtooth, 16000.0, 3.0 }, { Timbre::sawtooth, 44100.0, 2.0 },
        { Timbre::sawtooth, 48000.0, 2.0 }, { Timbre::sawtooth, 96000.0, 2.0 },
        { Timbre::voice, 16000.0, 3.0 },    { Timbre::voice, 44100.0, 2.0 },
        { Timbre::voice, 48000.0, 2.0 },    { Timbre::voice, 96000.0, 2.0 },
    };
    // At 16 kHz a 900 Hz note gets int (0.45 * 16000 / 900) = 8 harmonics from addNote; at 80 Hz a
    // note has 90.
    const double pitchesHz[] = { 80.0, 147.0, 331.0, 620.0, 900.0 };

    for (const auto& c : cases)
    {
        for (const double hz : pitchesHz)
        {
            // With measure's default 25 ms edge, frames from 0.125 to 0.425 s are judged for
            // pitch, and frames before 0.075 s or after 0.475 s must be unvoiced.
            const std::vector<Note> notes { { 0.1, 0.45, hz } };
            // render's default noise level of -200 dB is below its -150 dB cutoff, so no noise is
            // added at all.
            const auto t = track (pitchsignals::render (notes, 0.55, c.sampleRate, c.timbre), c.sampleRate);
            const auto accuracy = pitchsignals::measure (t.f0Hz, t.hopSec, notes);
            // Built once per case and streamed into each expectation so a failure names timbre,
            // pitch and rate.
            const auto where = testing::Message() << timbreName (c.timbre) << " " << hz << " Hz at " << c.sampleRate << " Hz";

            EXPECT_EQ (accuracy.missedFrames, 0) << where;
            EXPECT_EQ (accuracy.falseFrames, 0) << where;
            EXPECT_LE (accuracy.maxCents, c.toleranceCents) << where;
        }
    }
}

TEST (PitchTrack, FollowsAVoicedPhraseWithBreathsAndLevelChanges)
{
    // Notes from 98 to 523 Hz at levels 20 dB apart, with breath noise at -50 dB throughout.
    const std::vector<Note> notes {
        { 0.10, 0.55, 196.0, -10.0 }, { 0.62, 0.90, 220.0, -18.0 }, { 0.90, 1.30, 246.9, -14.0 },
        { 1.50, 1.80, 98.0, -22.0 },  { 1.95, 2.40, 523.3, -8.0 },  { 2.60, 3.00, 392.0, -28.0 },
    };

    for (const double sampleRate : { 16000.0, 44100.0, 48000.0, 96000.0 })
    {
        // The -50 dB noise also fills the gaps between notes, so falseFrames checks that breath
        // noise alone stays unvoiced.
        const auto t = track (pitchsignals::render (notes, 3.1, sampleRate, Timbre::voice, -50.0), sampleRate);
        const auto accuracy = pitchsignals::measure (t.f0Hz, t.hopSec, notes);

        EXPECT_EQ (accuracy.missedFrames, 0) << sampleRate;
        EXPECT_EQ (accuracy.falseFrames, 0) << sampleRate;
        // 22000 separates the 16 kHz run from the three higher rates.
        EXPECT_LE (accuracy.maxCents, sampleRate < 22000.0 ? 3.0 : 2.0) << sampleRate;
    }
}

TEST (PitchTrack, FollowsTheDemoVoice)
{
    // Sung vowels through four formants with breath noise at -42 dB; their attacks and releases
    // are shaped, so the pitch is judged from 50 ms inside the notes, the voicing from 25 ms.
    std::vector<demotakes::VoiceNote> voice;
    // measure reads only the times and pitch of these notes, so the level and the other voice
    // fields need not be repeated here.
    std::vector<Note> truth;
    double t = 0.3;

    for (const double hz : { 82.4, 110.0, 146.8, 196.0, 261.6, 329.6, 440.0, 587.3, 880.0 })
    {
        // Notes above 300 Hz are rendered 6 dB quieter than the lower ones.
        voice.push_back ({ t, t + 0.5, hz, hz > 300.0 ? -18.0 : -12.0, 0.0 });
        truth.push_back ({ t, t + 0.5, hz });
        // Each note is 0.5 s with a 0.4 s gap after it; after the loop t is 0.3 + 9 * 0.9 = 8.4 s,
        // used as the render length, leaving 0.4 s after the last note, which ends at 8.0 s.
        t += 0.9;
    }

    for (const double sampleRate : { 16000.0, 44100.0, 48000.0, 96000.0 })
    {
        demotakes::VoiceOptions options;
        options.sampleRate = sampleRate;
        const auto x = demotakes::renderVoice (voice, t, options);
        const auto tracked = track (x, sampleRate);

        // The same track is measured twice: once with a 25 ms edge for voicing, once with a 50 ms
        // edge so that the shaped attacks and releases are kept out of the pitch error.
        const auto voicing = pitchsignals::measure (tracked.f0Hz, tracked.hopSec, truth, 0.025);
        const auto pitch = pitchsignals::measure (tracked.f0Hz, tracked.hopSec, truth, 0.05);

        EXPECT_EQ (voicing.missedFrames, 0) << sampleRate;
        EXPECT_EQ (voicing.falseFrames, 0) << sampleRate;
        EXPECT_LE (pitch.maxCents, sampleRate < 22000.0 ? 3.0 : 2.0) << sampleRate;
    }
}

TEST (PitchTrack, FollowsVibrato)
{
    // 5.5 Hz, +-50 cents: the window and its place ahead of the frame's centre lag the swing.
    for (const double sampleRate : { 16000.0, 44100.0, 96000.0 })
    {
        for (const double hz : { 110.0, 220.0, 600.0 })
        {
            // measure compares each frame with noteHzAt, which includes the vibrato, so the error
            // is against the instantaneous pitch.
            const std::vector<Note> notes { { 0.1, 1.2, hz, -12.0, 50.0, 5.5 } };
            const auto t = track (pitchsignals::render (notes, 1.3, sampleRate, Timbre::voice), sampleRate);
            const auto accuracy = pitchsignals::measure (t.f0Hz, t.hopSec, notes);

            EXPECT_EQ (accuracy.missedFrames, 0) << hz << " Hz at " << sampleRate;
            EXPECT_LE (accuracy.maxCents, 15.0) << hz << " Hz at " << sampleRate;
        }
    }
}

//==============================================================================
// Voicing

TEST (PitchTrack, SilenceGivesUnvoicedUngatedFrames)
{
    const std::vector<float> silence (44100, 0.0f);
    const auto t = track (silence, 44100.0);

    // Frames lie at 0, 5 ms, ... 1.0 s of the one-second input.
    ASSERT_EQ (t.f0Hz.size(), 201u); // floor(1 / 0.005) + 1
    ASSERT_EQ (t.aperiodicity.size(), 201u);
    EXPECT_EQ (voicedFrames (t), 0);
    // Frames that are not analysed report an aperiodicity of exactly 1.
    EXPECT_TRUE (std::all_of (t.aperiodicity.begin(), t.aperiodicity.end(), [] (float a) { return a == 1.0f; }));
    EXPECT_EQ (t.gatedFrames, 0);
    EXPECT_EQ (t.voicedFraction, 0.0);
    EXPECT_EQ (t.hopSec, 0.005);
    EXPECT_EQ (t.sampleRate, 44100.0);
}

TEST (PitchTrack, NoiseIsUnvoiced)
{
    for (const double sampleRate : { 16000.0, 44100.0, 96000.0 })
    {
        for (const double noiseDb : { -10.0, -40.0 })
        {
            // An empty note list leaves only the noise, generated from seed 9.
            const auto t = track (pitchsignals::render ({}, 1.0, sampleRate, Timbre::voice, noiseDb, 9), sampleRate);

            EXPECT_EQ (voicedFrames (t), 0) << noiseDb << " dB at " << sampleRate;
            // Nearly all of the roughly 200 frames are loud enough to pass the gate, so the zero
            // voiced fraction is a judgement made on them, not a result of gating them out.
            EXPECT_GT (t.gatedFrames, 190) << noiseDb << " dB at " << sampleRate;
            EXPECT_EQ (t.voicedFraction, 0.0);
        }
    }
}

TEST (PitchTrack, QuietFramesAreAnalysedOnlyWithinTheRangeAndCountedOnlyWithin30Db)
{
    // A loud note, then the same note 35 dB down (analysed, voiced, not gated), then 50 dB down
    // (not analysed at all).
    const std::vector<Note> notes { { 0.1, 0.5, 220.0, -6.0 }, { 0.7, 1.1, 220.0, -41.0 }, { 1.3, 1.7, 220.0, -56.0 } };
    const auto t = track (pitchsignals::render (notes, 1.8, 44100.0, Timbre::voice), 44100.0);

    // Counts frames whose indices run from from / hopSec to toSec / hopSec inclusive, each
    // truncated; at a 5 ms hop, 0.75 to 1.05 s gives the 61 frames expected below.
    const auto framesAt = [&] (double fromSec, double toSec, auto predicate)
    {
        int count = 0;
        for (int i = static_cast<int> (fromSec / t.hopSec); i <= static_cast<int> (toSec / t.hopSec); ++i)
            count += predicate (i) ? 1 : 0;
        return count;
    };

    const auto voiced = [&] (int i) { return t.f0Hz[static_cast<size_t> (i)] > 0.0f; };
    // A frame that was never analysed looks like a silent one: aperiodicity 1 and no pitch.
    const auto notAnalysed = [&] (int i) { return t.aperiodicity[static_cast<size_t> (i)] == 1.0f && ! voiced (i); };

    EXPECT_EQ (framesAt (0.75, 1.05, voiced), 61);
    EXPECT_EQ (framesAt (1.35, 1.65, voiced), 0);
    EXPECT_EQ (framesAt (1.35, 1.65, notAnalysed), 61);

    // Only the loud note's frames (and a few at its edges) are gated, so nearly all gated frames
    // are voiced even though the quietest note is not; the voiced frames of the note 35 dB down
    // are not gated and do not count.
    EXPECT_GE (t.gatedFrames, 80);
    // The loud note lasts 0.4 s, or 80 frames at a 5 ms hop; the upper bound leaves room for
    // frames at its edges.
    EXPECT_LE (t.gatedFrames, 90);
    EXPECT_GT (t.voicedFraction, 0.9);
    EXPECT_LE (t.voicedFraction, 1.0);
}

//==============================================================================
// Cleaning

TEST (PitchTrack, FoldsOctaveJumpsOfARealSignalBack)
{
    // Short stretches an octave above and below a steady 220 Hz line read as 220 Hz; a stretch
    // two octaves up is a real jump and stays.
    const std::vector<Note> notes {
        { 0.10, 0.40, 220.0 }, { 0.40, 0.45, 440.0 }, { 0.45, 0.75, 220.0 },
        { 0.75, 0.80, 110.0 }, { 0.80, 1.10, 220.0 }, { 1.10, 1.15, 880.0 }, { 1.15, 1.45, 220.0 },
    };
    const auto t = track (pitchsignals::render (notes, 1.55, 44100.0, Timbre::sawtooth), 44100.0);

    // Reads the frame nearest the given time.
    const auto centsAt = [&] (double sec) { return talign::centsFromHz (t.f0Hz[static_cast<size_t> (std::lround (sec / t.hopSec))]); };
    const double line = talign::centsFromHz (220.0);

    // 0.425 s is the middle of the 50 ms stretch at 440 Hz; 0.775 s is the middle of the stretch
    // at 110 Hz.
    EXPECT_NEAR (centsAt (0.425), line, 2.0);
    EXPECT_NEAR (centsAt (0.775), line, 2.0);
    // The 880 Hz stretch, 2400 cents above the line, must be reported where it is.
    EXPECT_NEAR (centsAt (1.125), line + 2400.0, 2.0);
}

TEST (PitchTrackCleaning, RemovesVoicedRunsShorterThanThreeFrames)
{
    struct Case { std::vector<float> in; std::vector<float> out; };
    // Runs of one or two voiced frames become 0; a run of three stays; a single frame and an empty
    // track are handled too.
    const Case cases[] = {
        { { 0, 100, 0 }, { 0, 0, 0 } },
        { { 100, 100, 0, 100, 100, 100 }, { 0, 0, 0, 100, 100, 100 } },
        { { 0, 100, 101, 102, 0, 5, 6 }, { 0, 100, 101, 102, 0, 0, 0 } },
        { { 100 }, { 0 } },
        { {}, {} },
    };

    for (const auto& c : cases)
    {
        auto f0 = c.in;
        talign::pitchtrack::removeShortVoicedRuns (f0);
        EXPECT_EQ (f0, c.out);
    }
}

TEST (PitchTrackCleaning, FoldsJumpsOf950To1450CentsAgainstTheUpperMedian)
{
    // 200 Hz raised by the given number of cents; negative values lower it.
    const auto upBy = [] (double cents) { return static_cast<float> (200.0 * std::exp2 (cents / 1200.0)); };

    struct Case { const char* what; float middle; float expected; };
    // The rows place the fold band's bounds: 951 and -1449 cents fold, 949 and 1451 do not, and a
    // 700-cent fifth is left alone.
    const Case cases[] = {
        { "an octave up is halved", upBy (1200.0), upBy (1200.0) * 0.5f },
        { "just inside the band above", upBy (951.0), upBy (951.0) * 0.5f },
        { "just outside the band above", upBy (949.0), upBy (949.0) },
        { "too far above", upBy (1451.0), upBy (1451.0) },
        { "an octave down is doubled", upBy (-1200.0), upBy (-1200.0) * 2.0f },
        { "just inside the band below", upBy (-1449.0), upBy (-1449.0) * 2.0f },
        { "a fifth stays", upBy (700.0), upBy (700.0) },
    };

    for (const auto& c : cases)
    {
        // One odd frame in the middle of 25 steady frames; after folding, the other 24 must still
        // read exactly 200 Hz.
        std::vector<float> f0 (25, 200.0f);
        f0[12] = c.middle;
        talign::pitchtrack::foldOctaveJumps (f0);
        EXPECT_FLOAT_EQ (f0[12], c.expected) << c.what;
        f0.erase (f0.begin() + 12);
        EXPECT_EQ (f0, std::vector<float> (24, 200.0f)) << c.what;
    }
}

TEST (PitchTrackCleaning, NeedsFiveVoicedFramesAndJudgesOnTheTrackAsItWas)
{
    // Four voiced frames in reach: nothing changes.
    std::vector<float> sparse (25, 0.0f);
    // Four voiced frames within reach of frame 12, one fewer than folding needs.
    sparse[2] = sparse[3] = sparse[4] = 200.0f;
    sparse[12] = 400.0f;
    auto folded = sparse;
    talign::pitchtrack::foldOctaveJumps (folded);
    EXPECT_EQ (folded, sparse);

    // Three frames an octave up among five: the upper median is 400, so the three stay and
    // the two at 200 are an octave below it and are doubled, all against the unfolded track.
    std::vector<float> f0 { 200.0f, 400.0f, 200.0f, 400.0f, 400.0f };
    talign::pitchtrack::foldOctaveJumps (f0);
    EXPECT_EQ (f0, (std::vector<float> { 400.0f, 400.0f, 400.0f, 400.0f, 400.0f }));
}

//==============================================================================
// Inputs it refuses

TEST (PitchTrack, RejectedInputsGiveATrackWithoutFrames)
{
    const std::vector<float> x (1000, 0.1f);
    const auto params = corvane::pitchParams();

    struct Case { const float* data; int64_t n; double sampleRate; };
    // Null data, a zero or negative sample count, and a zero or negative sample rate each make
    // trackPitch refuse the input.
    const Case cases[] = { { nullptr, 1000, 44100.0 }, { x.data(), 0, 44100.0 }, { x.data(), -5, 44100.0 },
                           { x.data(), 1000, 0.0 }, { x.data(), 1000, -1.0 } };

    for (const auto& c : cases)
    {
        const auto t = talign::trackPitch (c.data, c.n, c.sampleRate, params);
        EXPECT_TRUE (t.f0Hz.empty());
        EXPECT_TRUE (t.aperiodicity.empty());
        // Even a refused input reports the hop taken from the parameters.
        EXPECT_EQ (t.hopSec, params.hopSec);
        EXPECT_EQ (t.gatedFrames, 0);
    }
}

TEST (PitchTrack, AnEmptyPeriodRangeLeavesEveryFrameUnvoiced)
{
    const std::vector<Note> notes { { 0.1, 0.9, 220.0 } };

    for (const double sampleRate : { 16000.0, 44100.0 })
    {
        const auto x = pitchsignals::render (notes, 1.0, sampleRate, Timbre::voice);

        // Two ranges whose minimum lies above their maximum, and one whose maximum is 0.
        for (const auto& [minHz, maxHz] : { std::pair { 1000.0, 70.0 }, std::pair { 300.0, 200.0 }, std::pair { 70.0, 0.0 } })
        {
            auto params = corvane::pitchParams();
            params.minHz = minHz;
            params.maxHz = maxHz;
            const auto t = track (x, sampleRate, params);

            // The frames are still produced over the whole second; only the voicing is empty.
            ASSERT_EQ (t.f0Hz.size(), 201u);
            EXPECT_EQ (voicedFrames (t), 0) << minHz << " .. " << maxHz;
            EXPECT_EQ (t.voicedFraction, 0.0);
        }
    }
}

TEST (PitchTrack, ReadsSamplesWithoutUsablePowerAsSilence)
{
    // A sung phrase; one sample in the middle of a note goes bad.
    const auto notes = pitchsignals::phraseNotes (2.0, 180.0, 320.0);
    auto x = pitchsignals::render (notes, 2.0, 44100.0, Timbre::voice);
    // The first note is at least 0.2 s long, so 2000 samples (about 45 ms) after its start is
    // inside it.
    const auto bad = static_cast<size_t> (notes.front().startSec * 44100.0 + 2000.0);
    // Guards that the chosen sample carried sound, so that zeroing it for the reference is a real
    // change.
    ASSERT_GT (std::abs (x[bad]), 0.01f);

    // The reference track is made with the sample at 0, so each bad value below must be handled
    // exactly as silence.
    x[bad] = 0.0f;
    const auto reference = track (x, 44100.0);
    ASSERT_GT (voicedFrames (reference), 100);

    // Infinities, NaN and finite values so large that squaring them overflows a float.
    const float values[] = { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN(), 1e30f, std::numeric_limits<float>::max(), -2e14f };

    for (const float value : values)
    {
        x[bad] = value;
        const auto t = track (x, 44100.0);
        EXPECT_EQ (t.f0Hz, reference.f0Hz) << value;
        EXPECT_EQ (t.aperiodicity, reference.aperiodicity) << value;
        EXPECT_EQ (t.gatedFrames, reference.gatedFrames) << value;
    }
}

TEST (PitchTrack, SpansAreCentredOnTheFrameTimeWithAHalfSampleForOddLengths)
{
    // lround (i * hopSec * rate - span / 2) with a real division; halves round away from zero.
    struct Case { int frame; double rate; double span; int64_t start; };
    const Case cases[] = {
        { 0, 11025.0, 435.0, -218 },   // -217.5
        { 4, 11025.0, 435.0, 3 },      // 220.5 - 217.5
        { 3, 11025.0, 435.0, -52 },    // -52.125
        { 0, 12000.0, 473.0, -237 },   // -236.5
        { 5, 12000.0, 473.0, 64 },     // 300 - 236.5 = 63.5
        { 0, 12000.0, 472.0, -236 },
        { 1, 55125.0, 2175.0, -812 },  // the full-rate span of a five-fold decimation: 275.625 - 1087.5
    };

    // All cases use the 5 ms hop, so frame i lies at i * 0.005 * rate samples before the half span
    // is taken off.
    for (const auto& c : cases)
        EXPECT_EQ (talign::pitchtrack::spanStart (c.frame, 0.005, c.rate, c.span), c.start)
            << "frame " << c.frame << " at " << c.rate << " Hz, span " << c.span;
}
