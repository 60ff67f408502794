// The library stretcher driven the way the engine drives it: chunks of 64 output samples, the
// input count of each chunk read off a source-position curve, latencies compensated as the
// engine does. Pitch is measured on the output; timing by the onsets of sung notes.
#include "dsp/Stretcher.h"

#include "demo_takes.h"
#include "measure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int chunk = 64;

using SourcePosition = std::function<double (double outputSample)>; // s(t), in samples

struct Render
{
    std::vector<std::vector<float>> channels;
    bool everyChunkFilled = true; // every process() call wrote all the samples asked for
    int zeroInputCalls = 0;
};

// The engine's mode-1 loop: padded input, priming seek, exact chunks, latency compensation.
Render renderLikeEngine (const std::vector<std::vector<float>>& input, const SourcePosition& s, int64_t numSamples, float semitones = 0.0f)
{
    const int channels = (int) input.size();
    const auto n = (int64_t) input[0].size();
    const int block = (int) std::lround (0.08 * rate);

    tplatform::Stretcher stretcher (12345);
    stretcher.configure (channels, block, (int) std::lround (0.02 * rate), false);
    if (semitones != 0.0f)
        stretcher.setTransposeFactor (std::pow (2.0f, semitones / 12.0f));
    const int64_t li = stretcher.inputLatency(), lo = stretcher.outputLatency();

    const int64_t lead = std::max<int64_t> (0, (int64_t) std::ceil (-s (0))) + li + 16;
    const int64_t tailEnd = numSamples + lo + 8 * chunk;
    const int64_t length = lead + li + block + std::max<int64_t> (n, (int64_t) std::ceil (s ((double) tailEnd))) + 1024;
    std::vector<std::vector<float>> padded ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
    for (int c = 0; c < channels; ++c)
        std::copy (input[(size_t) c].begin(), input[(size_t) c].end(), padded[(size_t) c].begin() + lead);

    stretcher.reset();
    int64_t r = std::llround (s (0) + (double) (lead + li));
    std::vector<const float*> in ((size_t) channels);
    for (int c = 0; c < channels; ++c)
        in[(size_t) c] = padded[(size_t) c].data();
    stretcher.seek (in.data(), (int) r, 1.0);

    Render result;
    result.channels.assign ((size_t) channels, std::vector<float> ((size_t) numSamples, 0.0f));
    std::vector<std::vector<float>> scratch ((size_t) channels, std::vector<float> (chunk));
    std::vector<float*> out ((size_t) channels);
    const int64_t total = numSamples + lo;
    for (int64_t o = 0; o < total;)
    {
        const int64_t len = std::min<int64_t> (chunk, total - o), e = o + len;
        const int64_t q = std::max<int64_t> (0, std::min<int64_t> (length, std::llround (s ((double) e) + (double) (lead + li))) - r);
        for (int c = 0; c < channels; ++c)
        {
            in[(size_t) c] = padded[(size_t) c].data() + r;
            std::fill (scratch[(size_t) c].begin(), scratch[(size_t) c].end(), std::numeric_limits<float>::quiet_NaN());
            out[(size_t) c] = scratch[(size_t) c].data();
        }
        stretcher.process (in.data(), (int) q, out.data(), (int) len);
        result.zeroInputCalls += q == 0 ? 1 : 0;
        for (int c = 0; c < channels; ++c)
        {
            for (int64_t l = 0; l < len; ++l)
            {
                const float v = scratch[(size_t) c][(size_t) l];
                result.everyChunkFilled = result.everyChunkFilled && std::isfinite (v);
                const int64_t t = o + l - lo;
                if (t >= 0 && t < numSamples)
                    result.channels[(size_t) c][(size_t) t] = v;
            }
        }
        r += q;
        o = e;
    }
    return result;
}

// Piecewise-constant rates (source samples per output sample), one per segment of segmentSec.
SourcePosition piecewiseRates (std::vector<double> rates, double segmentSec)
{
    const double segment = segmentSec * rate;
    return [rates, segment] (double t)
    {
        if (t <= 0.0)
            return t;
        double x = 0.0;
        size_t i = 0;
        while (t > segment)
        {
            x += segment * rates[i % rates.size()];
            t -= segment;
            ++i;
        }
        return x + t * rates[i % rates.size()];
    };
}

// The output time at which the curve reaches a source time (the curve rises).
double outputSecFor (const SourcePosition& s, double sourceSec, double endSample)
{
    double lo = 0.0, hi = endSample;
    for (int i = 0; i < 60; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (s (mid) < sourceSec * rate ? lo : hi) = mid;
    }
    return lo / rate;
}

std::vector<float> steadyNote (double hz, double seconds)
{
    demotakes::VoiceOptions voice;
    voice.sampleRate = rate;
    return demotakes::renderVoice ({ { 0.1, seconds - 0.1, hz, -14.0, 0.0 } }, seconds, voice);
}

const std::vector<float>& sungPhrases()
{
    static const auto takes = []
    {
        demotakes::DemoOptions options;
        options.durationSec = 9.0;
        return demotakes::makeDemoTakes (options);
    }();
    return takes.guide;
}

// Onsets of the output against the input's onsets carried through the curve, in seconds.
std::vector<double> onsetErrors (const std::vector<float>& input, const std::vector<float>& output, const SourcePosition& s)
{
    std::vector<double> expected;
    for (const double sec : testsupport::detectOnsetsSec (input.data(), input.size(), rate))
    {
        const double t = outputSecFor (s, sec, (double) output.size());
        const bool played = std::abs (s (t * rate) - sec * rate) < 0.001 * rate; // not cut out
        if (played && t > 0.1 && t < (double) output.size() / rate - 0.1)
            expected.push_back (t);
    }
    return testsupport::onsetErrorsSec (testsupport::detectOnsetsSec (output.data(), output.size(), rate), expected, 0.05);
}

void expectAligned (const std::vector<double>& errors, double toleranceSec)
{
    ASSERT_GE (errors.size(), 8u);
    double worst = 0.0;
    for (size_t i = 0; i < errors.size(); ++i)
    {
        ASSERT_FALSE (std::isnan (errors[i])) << "no output onset near expected onset " << i;
        EXPECT_NEAR (errors[i], 0.0, toleranceSec) << "onset " << i << " of " << errors.size();
        worst = std::max (worst, std::abs (errors[i]));
    }
    testing::Test::RecordProperty ("worstOnsetErrorMs", (int) std::lround (worst * 1000.0));
}
} // namespace

class ConstantRatio : public testing::TestWithParam<double>
{
};

TEST_P (ConstantRatio, GivesTheRequestedLengthAndKeepsThePitch)
{
    const double sourceRate = GetParam();
    const auto input = steadyNote (196.0, 2.0);
    const auto numSamples = (int64_t) std::lround ((double) input.size() / sourceRate);
    const auto s = [sourceRate] (double t) { return sourceRate * t; };

    const auto render = renderLikeEngine ({ input }, s, numSamples);
    EXPECT_TRUE (render.everyChunkFilled);
    ASSERT_EQ ((int64_t) render.channels[0].size(), numSamples);

    const double outSec = (double) numSamples / rate;
    const double hz = testsupport::pitchInSec (render.channels[0], rate, 0.35 * outSec, 0.65 * outSec);
    EXPECT_NEAR (testsupport::centsBetween (hz, 196.0), 0.0, 3.0) << "measured " << hz << " Hz";
    RecordProperty ("pitchErrorMilliCents", (int) std::lround (1000.0 * testsupport::centsBetween (hz, 196.0)));
}

INSTANTIATE_TEST_SUITE_P (Rates, ConstantRatio, testing::Values (0.5, 0.7, 1.0, 1.4, 2.0));

class Transposition : public testing::TestWithParam<int>
{
};

TEST_P (Transposition, ShiftsThePitchBySemitones)
{
    const int semitones = GetParam();
    const auto input = steadyNote (220.0, 2.0);
    const auto numSamples = (int64_t) input.size();
    const auto render = renderLikeEngine ({ input }, [] (double t) { return t; }, numSamples, (float) semitones);
    EXPECT_TRUE (render.everyChunkFilled);

    const double hz = testsupport::pitchInSec (render.channels[0], rate, 0.6, 1.4);
    const double errorCents = testsupport::centsBetween (hz, 220.0) - 100.0 * semitones;
    EXPECT_NEAR (errorCents, 0.0, 5.0) << "measured " << hz << " Hz";
    RecordProperty ("pitchErrorMilliCents", (int) std::lround (1000.0 * errorCents));
}

INSTANTIATE_TEST_SUITE_P (Semitones, Transposition, testing::Values (-7, -3, 2, 5, 12));

TEST (StretcherTiming, SungPhrasesStayAlignedThroughChangingRates)
{
    const auto& input = sungPhrases();
    const auto s = piecewiseRates ({ 1.0, 0.7, 1.4, 0.85, 1.2, 0.75 }, 1.3);
    const auto numSamples = (int64_t) (input.size() * 0.95);
    const auto render = renderLikeEngine ({ input }, s, numSamples);
    EXPECT_TRUE (render.everyChunkFilled);
    expectAligned (onsetErrors (input, render.channels[0], s), 0.005);
}

TEST (StretcherTiming, TransposedPhrasesStayAligned)
{
    // Transposing moves Rubber Band's resampling to one side or the other of its stretch, and
    // with it the latencies reported.
    const auto& input = sungPhrases();
    const auto s = piecewiseRates ({ 0.8, 1.25 }, 1.1);
    for (const float semitones : { -7.0f, 5.0f })
    {
        SCOPED_TRACE (semitones);
        const auto render = renderLikeEngine ({ input }, s, (int64_t) (7.0 * rate), semitones);
        expectAligned (onsetErrors (input, render.channels[0], s), 0.005);
    }
}

TEST (StretcherTiming, ConstantRatesAreAlignedToo)
{
    const auto& input = sungPhrases();
    for (const double sourceRate : { 0.7, 1.4 })
    {
        SCOPED_TRACE (sourceRate);
        const auto s = [sourceRate] (double t) { return sourceRate * t; };
        const auto numSamples = (int64_t) ((double) input.size() / sourceRate) - 4410;
        const auto render = renderLikeEngine ({ input }, s, numSamples);
        expectAligned (onsetErrors (input, render.channels[0], s), 0.005);
    }
}

TEST (StretcherTiming, HoldsWithoutInputAndJumpsKeepTheTimeline)
{
    // The curve stands still for 0.1 s inside a note (calls without input, longer than the
    // stretcher holds in store, so its output runs dry and must realign), later jumps 0.6 s
    // forward from inside a note into a pause (a cut), and plays on at rate 1: onsets after both
    // must land where the curve puts them.
    const auto& input = sungPhrases();
    const double holdAt = 2.5 * rate, holdFor = 0.1 * rate, jumpAt = 5.34 * rate, jumpBy = 0.6 * rate;
    const SourcePosition s = [=] (double t)
    {
        double x = t <= holdAt ? t : std::max (holdAt, t - holdFor);
        if (t > jumpAt)
            x += jumpBy;
        return x;
    };
    const auto numSamples = (int64_t) input.size() - (int64_t) jumpBy - 4410;
    const auto render = renderLikeEngine ({ input }, s, numSamples);
    EXPECT_TRUE (render.everyChunkFilled);
    EXPECT_GT (render.zeroInputCalls, 20);
    expectAligned (onsetErrors (input, render.channels[0], s), 0.005);
}

TEST (StretcherTiming, AHoldKeepsSounding)
{
    // The curve stands still for 0.2 s in the middle of a held note: a hold is the note frozen,
    // at its pitch and about its level, not the stretcher's buffer running dry into silence.
    const auto input = steadyNote (196.0, 2.0);
    const double holdAt = 1.0 * rate, holdFor = 0.2 * rate;
    const SourcePosition s = [=] (double t) { return t <= holdAt ? t : std::max (holdAt, t - holdFor); };
    const auto numSamples = (int64_t) (1.6 * rate);
    const auto render = renderLikeEngine ({ input }, s, numSamples);
    EXPECT_TRUE (render.everyChunkFilled);

    // Every 10 ms around and through the hold against the level of the note before it.
    const auto& out = render.channels[0];
    const auto block = (size_t) (0.01 * rate);
    const double levelBefore = testsupport::rmsDb (out.data() + (size_t) (holdAt - 0.3 * rate), (size_t) (0.2 * rate));
    double quietest = 0.0;
    for (auto t = (size_t) (holdAt - 0.1 * rate); t + block <= (size_t) (holdAt + holdFor + 0.1 * rate); t += block)
        quietest = std::min (quietest, testsupport::rmsDb (out.data() + t, block) - levelBefore);
    EXPECT_GT (quietest, -6.0);
    const double hz = testsupport::pitchInSec (out, rate, (holdAt + 0.05 * rate) / rate, (holdAt + holdFor) / rate);
    EXPECT_NEAR (testsupport::centsBetween (hz, 196.0), 0.0, 10.0) << "measured " << hz << " Hz";
    RecordProperty ("quietestHeldMilliDb", (int) std::lround (1000.0 * quietest));
}

TEST (StretcherTiming, StereoChannelsStayTogether)
{
    const auto& mono = sungPhrases();
    std::vector<float> quieter (mono.size());
    for (size_t i = 0; i < mono.size(); ++i)
        quieter[i] = 0.5f * mono[i];
    const auto s = piecewiseRates ({ 0.8, 1.25 }, 1.0);
    const auto render = renderLikeEngine ({ mono, quieter }, s, (int64_t) (6.5 * rate));

    const auto left = onsetErrors (mono, render.channels[0], s);
    const auto right = onsetErrors (quieter, render.channels[1], s);
    expectAligned (left, 0.005);
    expectAligned (right, 0.005);
    const double levelDifference = testsupport::rmsDb (render.channels[1].data(), render.channels[1].size())
                                   - testsupport::rmsDb (render.channels[0].data(), render.channels[0].size());
    EXPECT_NEAR (levelDifference, -6.02, 0.5);
}

TEST (StretcherTiming, DirectCallsWithoutInputEmitExactlyWhatIsAsked)
{
    tplatform::Stretcher stretcher (1);
    stretcher.configure (1, 3528, 882, false);
    stretcher.reset();
    const auto input = steadyNote (300.0, 1.0);
    std::vector<float> out (chunk);
    const float* in = input.data();
    float* o = out.data();
    size_t read = 0;
    // Alternating calls of 0 and 128 input samples: rate 1 on average.
    for (int call = 0; call < 400; ++call)
    {
        const int q = call % 2 == 0 ? 0 : 128;
        std::fill (out.begin(), out.end(), std::numeric_limits<float>::quiet_NaN());
        in = input.data() + read;
        stretcher.process (&in, q, &o, chunk);
        read += (size_t) q;
        for (const float v : out)
            ASSERT_TRUE (std::isfinite (v)) << "call " << call;
    }
    EXPECT_EQ (read, 200u * 128u);
}

TEST (StretcherState, ExtremeTranspositionsStayQuiet)
{
    // Factors far outside what the library handles well make it complain; the complaints must
    // not reach the host's standard error.
    const auto input = steadyNote (220.0, 0.5);
    for (const float semitones : { -2000.0f, -60.0f, 120.0f, 2000.0f })
    {
        SCOPED_TRACE (semitones);
        testing::internal::CaptureStderr();
        const auto render = renderLikeEngine ({ input }, [] (double t) { return t; }, (int64_t) input.size(), semitones);
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE (render.everyChunkFilled);
    }
}

TEST (StretcherState, ASeekPrimesWithWhatTheLibraryNeeds)
{
    // Priming with a long history gives the same output as priming with its last part: what
    // came before the stretcher's own window cannot be heard, so it is not run through.
    const auto input = steadyNote (300.0, 3.0);
    const int history = (int) (2.0 * rate);
    auto renderAfter = [&] (int primed)
    {
        tplatform::Stretcher stretcher (12345);
        stretcher.configure (1, 3528, 882, false);
        stretcher.reset();
        const float* from = input.data() + history - primed;
        stretcher.seek (&from, primed, 1.0);
        std::vector<float> out ((size_t) (chunk * 320));
        const float* in = input.data() + history;
        for (size_t o = 0; o < out.size(); o += chunk)
        {
            float* to = out.data() + o;
            stretcher.process (&in, chunk, &to, chunk);
            in += chunk;
        }
        return out;
    };
    EXPECT_EQ (renderAfter (history), renderAfter (16384));
}

TEST (StretcherState, UnconfiguredReportsNoLatency)
{
    tplatform::Stretcher stretcher (0);
    EXPECT_EQ (stretcher.inputLatency(), 0);
    EXPECT_EQ (stretcher.outputLatency(), 0);
}

TEST (StretcherState, ResetStartsAfreshAndThreadsRenderIdentically)
{
    // The same render twice in one stretcher's life (reset between), and in two threads at once,
    // gives the same samples: nothing is shared between instances and nothing survives reset.
    const auto& input = sungPhrases();
    const std::vector<float> shortInput (input.begin(), input.begin() + (long) (3.0 * rate));
    const auto s = piecewiseRates ({ 0.9, 1.3 }, 0.7);
    const auto numSamples = (int64_t) (2.5 * rate);
    const auto reference = renderLikeEngine ({ shortInput }, s, numSamples);

    Render a, b;
    std::thread ta ([&] { a = renderLikeEngine ({ shortInput }, s, numSamples); });
    std::thread tb ([&] { b = renderLikeEngine ({ shortInput }, s, numSamples); });
    ta.join();
    tb.join();
    EXPECT_TRUE (a.channels == reference.channels);
    EXPECT_TRUE (b.channels == reference.channels);
}

TEST (StretcherState, LatenciesFollowTheTransposition)
{
    // Shifting up shortens the synthesis side, shifting down the analysis side.
    auto latencies = [] (float factor)
    {
        tplatform::Stretcher stretcher (12345);
        stretcher.configure (1, 3528, 882, false);
        if (factor != 1.0f)
            stretcher.setTransposeFactor (factor);
        return std::pair { stretcher.inputLatency(), stretcher.outputLatency() };
    };
    const auto [inputPlain, outputPlain] = latencies (1.0f);
    const auto [inputUp, outputUp] = latencies (2.0f);
    const auto [inputDown, outputDown] = latencies (0.5f);
    EXPECT_GT (inputPlain, 0);
    EXPECT_GT (outputPlain, inputPlain);
    EXPECT_EQ (inputUp, inputPlain);
    EXPECT_LT (outputUp, outputPlain);
    EXPECT_LT (inputDown, inputPlain);
    EXPECT_EQ (outputDown, outputPlain);
    RecordProperty ("inputLatency", inputPlain);
    RecordProperty ("outputLatency", outputPlain);
}
