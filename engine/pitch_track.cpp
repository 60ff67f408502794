// Pitch tracking: YIN (cumulative mean normalised difference) on a low-passed copy of the
// signal at about 11 to 12 kHz, each voiced period refined on the full-rate signal, then short
// voiced runs dropped and octave jumps folded back.

#include "talign.h"
#include "pitch_track.h"
#include "parameter_checks.h"
#include "samples.h"
#include "stop_check.h"

#include <numbers>

namespace talign
{
namespace
{

using pitchtrack::spanStart;

constexpr double pi = std::numbers::pi;

//==============================================================================
// Decimation

struct Decimated
{
    std::vector<float> samples;
    int factor = 1;         // full-rate samples per decimated sample
    bool refinable = false; // true when the signal was decimated, so periods are refined at full rate
};

std::vector<double> lowPassTaps (int factor)
{
    const int half = 8 * factor;
    const double cutoff = 0.45 / factor;
    std::vector<double> taps (static_cast<size_t> (2 * half + 1));
    double sum = 0.0;

    for (int j = -half; j <= half; ++j)
    {
        const double ideal = j == 0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * j) / (pi * j);
        const double blackman = 0.42 + 0.5 * std::cos (pi * j / half) + 0.08 * std::cos (2.0 * pi * j / half);
        taps[static_cast<size_t> (j + half)] = ideal * blackman;
        sum += ideal * blackman;
    }

    for (auto& tap : taps)
        tap /= sum;

    return taps;
}

// Output samples of the low-pass filter between two looks at the stop query: some milliseconds.
constexpr int64_t decimatedPerStopCheck = 1 << 14;

// The signal low-passed and decimated; without samples once check asks to stop.
Decimated decimate (const float* x, int64_t n, double sampleRate, StopCheck& check)
{
    Decimated result;
    const auto a = static_cast<int> (std::min (1.0e6, std::floor (sampleRate / 11000.0)));

    if (a < 2)
    {
        result.samples.assign (x, x + n);
        return result;
    }

    result.factor = a;
    result.refinable = true;

    const auto taps = lowPassTaps (a);
    const int half = 8 * a;
    const int64_t count = n / a + 1;
    result.samples.resize (static_cast<size_t> (count));

    for (int64_t k = 0; k < count; ++k)
    {
        if (stopRequestedAt (check, k, decimatedPerStopCheck))
            return {};

        const int64_t centre = k * a;
        const int64_t first = std::max<int64_t> (-half, -centre);
        const int64_t last = std::min<int64_t> (half, n - 1 - centre);

        // Four partial sums let the additions overlap instead of waiting on each other.
        double sums[4] = {};
        int64_t j = first;

        for (; j + 3 <= last; j += 4)
            for (int lane = 0; lane < 4; ++lane)
                sums[lane] += static_cast<double> (x[centre + j + lane]) * taps[static_cast<size_t> (j + lane + half)];

        for (; j <= last; ++j)
            sums[0] += static_cast<double> (x[centre + j]) * taps[static_cast<size_t> (j + half)];

        result.samples[static_cast<size_t> (k)] = static_cast<float> ((sums[0] + sums[1]) + (sums[2] + sums[3]));
    }

    return result;
}

//==============================================================================
// Frames

struct Sizes
{
    double rate = 0;    // decimated sample rate
    int window = 0;     // W: samples of the difference window
    int tauMin = 0;     // shortest period searched
    int tauMax = 0;     // longest period searched
    int span = 0;       // W + tauMax + 1: samples one frame looks at
    bool valid = false; // false when a limit is 0 Hz or less, or the sizes would not fit an int
    bool searchable = false; // false also when the lag range is empty (maxHz below minHz)
};

Sizes sizesFor (double rate, const PitchParams& params)
{
    Sizes sizes;
    sizes.rate = rate;

    const double longest = std::ceil (rate / params.minHz);
    const double shortest = std::max (2.0, std::floor (rate / params.maxHz));
    const double window = std::max (16.0, std::round (rate * params.windowSec));
    constexpr double largest = 1 << 24;

    if (! (params.minHz > 0.0 && params.maxHz > 0.0 && longest <= largest && window <= largest))
        return sizes;

    sizes.window = static_cast<int> (window);
    sizes.tauMax = static_cast<int> (longest);
    sizes.tauMin = static_cast<int> (std::min (shortest, largest));
    sizes.span = sizes.window + sizes.tauMax + 1;
    sizes.valid = true;
    sizes.searchable = sizes.tauMin <= sizes.tauMax;
    return sizes;
}

// Copies length samples starting at start into out as doubles, with zeros outside [0, n).
void copySpan (const float* x, int64_t n, int64_t start, int length, std::vector<double>& out)
{
    out.assign (static_cast<size_t> (length), 0.0);
    const int64_t from = std::max<int64_t> (0, start);
    const int64_t to = std::min<int64_t> (n, start + length);

    for (int64_t k = from; k < to; ++k)
        out[static_cast<size_t> (k - start)] = x[k];
}

// Frames between two looks at the stop query where each costs no more than a span's samples.
constexpr int framesPerStopCheck = 1024;

// Every frame's level; without levels once check asks to stop.
std::vector<float> frameLevelsDb (const std::vector<float>& y, int frames, double hopSec, const Sizes& sizes, StopCheck& check)
{
    std::vector<float> levels (static_cast<size_t> (frames));
    const auto count = static_cast<int64_t> (y.size());

    for (int i = 0; i < frames; ++i)
    {
        if (stopRequestedAt (check, i, framesPerStopCheck))
            return {};

        const int64_t start = spanStart (i, hopSec, sizes.rate, sizes.span);
        const int64_t from = std::max<int64_t> (0, start);
        const int64_t to = std::min<int64_t> (count, start + sizes.span);
        double energy = 0.0;

        for (int64_t k = from; k < to; ++k)
            energy += static_cast<double> (y[static_cast<size_t> (k)]) * y[static_cast<size_t> (k)];

        levels[static_cast<size_t> (i)] = static_cast<float> (10.0 * std::log10 (energy / sizes.span + 1e-20));
    }

    return levels;
}

// The loudest frame's level over the take's sound: a stray sample beyond any sound's level is
// left out, as every level measured over a whole take leaves it out, so that it raises only its
// own frames and not the gate of all the others. levels are the frames' levels as read.
float loudestSoundDb (const float* x, int64_t n, double sampleRate, const std::vector<float>& levels,
                      double hopSec, const Sizes& sizes, StopCheck& check)
{
    std::vector<float> store;
    const float* sound = withStraySamplesSilenced (x, n, store);
    const auto soundLevels = sound == x ? std::vector<float>()
                                        : frameLevelsDb (decimate (sound, n, sampleRate, check).samples,
                                                         static_cast<int> (levels.size()), hopSec, sizes, check);
    const auto& measured = sound == x ? levels : soundLevels;

    float loudest = -200.0f;
    for (auto level : measured)
        loudest = std::max (loudest, level);

    return loudest;
}

//==============================================================================
// Period search

// Lags are summed in groups of this many, which the compiler keeps in vector registers.
constexpr int lagGroup = 8;

// Longest run of consecutive frames whose differences are summed together.
constexpr int runFrames = 32;

struct RunWorkspace
{
    std::vector<double> samples;
    std::vector<std::pair<int64_t, int>> marks; // window edges of the run's frames: (position, slot)
    std::vector<double> snapshots;              // running sums per slot, paddedLags values each
};

int paddedLags (const Sizes& sizes)
{
    return (sizes.tauMax + 1 + lagGroup - 1) / lagGroup * lagGroup;
}

// The difference functions d(1 .. tauMax + 1) of consecutive frames whose windows start at
// starts. Their windows overlap several times over, so each lag's squared differences are summed
// once along the run, and a frame's d is the growth of those running sums across its window.
// Writes starts.size() rows of paddedLags values; row f, column tau - 1 holds d(tau) of frame f.
void differencesOfRun (const std::vector<float>& y, const std::vector<int64_t>& starts, const Sizes& sizes,
                       RunWorkspace& work, std::vector<double>& differences)
{
    const int padded = paddedLags (sizes);
    const auto frames = static_cast<int> (starts.size());
    const int64_t origin = starts.front();
    const int64_t length = starts.back() + sizes.window - origin;

    copySpan (y.data(), static_cast<int64_t> (y.size()), origin, static_cast<int> (length + padded), work.samples);

    work.marks.clear();
    for (int f = 0; f < frames; ++f)
    {
        work.marks.emplace_back (starts[static_cast<size_t> (f)] - origin, 2 * f);
        work.marks.emplace_back (starts[static_cast<size_t> (f)] + sizes.window - origin, 2 * f + 1);
    }
    std::sort (work.marks.begin(), work.marks.end());

    work.snapshots.resize (static_cast<size_t> (2 * frames * padded));
    const double* samples = work.samples.data();

    for (int group = 0; group < padded; group += lagGroup)
    {
        double sums[lagGroup] = {};
        int64_t k = 0;

        for (const auto& [position, slot] : work.marks)
        {
            for (; k < position; ++k)
            {
                const double here = samples[k];
                const double* ahead = samples + k + 1 + group; // lag group + 1 + lane

                for (int lane = 0; lane < lagGroup; ++lane)
                {
                    const double e = here - ahead[lane];
                    sums[lane] += e * e;
                }
            }

            std::copy (sums, sums + lagGroup, work.snapshots.begin() + slot * padded + group);
        }
    }

    differences.resize (static_cast<size_t> (frames * padded));
    for (int f = 0; f < frames; ++f)
        for (int column = 0; column < padded; ++column)
            differences[static_cast<size_t> (f * padded + column)] = work.snapshots[static_cast<size_t> ((2 * f + 1) * padded + column)]
                                                                    - work.snapshots[static_cast<size_t> (2 * f * padded + column)];
}

// The cumulative mean normalised difference d'(0 .. tauMax + 1) from d(1 .. tauMax + 1), which
// difference holds from its first element on.
void normaliseDifference (const double* difference, const Sizes& sizes, std::vector<double>& normalised)
{
    const int lags = sizes.tauMax + 1;
    normalised.assign (static_cast<size_t> (lags + 1), 1.0);
    double cumulative = 0.0;

    for (int tau = 1; tau <= lags; ++tau)
    {
        const double d = difference[tau - 1];
        cumulative += d;

        if (cumulative > 0.0)
            normalised[static_cast<size_t> (tau)] = d * tau / cumulative;
    }
}

int choosePeriod (const std::vector<double>& d, const Sizes& sizes, double threshold)
{
    const auto at = [&d] (int tau) { return d[static_cast<size_t> (tau)]; };

    for (int tau = sizes.tauMin; tau <= sizes.tauMax; ++tau)
    {
        if (at (tau) < threshold)
        {
            while (tau < sizes.tauMax && at (tau + 1) < at (tau))
                ++tau;

            return tau;
        }
    }

    int best = sizes.tauMin;

    for (int tau = sizes.tauMin + 1; tau <= sizes.tauMax; ++tau)
        if (at (tau) < at (best))
            best = tau;

    return best;
}

// Offset of the vertex of the parabola through (-1, p), (0, q), (1, u), within half a step.
double parabolicOffset (double p, double q, double u)
{
    const double g = p - 2.0 * q + u;

    if (std::abs (g) < 1e-20)
        return 0.0;

    return std::clamp ((p - u) * 0.5 / g, -0.5, 0.5);
}

double sumOfSquaredDifferences (const double* span, int length, int lag)
{
    double sums[4] = {};
    int k = 0;

    for (; k + 4 <= length; k += 4)
    {
        for (int lane = 0; lane < 4; ++lane)
        {
            const double e = span[k + lane] - span[k + lane + lag];
            sums[lane] += e * e;
        }
    }

    for (; k < length; ++k)
    {
        const double e = span[k] - span[k + lag];
        sums[0] += e * e;
    }

    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

// Refines a period of periodSamples full-rate samples on the full-rate signal around a frame.
double refinePeriod (const float* x, int64_t n, int frame, double hopSec, double sampleRate,
                     int factor, const Sizes& sizes, double periodSamples,
                     std::vector<double>& span, std::vector<double>& differences)
{
    const int lo = std::max (2, static_cast<int> (std::floor (periodSamples)) - factor - 1);
    const int hi = static_cast<int> (std::ceil (periodSamples)) + factor + 1;
    const int window = factor * sizes.window;
    const int64_t start = spanStart (frame, hopSec, sampleRate, static_cast<double> (factor) * sizes.span);

    copySpan (x, n, start, window + hi, span);

    differences.clear();
    for (int tau = lo; tau <= hi; ++tau)
        differences.push_back (sumOfSquaredDifferences (span.data(), window, tau));

    const auto best = static_cast<int> (std::min_element (differences.begin(), differences.end()) - differences.begin());

    if (best > 0 && best < hi - lo)
    {
        const auto at = [&differences] (int k) { return differences[static_cast<size_t> (k)]; };
        return lo + best + parabolicOffset (at (best - 1), at (best), at (best + 1));
    }

    return periodSamples;
}

int frameCount (int64_t n, double sampleRate, double hopSec)
{
    const double frames = std::floor (static_cast<double> (n) / sampleRate / hopSec) + 1.0;
    return frames < static_cast<double> (std::numeric_limits<int>::max()) ? static_cast<int> (frames) : 0;
}

} // namespace

//==============================================================================
namespace pitchtrack
{

int64_t spanStart (int frame, double hopSec, double rate, double spanSamples)
{
    return std::lround (frame * hopSec * rate - spanSamples / 2.0);
}

void removeShortVoicedRuns (std::vector<float>& f0Hz)
{
    const size_t count = f0Hz.size();
    size_t i = 0;

    while (i < count)
    {
        if (! (f0Hz[i] > 0.0f))
        {
            ++i;
            continue;
        }

        size_t end = i;
        while (end < count && f0Hz[end] > 0.0f)
            ++end;

        if (end - i <= 2)
            std::fill (f0Hz.begin() + static_cast<std::ptrdiff_t> (i), f0Hz.begin() + static_cast<std::ptrdiff_t> (end), 0.0f);

        i = end;
    }
}

void foldOctaveJumps (std::vector<float>& f0Hz)
{
    constexpr int radius = 12;
    constexpr size_t fewestNeighbours = 5;
    const auto frames = static_cast<int> (f0Hz.size());

    std::vector<double> cents (f0Hz.size());
    for (size_t i = 0; i < f0Hz.size(); ++i)
        cents[i] = centsFromHz (f0Hz[i]);

    const auto before = f0Hz;
    std::vector<double> neighbourhood;

    for (int i = 0; i < frames; ++i)
    {
        if (! (before[static_cast<size_t> (i)] > 0.0f))
            continue;

        neighbourhood.clear();
        for (int j = std::max (0, i - radius); j <= std::min (i + radius, frames - 1); ++j)
            if (before[static_cast<size_t> (j)] > 0.0f)
                neighbourhood.push_back (cents[static_cast<size_t> (j)]);

        if (neighbourhood.size() < fewestNeighbours)
            continue;

        const auto upper = neighbourhood.begin() + static_cast<std::ptrdiff_t> (neighbourhood.size() / 2);
        std::nth_element (neighbourhood.begin(), upper, neighbourhood.end());
        const double jump = cents[static_cast<size_t> (i)] - *upper;

        if (std::abs (jump - 1200.0) < 250.0)
            f0Hz[static_cast<size_t> (i)] = before[static_cast<size_t> (i)] * 0.5f;
        else if (std::abs (jump + 1200.0) < 250.0)
            f0Hz[static_cast<size_t> (i)] = before[static_cast<size_t> (i)] * 2.0f;
    }
}

} // namespace pitchtrack

//==============================================================================
PitchTrack trackPitch (const float* x, int64_t n, double sampleRate, const PitchParams& params,
                       const StopQuery& stop)
{
    PitchTrack track;
    track.hopSec = params.hopSec;
    track.sampleRate = sampleRate;

    if (x == nullptr || n < 1 || ! isUsableSampleRate (sampleRate) || ! (params.hopSec >= shortestPitchHopSec)
        || badPitchParameter (params) != nullptr)
        return track;

    StopCheck check { stop };
    const auto stopped = [&track]
    {
        PitchTrack nothing;
        nothing.hopSec = track.hopSec;
        nothing.sampleRate = track.sampleRate;
        nothing.stopped = true;
        return nothing;
    };

    if (stopRequested (check))
        return stopped();

    // Samples that are not finite, or too large for their power to be computed, are silence.
    std::vector<float> usable;
    x = withUnusableSamplesSilenced (x, n, usable);

    const int frames = frameCount (n, sampleRate, params.hopSec);
    if (frames < 1)
        return track;

    const auto decimated = decimate (x, n, sampleRate, check);
    const auto& y = decimated.samples;

    if (check.stopped)
        return stopped();

    const auto sizes = sizesFor (sampleRate / decimated.factor, params);

    track.f0Hz.assign (static_cast<size_t> (frames), 0.0f);
    track.aperiodicity.assign (static_cast<size_t> (frames), 1.0f);

    if (! sizes.valid)
        return track;

    const auto levels = frameLevelsDb (y, frames, params.hopSec, sizes, check);
    const float loudest = check.stopped ? 0.0f : loudestSoundDb (x, n, sampleRate, levels, params.hopSec, sizes, check);

    if (check.stopped)
        return stopped();

    const auto analysed = [&] (float level) { return level > loudest - params.rangeDb && level > params.floorDb; };
    const auto gated = [&] (float level) { return level > loudest - 30.0f && level > params.floorDb; };

    // Periods and aperiodicities of the frames that pass the level gates, in runs of
    // consecutive frames that share their difference sums.
    std::vector<double> period (static_cast<size_t> (frames), 0.0);

    if (sizes.searchable) // an empty lag range (maxHz below minHz) leaves every frame unvoiced
    {
        RunWorkspace work;
        std::vector<int64_t> starts;
        std::vector<double> differences, normalised;
        const int padded = paddedLags (sizes);

        // A run of up to 32 frames costs some hundreds of microseconds.
        for (int first = 0, run = 0; first < frames;)
        {
            if (! analysed (levels[static_cast<size_t> (first)]))
            {
                ++first;
                continue;
            }

            if (stopRequestedAt (check, run++, 4))
                return stopped();

            starts.clear();
            int end = first;
            for (; end < frames && end - first < runFrames && analysed (levels[static_cast<size_t> (end)]); ++end)
                starts.push_back (spanStart (end, params.hopSec, sizes.rate, sizes.span));

            differencesOfRun (y, starts, sizes, work, differences);

            for (int i = first; i < end; ++i)
            {
                normaliseDifference (differences.data() + (i - first) * padded, sizes, normalised);

                const int tau = choosePeriod (normalised, sizes, params.threshold);
                track.aperiodicity[static_cast<size_t> (i)] = static_cast<float> (normalised[static_cast<size_t> (tau)]);

                double refined = tau;
                if (tau > sizes.tauMin && tau < sizes.tauMax)
                    refined += parabolicOffset (normalised[static_cast<size_t> (tau - 1)], normalised[static_cast<size_t> (tau)],
                                                normalised[static_cast<size_t> (tau + 1)]);

                period[static_cast<size_t> (i)] = refined;
            }

            first = end;
        }
    }

    std::vector<double> fullRateSpan, fullRateDifferences;
    int voicedAndGated = 0;

    // A voiced frame's refinement on the full-rate signal costs some microseconds.
    constexpr int refinedPerStopCheck = 256;

    for (int i = 0; i < frames; ++i)
    {
        if (stopRequestedAt (check, i, refinedPerStopCheck))
            return stopped();

        const float level = levels[static_cast<size_t> (i)];

        if (gated (level))
            ++track.gatedFrames;

        const bool voiced = period[static_cast<size_t> (i)] > 0.0
                         && track.aperiodicity[static_cast<size_t> (i)] < params.voicedThreshold
                         && analysed (level);
        if (! voiced)
            continue;

        double fullRatePeriod = period[static_cast<size_t> (i)] * decimated.factor;
        if (decimated.refinable)
            fullRatePeriod = refinePeriod (x, n, i, params.hopSec, sampleRate, decimated.factor, sizes,
                                           fullRatePeriod, fullRateSpan, fullRateDifferences);

        track.f0Hz[static_cast<size_t> (i)] = static_cast<float> (sampleRate / fullRatePeriod);

        if (gated (level))
            ++voicedAndGated;
    }

    track.voicedFraction = track.gatedFrames > 0 ? static_cast<double> (voicedAndGated) / track.gatedFrames : 0.0;

    pitchtrack::removeShortVoicedRuns (track.f0Hz);
    pitchtrack::foldOctaveJumps (track.f0Hz);

    if (stopRequested (check))
        return stopped();

    return track;
}

} // namespace talign
