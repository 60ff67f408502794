// Every public entry point given one parameter outside its stated range: the call comes back at
// once with its failure value (or the value the header says it takes instead), never a crash, an
// exception, minutes of work or gigabytes of memory.
#include "talign.h"

#include "EngineSettings.h"
#include "warped_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>

namespace
{

using talign::Channels;

// Every render and analysis here runs at 44.1 kHz, where the 110-sample and 220-sample steps below
// are about 2.5 ms and 5 ms.
constexpr double rate = 44100.0;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A guide and a double 40 ms late, sung phrases of 1.5 s, analysed once per process and only
// by the cases that need it.
struct Takes
{
    // Holds the two rendered takes, their analysis and the warp curve at full strength, built
    // together so every case sees the same inputs.
    std::vector<float> guide, dub;
    talign::Analysis analysis;
    std::vector<double> curve;
};

const Takes& takes()
{
    // A function-local static is built on the first call only, and C++ runs that build once even
    // when several threads arrive. Cases that never call takes() never pay for the rendering and
    // analysis.
    static const Takes made = []
    {
        Takes t;
        const auto score = warpedvoice::makeScore (1.5, 21);
        t.guide = warpedvoice::render (score, {}, 1.5, rate, 1);
        warpedvoice::TimeMap late;
        late.knots = { { 0.0, -0.04 } };
        t.dub = warpedvoice::render (score, late, 1.5, rate, 2);
        t.analysis = talign::analyze (t.guide.data(), (long) t.guide.size(), t.dub.data(), (long) t.dub.size(), rate,
                                      corvane::alignParams(), {});
        // This is the curve that the edit and limitRate cases start from.
        t.curve = talign::warpPositions (t.analysis, 1.0, corvane::alignParams());
        return t;
    }();

    return made;
}

testing::AssertionResult analysisFails (const talign::AlignParams& params, const char* field)
{
    const auto& t = takes();
    const auto a = talign::analyze (t.guide.data(), (long) t.guide.size(), t.dub.data(), (long) t.dub.size(), rate, params, {});

    // Success needs all three: the analysis refused, the reason badParameter, and the error text
    // naming the field. A refusal for any other reason fails the case.
    if (a.ok || a.failure != talign::AnalysisFailure::badParameter || a.error.find (field) == std::string::npos)
        return testing::AssertionFailure() << "ok " << a.ok << ", error " << a.error;

    return testing::AssertionSuccess();
}

template <typename Change>
testing::AssertionResult analysisFailsWith (const char* field, Change change)
{
    // Starting from the default parameters leaves exactly one field out of range, so the error can
    // be pinned to it.
    auto params = corvane::alignParams();
    change (params);
    return analysisFails (params, field);
}

// A take given to analyze as a pointer and a count (the other take as it is).
testing::AssertionResult takeFails (bool guide, const float* samples, long count, const char* name)
{
    const auto& t = takes();
    // Only the take under test is replaced; the other stays the valid rendered one.
    const auto a = guide ? talign::analyze (samples, count, t.dub.data(), (long) t.dub.size(), rate, corvane::alignParams(), {})
                         : talign::analyze (t.guide.data(), (long) t.guide.size(), samples, count, rate, corvane::alignParams(), {});

    // The take's name must appear between full-width parentheses in the error.
    if (a.ok || a.failure != talign::AnalysisFailure::badParameter || a.error.find (std::string ("（") + name + "）") == std::string::npos)
        return testing::AssertionFailure() << "ok " << a.ok << ", error " << a.error;

    return testing::AssertionSuccess();
}

testing::AssertionResult hasNoFrames (const talign::Features& f)
{
    // The frame count, the matrix and the loudness must all be empty, not just the count.
    if (f.frames != 0 || ! f.matrix.empty() || ! f.loudnessDb.empty())
        return testing::AssertionFailure() << f.frames << " frames";

    return testing::AssertionSuccess();
}

template <typename Change>
testing::AssertionResult warpIsEmpty (Change change)
{
    auto params = corvane::alignParams();
    change (params);
    // An empty curve is the failure value these cases expect from warpPositions.
    const auto curve = talign::warpPositions (takes().analysis, 1.0, params);
    return curve.empty() ? testing::AssertionSuccess() : testing::AssertionFailure() << curve.size() << " values";
}

// An edit that moves the second piece (the first when there is one only).
talign::PhraseShift pieceEdit()
{
    const auto& segments = takes().analysis.dubSegments;
    // A take with a single segment falls back to its first; front() needs at least one segment to
    // exist.
    const auto& piece = segments.size() > 1 ? segments[1] : segments.front();
    return { (double) piece.first, 10.0, 2.0, 3.0 };
}

// The edited curve and the pieces are those of no edit at all, and every piece's field is a number.
testing::AssertionResult editIsIgnored (const talign::PhraseShift& edit, double gapFrames = 8.0)
{
    const auto& t = takes();
    std::vector<talign::PhraseSpan> spans, unedited;
    // The same curve and analysis go through once with the bad edit and once with none, and each
    // run collects its pieces.
    const auto curve = talign::applyPhraseShifts (t.curve, t.analysis, { edit }, gapFrames, &spans, {});
    const auto reference = talign::applyPhraseShifts (t.curve, t.analysis, {}, 8.0, &unedited, {});

    // If a well-formed edit of the same piece left the curve unchanged, an ignored bad edit would
    // prove nothing, so the case fails instead.
    if (unedited.empty() || talign::applyPhraseShifts (t.curve, t.analysis, { pieceEdit() }, 8.0, nullptr, {}) == reference)
        return testing::AssertionFailure() << "no piece that an edit moves";

    // Even an ignored edit must leave no NaN or infinity in any field of any piece.
    for (const auto& s : spans)
        for (const double v : { s.outStart, s.outEnd, s.offset, s.head, s.tail, s.requestedHead, s.requestedTail })
            if (! std::isfinite (v))
                return testing::AssertionFailure() << "a piece's field is " << v;

    if (curve != reference || spans.size() != unedited.size())
        return testing::AssertionFailure() << "the edit changed the curve or the pieces";

    return testing::AssertionSuccess();
}

// Two rows of features a few frames apart, which the warping pairs up when its parameters allow.
template <typename Change>
testing::AssertionResult warpingFindsNoPath (Change change)
{
    // Two 200-frame, 3-dimensional rows of sines, with b being a delayed by four frames (i - 4).
    talign::FeatureMatrix a { 200, 3, {} }, b { 200, 3, {} };

    for (int i = 0; i < 200; ++i)
        for (int d = 0; d < 3; ++d)
        {
            a.data.push_back ((float) std::sin (0.1 * i + d));
            b.data.push_back ((float) std::sin (0.1 * (i - 4) + d));
        }

    auto params = corvane::dtwParams();
    // The defaults must find a path first, so an empty path after the change can only come from
    // the changed parameter.
    const bool foundWithin = ! talign::multiscaleDtw (a, b, params).empty();
    change (params);
    const auto path = talign::multiscaleDtw (a, b, params);

    if (! foundWithin || ! path.empty())
        return testing::AssertionFailure() << "a path within the ranges: " << foundWithin << ", outside: " << path.size() << " pairs";

    return testing::AssertionSuccess();
}

std::vector<float> shortVoice()
{
    // Half a second of rendered voice from its own score and seed.
    return warpedvoice::render (warpedvoice::makeScore (0.5, 4), {}, 0.5, rate, 4);
}

std::vector<double> slowerCurve (size_t samples)
{
    // One position per 110-sample frame, plus one for the end. Each frame advances 0.9 of a frame,
    // so j = 10 maps to 9.
    std::vector<double> curve (samples / 110 + 1);
    for (size_t j = 0; j < curve.size(); ++j)
        curve[j] = 0.9 * (double) j;
    return curve;
}

// Silence of the requested length, or no samples at all when noSamples.
testing::AssertionResult renderIsSilent (talign::StretchParams params, int64_t numSamples = -1, double sampleRate = rate,
                                         bool noSamples = false)
{
    const auto input = shortVoice();
    // A negative count means the input's own length.
    numSamples = numSamples < 0 ? (int64_t) input.size() : numSamples;
    const auto output = talign::renderWarped ({ input }, sampleRate, slowerCurve (input.size()), 110, numSamples, params, {}, nullptr);

    // Exactly one channel is expected: holding numSamples samples, or empty when noSamples is set.
    if (output.size() != 1 || output[0].size() != (noSamples ? 0 : (size_t) numSamples))
        return testing::AssertionFailure() << output.size() << " channels of " << (output.empty() ? 0 : output[0].size());

    if (! std::all_of (output[0].begin(), output[0].end(), [] (float x) { return x == 0.0f; }))
        return testing::AssertionFailure() << "not silent";

    return testing::AssertionSuccess();
}

template <typename Change>
testing::AssertionResult renderIsSilentWith (int engine, Change change)
{
    // The engine is set before the change, so each change is tried on engine 0 and engine 1 alike.
    auto params = corvane::stretchParams();
    params.engine = engine;
    change (params);
    return renderIsSilent (params);
}

// The plan for the takes with the given output length.
talign::PitchPlan planFor (int64_t numSamples)
{
    // Both pitch tracks use the default parameters, so only numSamples varies between calls.
    const auto& t = takes();
    const auto params = corvane::pitchParams();
    const auto guide = talign::trackPitch (t.guide.data(), (int64_t) t.guide.size(), rate, params);
    const auto dub = talign::trackPitch (t.dub.data(), (int64_t) t.dub.size(), rate, params);
    return talign::planPitch (guide, dub, t.curve, t.analysis.hop, rate, numSamples, corvane::pitchAlignParams());
}

// A plan that corrects every frame of the short voice by the same cents.
talign::PitchPlan flatPlan (size_t samples, float cents)
{
    talign::PitchPlan plan;
    plan.ok = true;
    // A 0.005 s hop is 220.5 samples at 44.1 kHz, so size / 220 + 1 frames reach at least to the
    // end of the voice.
    plan.hopSec = 0.005;
    plan.dubCents.assign (samples / 220 + 1, -900.0f);
    plan.correction.assign (plan.dubCents.size(), cents);
    return plan;
}

testing::AssertionResult allFinite (const std::vector<double>& curve)
{
    // Counts NaN and infinite values, so the failure message says how many there are.
    const auto bad = std::count_if (curve.begin(), curve.end(), [] (double x) { return ! std::isfinite (x); });
    return bad == 0 ? testing::AssertionSuccess() : testing::AssertionFailure() << bad << " values not finite";
}

// A track of the double with one pitch parameter changed has no frames, as a refused one.
template <typename Change>
testing::AssertionResult pitchTrackIsRefused (Change change)
{
    auto params = corvane::pitchParams();
    change (params);
    const auto track = talign::trackPitch (takes().dub.data(), (int64_t) takes().dub.size(), rate, params);
    // Refused means both the pitch track and the aperiodicity track are empty.
    return track.f0Hz.empty() && track.aperiodicity.empty() ? testing::AssertionSuccess()
                                                            : testing::AssertionFailure() << track.f0Hz.size() << " frames";
}

template <typename Change>
testing::AssertionResult planFails (const char* field, Change change)
{
    const auto& t = takes();
    const auto params = corvane::pitchParams();
    const auto guide = talign::trackPitch (t.guide.data(), (int64_t) t.guide.size(), rate, params);
    const auto dub = talign::trackPitch (t.dub.data(), (int64_t) t.dub.size(), rate, params);
    auto alignParams = corvane::pitchAlignParams();
    change (alignParams);
    // Only the align parameters change; the tracks and the curve are the valid ones shared with
    // other cases.
    const auto plan = talign::planPitch (guide, dub, t.curve, t.analysis.hop, rate, (int64_t) t.dub.size(), alignParams);

    // The error must be exactly "bad parameter (" followed by the field name and ")", and no
    // correction may be produced.
    if (plan.ok || plan.error != std::string ("bad parameter (") + field + ")" || ! plan.correction.empty())
        return testing::AssertionFailure() << "ok " << plan.ok << ", error " << plan.error;

    return testing::AssertionSuccess();
}

struct Case
{
    // name is printed by PrintTo and turned into the test's name; check runs the case and explains
    // any failure.
    std::string name;
    std::function<testing::AssertionResult()> check;
};

std::vector<Case> cases()
{
    using P = talign::AlignParams;
    using S = talign::StretchParams;
    using A = talign::PitchAlignParams;

    // Each entry sets one value past its range: zero, negative, NaN, infinite, or a size whose
    // work or memory would have no practical bound. The pitch tracker's minHz and windowSec are
    // tried both too small and too large. Render cases are appended per engine below.
    std::vector<Case> all {
        { "analyze hopSec 0", [] { return analysisFailsWith ("features.hopSec", [] (P& p) { p.features.hopSec = 0.0; }); } },
        { "analyze hopSec negative", [] { return analysisFailsWith ("features.hopSec", [] (P& p) { p.features.hopSec = -0.0025; }); } },
        { "analyze hopSec NaN", [] { return analysisFailsWith ("features.hopSec", [] (P& p) { p.features.hopSec = nan; }); } },
        { "analyze melWindowSec 1e12", [] { return analysisFailsWith ("features.melWindowSec", [] (P& p) { p.features.melWindowSec = 1e12; }); } },
        { "analyze shortWindowSec NaN", [] { return analysisFailsWith ("features.shortWindowSec", [] (P& p) { p.features.shortWindowSec = nan; }); } },
        { "analyze melBands 2e9", [] { return analysisFailsWith ("features.melBands", [] (P& p) { p.features.melBands = 2000000000; }); } },
        { "analyze onsetGroups 2e9", [] { return analysisFailsWith ("features.onsetGroups", [] (P& p) { p.features.onsetGroups = 2000000000; }); } },
        { "analyze melBands 0", [] { return analysisFailsWith ("features.melBands", [] (P& p) { p.features.melBands = 0; }); } },
        { "analyze melBands negative", [] { return analysisFailsWith ("features.melBands", [] (P& p) { p.features.melBands = -40; }); } },
        { "analyze guide null", [] { return takeFails (true, nullptr, 44100, "guide"); } },
        { "analyze dub null", [] { return takeFails (false, nullptr, 44100, "dub"); } },
        { "analyze guide count negative", [] { return takeFails (true, takes().guide.data(), -110, "guide"); } },
        { "analyze dub count -2^31", [] { return takeFails (false, takes().dub.data(), -2147483648L, "dub"); } },
        { "analyze marginSec 2e9", [] { return analysisFailsWith ("marginSec", [] (P& p) { p.marginSec = 2e9; }); } },

        { "warping hopSec 0", [] { return warpingFindsNoPath ([] (talign::DtwParams& p) { p.hopSec = 0.0; }); } },
        { "warping bandSec infinite", [] { return warpingFindsNoPath ([] (talign::DtwParams& p) { p.bandSec = inf; }); } },
        { "warping expectedOffsetSec NaN", [] { return warpingFindsNoPath ([] (talign::DtwParams& p) { p.expectedOffsetSec = nan; }); } },
        { "warping maxFrames 0", [] { return warpingFindsNoPath ([] (talign::DtwParams& p) { p.maxFrames = 0; }); } },
        { "warping refineRadius negative", [] { return warpingFindsNoPath ([] (talign::DtwParams& p) { p.refineRadius = -16; }); } },
        { "warping refineRadius INT_MAX / 4 + 1", [] { return warpingFindsNoPath ([] (talign::DtwParams& p) { p.refineRadius = std::numeric_limits<int>::max() / 4 + 1; }); } },
        { "warping refineRadius INT_MAX", [] { return warpingFindsNoPath ([] (talign::DtwParams& p) { p.refineRadius = std::numeric_limits<int>::max(); }); } },
        { "windowed band of 4e8 cells", []
          {
              // 20000 rows by 20000 columns, every cell inside the band.
              const talign::FeatureMatrix a { 20000, 1, std::vector<float> (20000, 0.5f) };
              // Each row's band spans every column, so the window grants all 20000 * 20000 = 4e8
              // cells.
              const std::vector<int> lo (20000, 0), hi (20000, 19999);
              auto options = talign::DtwOptions { true, 4, 4, 0.3, -1, 0, 0.0 };
              // The call must come back empty rather than fill that many cells.
              return testing::AssertionResult (talign::windowedDtw (a, a, lo, hi, options).empty());
          } },
        { "warping stepPenalty negative", [] { return warpingFindsNoPath ([] (talign::DtwParams& p) { p.stepPenalty = -0.3; }); } },

        { "features count -110", [] { return hasNoFrames (talign::computeFeatures (takes().dub.data(), -110, rate, corvane::featureParams())); } },
        { "features count -1000", [] { return hasNoFrames (talign::computeFeatures (takes().dub.data(), -1000, rate, corvane::featureParams())); } },
        { "features samples null", [] { return hasNoFrames (talign::computeFeatures (nullptr, 4410, rate, corvane::featureParams())); } },
        { "features count 2^40", [] { return hasNoFrames (talign::computeFeatures (takes().dub.data(), 1L << 40, rate, corvane::featureParams())); } },
        { "features melBands 0", []
          {
              auto params = corvane::featureParams();
              params.melBands = 0;
              return hasNoFrames (talign::computeFeatures (takes().dub.data(), (long) takes().dub.size(), rate, params));
          } },
        { "percentile q beyond 0 .. 1 and NaN", []
          {
              const std::vector<float> values { 3.0f, 1.0f, 4.0f, 2.0f };
              // q is clamped: 2 and 1e300 give the largest value, -1 and minus infinity give the
              // smallest, and NaN gives the smallest too.
              const bool clamped = talign::percentile (values, 2.0) == 4.0f && talign::percentile (values, -1.0) == 1.0f
                                && talign::percentile (values, 1e300) == 4.0f && talign::percentile (values, -inf) == 1.0f
                                && talign::percentile (values, nan) == 1.0f;
              return testing::AssertionResult (clamped);
          } },
        { "features rate 2e9", [] { return testing::AssertionResult (talign::computeFeatures (takes().dub.data(), 1000, 2e9, corvane::featureParams()).frames == 0); } },

        { "warp landmarkLeadMaxSec -0.1", [] { return warpIsEmpty ([] (P& p) { p.landmarkLeadMaxSec = -0.1; }); } },
        { "warp landmarkLeadMaxSec 1e12", [] { return warpIsEmpty ([] (P& p) { p.landmarkLeadMaxSec = 1e12; }); } },
        { "warp landmarkLeadMinSec 1e12", [] { return warpIsEmpty ([] (P& p) { p.landmarkLeadMinSec = 1e12; }); } },
        { "warp landmarkTailSec NaN", [] { return warpIsEmpty ([] (P& p) { p.landmarkTailSec = nan; }); } },
        { "warp minRate infinite", [] { return warpIsEmpty ([] (P& p) { p.minRate = inf; }); } },
        { "warp maxRate minus infinity", [] { return warpIsEmpty ([] (P& p) { p.maxRate = -inf; }); } },
        { "warp analysis offset NaN", []
          {
              // The analysis is copied, so the shared one stays intact for other cases.
              auto a = takes().analysis;
              // Sets NaN every 50 frames from frame 100 on, so the bad values sit inside the take
              // rather than at an end.
              for (size_t t = 100; t < a.offset.size(); t += 50)
                  a.offset[t] = nan;
              return testing::AssertionResult (talign::warpPositions (a, 1.0, corvane::alignParams()).empty());
          } },
        { "warp analysis phrase offset infinite", []
          {
              auto a = takes().analysis;
              // Makes one phrase offset in the middle infinite, then warps at half strength.
              a.phraseOffset[a.phraseOffset.size() / 2] = inf;
              return testing::AssertionResult (talign::warpPositions (a, 0.5, corvane::alignParams()).empty());
          } },
        { "limitRate bounds infinite", []
          {
              const auto& curve = takes().curve;
              // Bounds that are NaN, or infinite so that no finite rate lies between them, must
              // return the curve unchanged.
              for (const auto& [lo, hi] : { std::pair { inf, inf }, { -inf, -inf }, { inf, 1.4 }, { 0.7, -inf }, { nan, 1.4 } })
                  if (talign::limitRate (curve, lo, hi) != curve)
                      return testing::AssertionFailure() << "lo " << lo << ", hi " << hi << " changed the curve";
              // A range open at one or both ends may change the curve, but must keep every value
              // finite.
              if (const auto open = allFinite (talign::limitRate (curve, -inf, inf)); ! open)
                  return open;
              return allFinite (talign::limitRate (curve, 0.7, inf));
          } },
        { "limitRate bounds near the largest double or crossed", []
          {
              const auto& curve = takes().curve;
              constexpr double largest = std::numeric_limits<double>::max();
              // Crossed bounds, and bounds pinned at the largest double on one side, must leave
              // the curve as it was.
              for (const auto& [lo, hi] : { std::pair { largest, -largest }, { largest, largest }, { -largest, -largest }, { 1.4, 0.7 } })
                  if (talign::limitRate (curve, lo, hi) != curve)
                      return testing::AssertionFailure() << "lo " << lo << ", hi " << hi << " changed the curve";
              // The widest finite range limits nothing, so the curve must come back equal.
              return testing::AssertionResult (talign::limitRate (curve, -largest, largest) == curve);
          } },
        { "warp strength NaN", []
          {
              const auto& t = takes();
              const auto params = corvane::alignParams();
              // A NaN strength must warp exactly as strength 0 does.
              return testing::AssertionResult (talign::warpPositions (t.analysis, nan, params) == talign::warpPositions (t.analysis, 0.0, params));
          } },

        { "phrase offset NaN", [] { auto e = pieceEdit(); e.offset = nan; return editIsIgnored (e); } },
        { "phrase head infinite", [] { auto e = pieceEdit(); e.head = inf; return editIsIgnored (e); } },
        { "phrase tail minus infinity", [] { auto e = pieceEdit(); e.tail = -inf; return editIsIgnored (e); } },
        { "phrase key NaN", [] { auto e = pieceEdit(); e.key = nan; return editIsIgnored (e); } },
        { "phrase gap NaN", [] { return editIsIgnored (pieceEdit(), nan); } },
        { "phrase gap negative", [] { return editIsIgnored (pieceEdit(), -1.0); } },

        { "correction amount 1e12", []
          {
              // A hand-built plan asking for 50 cents on every frame of the short voice.
              const auto x = shortVoice();
              talign::PitchPlan plan;
              plan.ok = true;
              plan.hopSec = 0.005;
              plan.dubCents.assign (x.size() / 220 + 1, 0.0f);
              plan.correction.assign (plan.dubCents.size(), 50.0f);
              // An amount of 1e12 must produce exactly the samples an amount of 1 does.
              return testing::AssertionResult (talign::applyPitchCorrection ({ x }, rate, plan, 1e12) == talign::applyPitchCorrection ({ x }, rate, plan, 1.0));
          } },
        { "correction 9300 cents", []
          {
              // Acts as an octave up, the highest correction.
              const auto x = shortVoice();
              const auto octave = talign::applyPitchCorrection ({ x }, rate, flatPlan (x.size(), 1200.0f), 1.0);
              // Any correction past an octave, whether 9300 cents or 1e30, must give the same
              // samples as 1200 cents.
              return testing::AssertionResult (talign::applyPitchCorrection ({ x }, rate, flatPlan (x.size(), 9300.0f), 1.0) == octave
                                               && talign::applyPitchCorrection ({ x }, rate, flatPlan (x.size(), 1.0e30f), 1.0) == octave);
          } },
        { "pitch hopSec 1e-6", []
          {
              auto params = corvane::pitchParams();
              params.hopSec = 1e-6;
              // A hop of 1e-6 s is about 0.044 samples at 44.1 kHz, far less than one sample per
              // frame.
              return testing::AssertionResult (talign::trackPitch (takes().dub.data(), (int64_t) takes().dub.size(), rate, params).f0Hz.empty());
          } },
        { "pitch hopSec 1e-8", []
          {
              auto params = corvane::pitchParams();
              params.hopSec = 1e-8;
              // At 1e-8 s, the 1.5 s take would need about 150 million frames.
              return testing::AssertionResult (talign::trackPitch (takes().dub.data(), (int64_t) takes().dub.size(), rate, params).f0Hz.empty());
          } },
        { "plan numSamples 4e10", []
          {
              // 4e10 output samples is about 907,000 seconds at 44.1 kHz. The plan must be refused
              // with "no pitch" and no correction.
              const auto plan = planFor ((int64_t) 4e10);
              return testing::AssertionResult (! plan.ok && plan.error == "no pitch" && plan.correction.empty());
          } },
        { "pitch minHz 0.001", [] { return pitchTrackIsRefused ([] (talign::PitchParams& p) { p.minHz = 0.001; }); } },
        { "pitch minHz 29", [] { return pitchTrackIsRefused ([] (talign::PitchParams& p) { p.minHz = 29.0; }); } },
        { "pitch minHz 5001", [] { return pitchTrackIsRefused ([] (talign::PitchParams& p) { p.minHz = 5001.0; }); } },
        { "pitch minHz NaN", [] { return pitchTrackIsRefused ([] (talign::PitchParams& p) { p.minHz = nan; }); } },
        { "pitch windowSec 60", [] { return pitchTrackIsRefused ([] (talign::PitchParams& p) { p.windowSec = 60.0; }); } },
        { "pitch windowSec 0.051", [] { return pitchTrackIsRefused ([] (talign::PitchParams& p) { p.windowSec = 0.051; }); } },
        { "pitch windowSec 0.004", [] { return pitchTrackIsRefused ([] (talign::PitchParams& p) { p.windowSec = 0.004; }); } },
        { "pitch windowSec NaN", [] { return pitchTrackIsRefused ([] (talign::PitchParams& p) { p.windowSec = nan; }); } },
        { "pitch rate infinite", [] { return testing::AssertionResult (talign::trackPitch (takes().dub.data(), 1000, inf, corvane::pitchParams()).f0Hz.empty()); } },

        { "plan smoothSec NaN", [] { return planFails ("smoothSec", [] (A& p) { p.smoothSec = nan; }); } },
        { "plan bridgeSec 1e12", [] { return planFails ("bridgeSec", [] (A& p) { p.bridgeSec = 1e12; }); } },
        { "plan minMatch NaN", [] { return planFails ("minMatch", [] (A& p) { p.minMatch = nan; }); } },
    };

    // Every render case is added twice, once per engine: 0 named own and 1 named library.
    for (const int engine : { 0, 1 })
    {
        const std::string mode = engine == 1 ? "library " : "own ";
        const auto add = [&] (const std::string& what, std::function<testing::AssertionResult()> check)
        {
            all.push_back ({ "render " + mode + what, std::move (check) });
        };

        // With a hop of 1e12 s, the render must return silence of the requested length rather than
        // fail or hang.
        add ("hopSec 1e12", [engine] { return renderIsSilentWith (engine, [] (S& p) { p.hopSec = 1e12; }); });
        add ("hopSec NaN", [engine] { return renderIsSilentWith (engine, [] (S& p) { p.hopSec = nan; }); });
        add ("searchSec 1e12", [engine] { return renderIsSilentWith (engine, [] (S& p) { p.searchSec = 1e12; }); });
        add ("entrySearchSec 1e12", [engine] { return renderIsSilentWith (engine, [] (S& p) { p.entrySearchSec = 1e12; }); });
        add ("lagPenalty NaN", [engine] { return renderIsSilentWith (engine, [] (S& p) { p.lagPenalty = nan; }); });
        add ("blockSec 2e9", [engine] { return renderIsSilentWith (engine, [] (S& p) { p.blockSec = 2e9; }); });
        add ("blockSec negative", [engine] { return renderIsSilentWith (engine, [] (S& p) { p.blockSec = -1e12; }); });
        add ("chunkSamples 2e9", [engine] { return renderIsSilentWith (engine, [] (S& p) { p.chunkSamples = 2000000000; }); });
        add ("rate 2e9", [engine]
             {
                 auto params = corvane::stretchParams();
                 params.engine = engine;
                 // Uses a sample rate of 2e9 with the usual sample count and curve.
                 return renderIsSilent (params, -1, 2e9);
             });
        add ("numSamples 2^31 - 1", [engine]
             {
                 auto params = corvane::stretchParams();
                 params.engine = engine;
                 // 2^31 - 1 floats would take about 8 GiB for one channel; the channel must come
                 // back empty instead.
                 return renderIsSilent (params, 2147483647, rate, true);
             });
    }

    return all;
}

// Lets googletest print a case by its name instead of its bytes.
void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

class ParameterOutOfRange : public testing::TestWithParam<Case>
{
};

TEST_P (ParameterOutOfRange, GivesTheFailureValue)
{
    // check returns an AssertionResult, so its message is printed when it fails.
    EXPECT_TRUE (GetParam().check());
}

// Drops every character that is not a letter or digit, and capitalises the one after each dropped
// run; for example, "analyze hopSec 0" becomes "AnalyzeHopSec0". Two case names that differ only
// in punctuation would map to the same test name.
std::string testName (const testing::TestParamInfo<Case>& info)
{
    std::string name;
    // Starts true so the first character is capitalised too.
    bool upper = true;

    for (const char c : info.param.name)
    {
        if (std::isalnum ((unsigned char) c))
        {
            name += upper ? (char) std::toupper ((unsigned char) c) : c;
            upper = false;
        }
        else
        {
            upper = true;
        }
    }

    return name;
}

// cases() runs once while the tests register, and each entry becomes its own named test.
INSTANTIATE_TEST_SUITE_P (EveryEntryPoint, ParameterOutOfRange, testing::ValuesIn (cases()), testName);

} // namespace
