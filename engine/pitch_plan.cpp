// Pitch plan: reads the double's pitch through the warp onto the guide's timeline, finds the
// guide's notes, measures how far the double sings each of them off, and turns the clearly-off
// notes into a smooth correction curve in cents.

#include "talign.h"
#include "pitch_plan.h"
#include "parameter_checks.h"
#include "stop_check.h"

namespace talign
{
namespace
{

// Marks an unvoiced or unmeasured value in the cents curves and in a note's diffCents. NaN
// compares false with everything, so each reader tests it with isNumber.
constexpr float unvoiced = std::numeric_limits<float>::quiet_NaN();

// Messages stored in PitchPlan::error. stoppedText is the only one that comes with stopped set to
// true.
const char* const noPitchText = "no pitch";
const char* const notDetectedText = "pitch not detected (chords or noisy audio)";
const char* const differentMelodyText = "different melody (harmony?)";
const char* const badParameterText = "bad parameter";
const char* const stoppedText = "stopped";

// Only NaN counts as missing, so an infinite value still passes as a number.
bool isNumber (double value)
{
    return ! std::isnan (value);
}

// Middle value of an odd count, mean of the two middle values of an even count, 0 for none.
double medianOf (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    // After nth_element, the element at the middle index is the one a full sort would put there,
    // and every element before it is no larger.
    const auto middle = values.begin() + static_cast<std::ptrdiff_t> (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());

    if (values.size() % 2 == 1)
        return *middle;

    // For an even count, the lower middle value is the largest of the lower half. For {4,1,3,2},
    // the middle is 3 and the lower half is {1,2}, so the result is (2+3)/2 = 2.5.
    return 0.5 * (*std::max_element (values.begin(), middle) + *middle);
}

// Cents of a track's frame; NaN when the frame does not exist or is unvoiced.
double frameCents (const PitchTrack& track, double frame)
{
    // The negated form also rejects a NaN frame, which fails both comparisons. The cast then
    // truncates a fractional frame toward zero.
    if (! (frame >= 0.0 && frame < static_cast<double> (track.f0Hz.size())))
        return std::numeric_limits<double>::quiet_NaN();

    return centsFromHz (track.f0Hz[static_cast<size_t> (frame)]);
}

//==============================================================================
// Curves on the output timeline

void fillGuideCurve (PitchPlan& plan, const PitchTrack& guide)
{
    // Output frames use the guide's hop (plan.hopSec is guideTrack.hopSec), so output frame i is
    // guide frame i. Frames past the guide's end stay NaN.
    for (size_t i = 0; i < plan.guideCents.size(); ++i)
        plan.guideCents[i] = static_cast<float> (frameCents (guide, static_cast<double> (i)));
}

// The double's pitch at each output frame: the output frame's place in analysis frames, through
// the position curve to the double's analysis frames, then to the double's pitch frames. False
// when check asked it to stop part-way.
bool fillDubCurve (PitchPlan& plan, const PitchTrack& dub, const std::vector<double>& positions, int hop, double sampleRate,
                   StopCheck& check)
{
    constexpr int64_t framesPerStopCheck = 4096;

    for (size_t i = 0; i < plan.dubCents.size(); ++i)
    {
        if (stopRequestedAt (check, static_cast<int64_t> (i), framesPerStopCheck))
            return false;

        // u is the output frame in analysis frames, and v is the mapped position in the double's
        // pitch frames. With hopSec 0.01, 48 kHz and hop 480, frame 100 gives u = 100. If
        // positionAt returns 100, then v = 100·480/48000/0.005 = 200 for a double hop of 5 ms.
        const double u = static_cast<double> (i) * plan.hopSec * sampleRate / hop;
        const double p = positionAt (positions, u);
        const double v = p * hop / sampleRate / dub.hopSec;

        // A non-finite position leaves the frame NaN from the earlier assign.
        if (! std::isfinite (v))
            continue;

        const double k = std::floor (v);
        const double f = v - k;
        const double a = frameCents (dub, k);
        const double b = frameCents (dub, k + 1.0);
        double cents = std::numeric_limits<double>::quiet_NaN();

        // Two voiced neighbours less than 300 cents apart are blended linearly. Otherwise the
        // nearer frame is used. If the nearer one is unvoiced, the result is NaN, except that f ≥
        // 0.5 takes b even when b is NaN. For example, f = 0.3 with a unvoiced and b = 500 gives
        // NaN.
        if (isNumber (a) && isNumber (b) && std::abs (a - b) < 300.0)
            cents = a + f * (b - a);
        else if (isNumber (a) && f < 0.5)
            cents = a;
        else if (f >= 0.5)
            cents = b;

        plan.dubCents[i] = static_cast<float> (cents);
    }

    return true;
}

//==============================================================================
// Checks

// Three numbers two frames apart whose ends differ by at most stableCents.
bool steadyAt (const std::vector<float>& curve, int first, double stableCents)
{
    // The caller must keep first + 4 inside the curve. The middle value is not checked against
    // stableCents.
    const double a = curve[static_cast<size_t> (first)];
    const double b = curve[static_cast<size_t> (first + 2)];
    const double c = curve[static_cast<size_t> (first + 4)];
    return isNumber (a) && isNumber (b) && isNumber (c) && std::abs (c - a) <= stableCents;
}

bool singsADifferentMelody (const PitchPlan& plan, const PitchAlignParams& params)
{
    // The melody differs when at least 40 five-frame windows are steady in both curves and fewer
    // than minMatch of them have centres within 150 cents. For example, 50 compared with 20
    // agreeing at minMatch 0.5 gives 20 < 25, so the result is true.
    constexpr int fewestCompared = 40;
    constexpr double agreeingCents = 150.0;
    const auto frames = static_cast<int> (plan.guideCents.size());
    int compared = 0;
    int agreeing = 0;

    // Starting at 4 keeps the window i-4 … i inside both curves, which have the same length.
    for (int i = 4; i < frames; ++i)
    {
        if (! steadyAt (plan.guideCents, i - 4, params.stableCents) || ! steadyAt (plan.dubCents, i - 4, params.stableCents))
            continue;

        ++compared;
        const double apart = static_cast<double> (plan.dubCents[static_cast<size_t> (i - 2)]) - plan.guideCents[static_cast<size_t> (i - 2)];
        agreeing += std::abs (apart) < agreeingCents ? 1 : 0;
    }

    return compared >= fewestCompared && agreeing < params.minMatch * compared;
}

//==============================================================================
// Notes

// The guide's pitch with every voiced frame replaced by the median of the voiced frames within
// four frames of it. Nothing once check asks to stop.
std::vector<double> smoothedGuide (const std::vector<float>& guideCents, StopCheck& check)
{
    // A frame costs a median of up to nine values.
    constexpr int framesPerStopCheck = 1024;
    // Each median covers up to nine voiced frames, clipped at both ends and including the frame
    // itself. Unvoiced frames stay NaN, so notes still break at the same gaps.
    const auto frames = static_cast<int> (guideCents.size());
    std::vector<double> smoothed (guideCents.size(), std::numeric_limits<double>::quiet_NaN());
    std::vector<double> near;

    for (int i = 0; i < frames; ++i)
    {
        if (stopRequestedAt (check, i, framesPerStopCheck))
            return {};

        if (! isNumber (guideCents[static_cast<size_t> (i)]))
            continue;

        near.clear();
        for (int j = std::max (0, i - 4); j <= std::min (i + 4, frames - 1); ++j)
            if (isNumber (guideCents[static_cast<size_t> (j)]))
                near.push_back (guideCents[static_cast<size_t> (j)]);

        smoothed[static_cast<size_t> (i)] = medianOf (near);
    }

    return smoothed;
}

// The results of one note. The median is meaningful only once enough frames were measured, and
// accepted also requires agreement.
struct Measurement
{
    std::vector<double> differences; // double minus guide, cents, of the measured frames
    bool accepted = false;
    double median = 0.0;
};

Measurement measureNote (const PitchPlan& plan, int s, int e, int trimFrames, int minFrames, const PitchAlignParams& params)
{
    const auto frames = static_cast<int> (plan.guideCents.size());
    const int length = e - s + 1;
    // Trims half of the length beyond minFrames from each end, capped at trimFrames and never
    // negative. With length 20, minFrames 10 and trimFrames 8, trim = 5 and frames s+5 … e-5 are
    // measured.
    const int trim = std::max (0, std::min ((length - minFrames) / 2, trimFrames));
    Measurement m;

    for (int j = s + trim; j <= e - trim; ++j)
    {
        // steadyAt reads j-2 … j+2, so frames too close to either end of the curve are skipped.
        if (j < 2 || j + 2 > frames - 1)
            continue;

        if (! steadyAt (plan.guideCents, j - 2, params.stableCents) || ! steadyAt (plan.dubCents, j - 2, params.stableCents))
            continue;

        const float x = plan.dubCents[static_cast<size_t> (j)] - plan.guideCents[static_cast<size_t> (j)];
        // Differences beyond 1.5 × maxCents are dropped as outliers, which also lowers the
        // measured count used below.
        if (std::abs (x) <= 1.5 * params.maxCents)
            m.differences.push_back (x);
    }

    const auto measured = static_cast<double> (m.differences.size());
    // Too few frames survived: fewer than minFrames, or under 30% of the trimmed span. With a
    // 10-frame span, at least 3 and at least minFrames are needed.
    if (measured < minFrames || measured < 0.3 * (length - 2 * trim))
        return m;

    m.median = medianOf (m.differences);
    const auto agreeing = std::count_if (m.differences.begin(), m.differences.end(),
                                         [&] (double x) { return std::abs (x - m.median) < params.agreeCents; });

    // Accepted when at least 70% of the differences lie within agreeCents of the median and the
    // median itself is within maxCents.
    m.accepted = static_cast<double> (agreeing) >= 0.7 * measured && std::abs (m.median) <= params.maxCents;
    return m;
}

//==============================================================================
// Correction curve

// Fills every run of NaNs: short runs between two values are bridged linearly, the others fade
// from their neighbours to 0 over rampFrames on each side.
std::vector<double> fillGaps (const std::vector<double>& target, int bridgeFrames, double rampFrames)
{
    const auto frames = static_cast<int> (target.size());
    auto filled = target;

    // Each iteration either steps over a number or handles one whole NaN run a … z, then jumps
    // past it.
    for (int a = 0; a < frames;)
    {
        if (isNumber (target[static_cast<size_t> (a)]))
        {
            ++a;
            continue;
        }

        int z = a;
        while (z + 1 < frames && ! isNumber (target[static_cast<size_t> (z + 1)]))
            ++z;

        const int length = z - a + 1;
        // A run touching either end of the curve takes 0 as its missing neighbour.
        const double left = a > 0 ? target[static_cast<size_t> (a - 1)] : 0.0;
        const double right = z < frames - 1 ? target[static_cast<size_t> (z + 1)] : 0.0;
        // Only interior runs of at most bridgeFrames are bridged. Longer runs and runs at the ends
        // are faded instead.
        const bool bridged = a > 0 && z < frames - 1 && length <= bridgeFrames;

        for (int j = 1; j <= length; ++j)
        {
            auto& value = filled[static_cast<size_t> (a + j - 1)];

            if (bridged)
                value = left + (right - left) * j / (length + 1);
            else
                value = left * std::max (0.0, 1.0 - j / rampFrames) + right * std::max (0.0, 1.0 - (length + 1 - j) / rampFrames);
        }

        a = z + 1;
    }

    return filled;
}

// Smoothed values; none once check asks to stop.
std::vector<float> gaussianSmoothed (const std::vector<double>& x, double sigmaFrames, StopCheck& check)
{
    // A frame costs up to some thousand weights.
    constexpr int framesPerStopCheck = 1024;

    const auto frames = static_cast<int> (x.size());
    // Three sigmas of support, capped at the frame count so the weight table cannot exceed the
    // curve's size.
    const int radius = static_cast<int> (std::min<double> (std::ceil (3.0 * sigmaFrames), frames));
    std::vector<double> weights (static_cast<size_t> (2 * radius + 1));

    for (int k = -radius; k <= radius; ++k)
        weights[static_cast<size_t> (k + radius)] = std::exp (-0.5 * k * k / (sigmaFrames * sigmaFrames));

    std::vector<float> smoothed (x.size());

    for (int i = 0; i < frames; ++i)
    {
        if (stopRequestedAt (check, i, framesPerStopCheck))
            return {};

        double sum = 0.0, weightSum = 0.0;

        // At the ends the window is clipped, and dividing by the weights actually used keeps a
        // constant curve constant right up to its edges.
        for (int k = std::max (-radius, -i); k <= std::min (radius, frames - 1 - i); ++k)
        {
            const double w = weights[static_cast<size_t> (k + radius)];
            sum += w * x[static_cast<size_t> (i + k)];
            weightSum += w;
        }

        smoothed[static_cast<size_t> (i)] = static_cast<float> (sum / weightSum);
    }

    return smoothed;
}

int outputFrameCount (int64_t numSamples, double sampleRate, double hopSec)
{
    // Frames at every hop from 0 through the last sample: 48000 samples at 48 kHz with a 0.01 s
    // hop give 101. A count that does not fit in an int becomes 0, which the caller treats as no
    // pitch.
    const double frames = std::floor (static_cast<double> (numSamples) / sampleRate / hopSec) + 1.0;
    return frames < static_cast<double> (std::numeric_limits<int32_t>::max()) ? static_cast<int> (frames) : 0;
}

// Output frames beyond the guide's carry no guide pitch and so no correction: far more of them
// than the guide has mean a count gone astray, which would take minutes and gigabytes.
double longestOutputFrames (const PitchTrack& guide)
{
    // The limit allows four times the guide's frame count plus 131072 frames.
    return 4.0 * static_cast<double> (guide.f0Hz.size()) + (1 << 17);
}

} // namespace

//==============================================================================
namespace pitchplan
{

// Splits the smoothed guide into notes as inclusive frame pairs. A voiced frame opens a note, and
// the note's mean is kept as a running sum. Three unvoiced frames in a row end the note at its
// last voiced frame, so shorter gaps stay inside it.
std::vector<std::pair<int, int>> findNotes (const std::vector<double>& s, double splitCents)
{
    constexpr int unvoicedToEnd = 3;
    constexpr int deviatingToSplit = 4;

    std::vector<std::pair<int, int>> notes;
    bool open = false;
    int start = 0, count = 0, deviating = 0, unvoicedRun = 0, lastVoiced = -1;
    double sum = 0.0;

    const auto close = [&] (int end)
    {
        // Skips a note that would end before it starts.
        if (end >= start)
            notes.emplace_back (start, end);
    };

    for (int i = 0; i < static_cast<int> (s.size()); ++i)
    {
        const double value = s[static_cast<size_t> (i)];

        if (isNumber (value))
        {
            unvoicedRun = 0;
            lastVoiced = i;

            if (! open)
            {
                open = true;
                start = i;
                sum = value;
                count = 1;
                deviating = 0;
            }
            else if (std::abs (value - sum / count) > splitCents)
            {
                // Four deviating voiced frames in a row start a new note on them. Deviating frames
                // are not added to the old mean, and a frame near the mean resets the count. With
                // a mean of 6000, splitCents 50 and frames 10–13 at 6200, the old note ends at 9,
                // and the new one starts at 10 with a mean of 6200.
                if (++deviating == deviatingToSplit)
                {
                    close (i - deviatingToSplit);
                    start = i - (deviatingToSplit - 1);
                    sum = 0.0;
                    count = 0;

                    for (int j = start; j <= i; ++j)
                    {
                        if (isNumber (s[static_cast<size_t> (j)]))
                        {
                            sum += s[static_cast<size_t> (j)];
                            ++count;
                        }
                    }

                    deviating = 0;
                }
            }
            else
            {
                sum += value;
                ++count;
                deviating = 0;
            }
        }
        else if (open && ++unvoicedRun == unvoicedToEnd)
        {
            close (lastVoiced);
            open = false;
            deviating = 0;
            unvoicedRun = 0;
        }
    }

    if (open)
        close (lastVoiced);

    return notes;
}

} // namespace pitchplan

//==============================================================================
PitchPlan planPitch (const PitchTrack& guideTrack,
                     const PitchTrack& dubTrack,
                     const std::vector<double>& positions,
                     int hop,
                     double sampleRate,
                     int64_t numSamples,
                     const PitchAlignParams& params,
                     const StopQuery& stop)
{
    PitchPlan plan;
    plan.hopSec = guideTrack.hopSec;

    StopCheck check { stop };
    // A stop discards everything computed so far. It returns an empty plan with only hopSec, the
    // message and the stopped flag.
    const auto stopped = [&plan]
    {
        PitchPlan nothing;
        nothing.hopSec = plan.hopSec;
        nothing.error = stoppedText;
        nothing.stopped = true;
        return nothing;
    };

    if (stopRequested (check))
        return stopped();

    if (const char* bad = badPitchAlignParameter (params))
    {
        // The message names the parameter that badPitchAlignParameter reported.
        plan.error = std::string (badParameterText) + " (" + bad + ")";
        return plan;
    }

    // Pitch frames of no length cannot be laid on a timeline.
    const bool usable = isUsableSampleRate (sampleRate) && numSamples > 0 && hop > 0 && ! positions.empty()
                     && ! guideTrack.f0Hz.empty() && ! dubTrack.f0Hz.empty()
                     && within (guideTrack.hopSec, shortestPitchHopSec, 1.0) && dubTrack.hopSec > 0.0;
    const int counted = usable ? outputFrameCount (numSamples, sampleRate, guideTrack.hopSec) : 0;
    // A count far beyond the guide's length is rejected the same way as no frames at all.
    const int frames = counted <= longestOutputFrames (guideTrack) ? counted : 0;

    if (frames < 1)
    {
        plan.error = noPitchText;
        return plan;
    }

    // From here on, error returns carry the filled curves with a zero correction and ok left
    // false.
    plan.guideCents.assign (static_cast<size_t> (frames), unvoiced);
    plan.dubCents.assign (static_cast<size_t> (frames), unvoiced);
    plan.correction.assign (static_cast<size_t> (frames), 0.0f);
    fillGuideCurve (plan, guideTrack);

    // The stop is checked again after the fill, so a stop raised by its last check is not missed.
    if (! fillDubCurve (plan, dubTrack, positions, hop, sampleRate, check) || stopRequested (check))
        return stopped();

    // Either track voiced less than minVoiced ends planning before any note is measured.
    if (params.minVoiced > guideTrack.voicedFraction || params.minVoiced > dubTrack.voicedFraction)
    {
        plan.error = notDetectedText;
        return plan;
    }

    if (singsADifferentMelody (plan, params))
    {
        plan.error = differentMelodyText;
        return plan;
    }

    const int trimFrames = static_cast<int> (std::lround (params.edgeTrimSec / plan.hopSec));
    // A note must offer at least 3 measurable frames, however short minNoteSec is.
    const int minFrames = std::max (3, static_cast<int> (std::lround (params.minNoteSec / plan.hopSec)));
    std::vector<double> target (static_cast<size_t> (frames), std::numeric_limits<double>::quiet_NaN());
    std::vector<double> acceptedSizes;

    const auto smoothed = smoothedGuide (plan.guideCents, check);

    // On a stop, smoothedGuide returns an empty vector, which findNotes would read as having no
    // notes at all.
    if (check.stopped)
        return stopped();

    const auto notes = pitchplan::findNotes (smoothed, params.splitCents);

    // A note is measured over its own frames; a few dozen of them take well under a millisecond.
    constexpr int64_t notesPerStopCheck = 32;

    for (size_t k = 0; k < notes.size(); ++k)
    {
        if (stopRequestedAt (check, static_cast<int64_t> (k), notesPerStopCheck))
            return stopped();

        const auto [s, e] = notes[k];
        const auto m = measureNote (plan, s, e, trimFrames, minFrames, params);
        PitchPlan::Note note;
        note.start = s;
        note.end = e;
        // Stays NaN unless the note is accepted.
        note.diffCents = unvoiced;

        if (m.accepted)
        {
            note.diffCents = static_cast<float> (m.median);
            // A note that is accepted but not pulled sets its target to 0. This holds the
            // correction at zero there instead of leaving a gap for fillGaps to bridge.
            note.pulled = std::abs (m.median) > params.pullCents;
            acceptedSizes.push_back (std::abs (m.median));
            // The target is the opposite of the offset: a double singing 30 cents sharp gets -30
            // over the note's frames.
            std::fill (target.begin() + s, target.begin() + e + 1, note.pulled ? -m.median : 0.0);
        }

        plan.notes.push_back (note);
        // Logs each note's span in seconds, the number of measured frames, the difference and
        // whether it is pulled.
        debugLine ("ノート %.2f〜%.2fs：測れた %zu、差 %.1f%s", note.start * plan.hopSec, note.end * plan.hopSec,
                   m.differences.size(), static_cast<double> (note.diffCents), note.pulled ? "（寄せる）" : "");
    }

    // The median size of the accepted offsets, or 0 when no note was accepted.
    plan.medianCents = medianOf (acceptedSizes);

    const int bridgeFrames = static_cast<int> (std::lround (params.bridgeSec / plan.hopSec));
    // Keeping rampFrames at least 1 and sigma at least half a frame keeps both divisions in
    // fillGaps and gaussianSmoothed finite.
    const double rampFrames = std::max (1.0, params.rampSec / plan.hopSec);
    const double sigmaFrames = std::max (params.smoothSec / plan.hopSec, 0.5);
    plan.correction = gaussianSmoothed (fillGaps (target, bridgeFrames, rampFrames), sigmaFrames, check);

    if (check.stopped)
        return stopped();

    // ok is set only here, after every step has finished without a stop or an error.
    plan.ok = true;
    return plan;
}

} // namespace talign
