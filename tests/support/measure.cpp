/*
 * Computes signal measurements that the tests judge audio by. estimatePitchHz tabulates difference
 * energy per lag, takes the first lag whose cumulative-mean-normalised value falls below a
 * threshold, walks down to the local minimum and refines it with a parabola; pitchInSec turns a
 * time span into that call. detectOnsetsSec builds an RMS envelope from a prefix sum of squares
 * and runs an armed and disarmed state machine over it, placing each onset at the half-peak
 * crossing of its rise. The remaining functions turn results into numbers compared against
 * tolerances.
 */
#include "measure.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace testsupport
{

namespace
{
    // Squared difference of the signal with itself lag samples later, over the first window samples.
    double differenceAt (const float* x, size_t window, size_t lag)
    {
        // Reads x[0 .. window + lag), so the caller must keep window + lag within the signal.
        double sum = 0.0;
        for (size_t j = 0; j < window; ++j)
        {
            const double d = (double) x[j] - (double) x[j + lag];
            sum += d * d;
        }
        return sum;
    }
}

double estimatePitchHz (const float* x, size_t n, double sampleRate, double minHz, double maxHz)
{
    if (x == nullptr || sampleRate <= 0.0 || minHz <= 0.0 || maxHz <= minHz)
        return 0.0;

    // Lags are periods in samples. At 44100 Hz, maxHz 1000 gives minLag 44 and minHz 60 gives
    // maxLag 736. minLag stays at least 2 so that best - 1 below is a real lag.
    const auto minLag = std::max<size_t> (2, (size_t) std::floor (sampleRate / maxHz));
    const auto maxLag = (size_t) std::ceil (sampleRate / minHz) + 1;
    // Needs two periods of the lowest pitch, for example 1472 samples at 44100 Hz with the default
    // bounds, and a few lags to search between the bounds.
    if (n < 2 * maxLag || minLag + 2 >= maxLag)
        return 0.0;

    // window + maxLag equals n, so every difference stays within x.
    const size_t window = n - maxLag;
    // Index 0 is left unused so that d[lag] matches lag.
    std::vector<double> d (maxLag + 1, 0.0);
    for (size_t lag = 1; lag <= maxLag; ++lag)
        d[lag] = differenceAt (x, window, lag);

    // The normalised function only finds the dip: its running-mean factor would pull the
    // interpolated minimum, so the raw difference is interpolated.
    constexpr double threshold = 0.15;
    double runningSum = 0.0;
    size_t best = 0;
    // Stops before maxLag, so d[best + 1] is still inside d for the parabola.
    for (size_t lag = 1; lag < maxLag; ++lag)
    {
        // The running sum includes lags below minLag, so the normalisation is the mean over every
        // lag from 1.
        runningSum += d[lag];
        if (lag < minLag || runningSum <= 0.0)
            continue;
        // d[lag] divided by the mean of d[1 .. lag]: near 1 for noise and near 0 at a period.
        const double normalised = d[lag] * (double) lag / runningSum;
        if (normalised < threshold)
        {
            best = lag;
            // The first lag under the threshold may still lie on the falling side of the dip, so
            // the search moves on while the difference keeps falling.
            while (best + 1 < maxLag && d[best + 1] < d[best])
                ++best;
            break;
        }
    }
    if (best == 0)
        return 0.0;

    // Fits a parabola through three neighbours. For example, a = 4, b = 1, c = 2 gives curvature 4
    // and a shift of 0.5 · 2 / 4 = 0.25, so the period is best + 0.25 samples.
    const double a = d[best - 1], b = d[best], c = d[best + 1];
    const double curvature = a - 2.0 * b + c;
    // A flat or concave triple gets no refinement, and the shift is held within one sample of
    // best.
    const double shift = curvature > 0.0 ? std::clamp (0.5 * (a - c) / curvature, -1.0, 1.0) : 0.0;
    return sampleRate / ((double) best + shift);
}

double pitchInSec (const std::vector<float>& x, double sampleRate, double startSec, double endSec)
{
    // Seconds are rounded to the nearest sample, and the end is clipped to the signal. A span that
    // begins past the end therefore gives end <= begin and returns 0.
    const auto begin = (long long) std::lround (startSec * sampleRate);
    const auto end = std::min ((long long) x.size(), (long long) std::lround (endSec * sampleRate));
    if (begin < 0 || end <= begin)
        return 0.0;
    return estimatePitchHz (x.data() + begin, (size_t) (end - begin), sampleRate);
}

std::vector<double> detectOnsetsSec (const float* x, size_t n, double sampleRate, const OnsetOptions& options)
{
    std::vector<double> onsets;
    if (x == nullptr || n == 0 || sampleRate <= 0.0)
        return onsets;

    // Prefix sums of squares: the energy of x[a .. b) is energy[b] - energy[a], so each frame
    // costs constant time.
    std::vector<double> energy (n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        energy[i + 1] = energy[i] + (double) x[i] * (double) x[i];

    // At 44100 Hz the defaults give a hop of 44 samples and a halfWindow of 110 (0.0025 · 44100 =
    // 110.25, rounded).
    const auto hop = std::max<long long> (1, std::lround (options.hopSec * sampleRate));
    const auto halfWindow = std::max<long long> (1, std::lround (0.5 * options.windowSec * sampleRate));
    // One frame per hop, rounded up so the last partial hop is covered. Frame k is centred on
    // sample k · hop.
    const auto frames = (size_t) (((long long) n + hop - 1) / hop);
    std::vector<double> env (frames);
    double loudest = 0.0;
    for (size_t k = 0; k < frames; ++k)
    {
        const long long centre = (long long) k * hop;
        const auto from = (size_t) std::max (0LL, centre - halfWindow);
        const auto to = (size_t) std::min ((long long) n, centre + halfWindow);
        // Windows are cut at both ends of the signal, so edge frames average fewer samples.
        env[k] = to > from ? std::sqrt ((energy[to] - energy[from]) / (double) (to - from)) : 0.0;
        loudest = std::max (loudest, env[k]);
    }
    // An all-silent signal yields no onsets.
    if (loudest <= 0.0)
        return onsets;

    // Thresholds become amplitude ratios: floorDb -20 gives a tenth of the loudest frame, and
    // rearmDb -12 about 0.25 of the note's peak.
    const double floor = loudest * std::pow (10.0, options.floorDb / 20.0);
    const double rearmFactor = std::pow (10.0, options.rearmDb / 20.0);
    // At least one frame. The default 0.12 s with a 44-sample hop at 44100 Hz gives 120 frames.
    const auto peakFrames = (size_t) std::max (1.0, options.peakSearchSec * sampleRate / (double) hop);
    const double hopSec = (double) hop / sampleRate;

    constexpr double minRiseFactor = 2.0; // 6 dB above the valley since re-arming
    // Starts armed with a valley of 0, so the first note only has to cross the floor. After a
    // note, the valley restarts at the frame that re-armed.
    bool armed = true;
    size_t armedAt = 0;
    double notePeak = 0.0;
    double valley = 0.0;
    for (size_t k = 0; k < frames; ++k)
    {
        if (! armed)
        {
            // While disarmed, the note's peak follows the envelope upward, and re-arming needs a
            // fall of rearmDb below that running peak.
            notePeak = std::max (notePeak, env[k]);
            if (env[k] < notePeak * rearmFactor)
            {
                armed = true;
                armedAt = k;
                valley = env[k];
            }
            continue;
        }
        // The lowest envelope since re-arming. A rise must reach twice it, which is 6 dB, to
        // trigger.
        valley = std::min (valley, env[k]);
        if (env[k] < floor || env[k] < valley * minRiseFactor)
            continue;

        double peak = 0.0;
        // The peak over peakFrames frames from the trigger; its half marks the onset.
        for (size_t j = k; j < std::min (frames, k + peakFrames); ++j)
            peak = std::max (peak, env[j]);

        // Back to the foot of this rise, then forward to the half-amplitude point.
        size_t foot = k;
        // Never goes back before armedAt, so the foot does not reach into the previous note's
        // decay.
        while (foot > armedAt && env[foot - 1] < env[foot])
            --foot;
        const double half = 0.5 * peak;
        size_t j = foot;
        while (j < frames && env[j] < half)
            ++j;
        double t = (double) j;
        // Interpolates linearly across the half crossing. For example, env 0.3 then 0.7 with half
        // at 0.5 puts t at j - 0.5.
        if (j > foot && env[j] > env[j - 1])
            t = (double) (j - 1) + (half - env[j - 1]) / (env[j] - env[j - 1]);

        const double onsetSec = t * hopSec;
        // An onset closer than minGapSec to the last one is dropped, but the detector still
        // disarms for it.
        if (onsets.empty() || onsetSec - onsets.back() >= options.minGapSec)
            onsets.push_back (onsetSec);
        armed = false;
        notePeak = peak;
        // Skips to the half crossing, and the loop's ++k carries on from there while disarmed.
        k = std::max (k, j);
    }
    return onsets;
}

std::vector<double> onsetErrorsSec (const std::vector<double>& detected, const std::vector<double>& expected, double toleranceSec)
{
    std::vector<double> errors;
    errors.reserve (expected.size());
    for (const double e : expected)
    {
        // NaN means no match. Among detected onsets within tolerance the nearest wins, and on an
        // exact tie the first in detected's order is kept.
        double best = std::numeric_limits<double>::quiet_NaN();
        for (const double d : detected)
            if (std::abs (d - e) <= toleranceSec && (std::isnan (best) || std::abs (d - e) < std::abs (best)))
                best = d - e;
        errors.push_back (best);
    }
    return errors;
}

double rmsDb (const float* x, size_t n)
{
    if (x == nullptr || n == 0)
        return -200.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += (double) x[i] * (double) x[i];
    const double rms = std::sqrt (sum / (double) n);
    // An RMS below 1e-10 is floored to -200 dB, so silence still gives a finite number.
    return rms > 1e-10 ? 20.0 * std::log10 (rms) : -200.0;
}

double centsBetween (double hz, double referenceHz)
{
    // For example, 446 Hz against 440 Hz is about +23.4 cents.
    return 1200.0 * std::log2 (hz / referenceHz);
}

} // namespace testsupport
