#include "render_warped.h"

#include "parameter_checks.h"
#include "samples.h"
#include "stop_check.h"
#include "dsp/Stretcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <numbers>

namespace talign
{

ConstChannelPointers::ConstChannelPointers (const Channels& channels)
    : source (channels), pointers (channels.size())
{
    pointAt (0);
}

void ConstChannelPointers::pointAt (int64_t index)
{
    for (size_t c = 0; c < pointers.size(); ++c)
        pointers[c] = source[c].data() + index;
}

ChannelPointers::ChannelPointers (Channels& channels)
{
    pointers.reserve (channels.size());

    for (auto& channel : channels)
        pointers.push_back (channel.data());
}

namespace
{

constexpr const char* stageName = "stretch";

void report (const ProgressCallback& progress, double fraction)
{
    if (progress)
        progress (fraction, stageName);
}

// Source positions this far out lie beyond any double, and so does anything a grain, a search or
// the library's padding adds to them, so they are kept there: rounding them cannot overflow.
// NaN (what a curve spanning the whole double range can interpolate to) lies outside too.
constexpr double farOutsideSamples = 0x1p60;

double representable (double sample)
{
    return std::isnan (sample) ? farOutsideSamples : std::clamp (sample, -farOutsideSamples, farOutsideSamples);
}

// The source position, in samples of the double, that output sample t plays.
struct SourceMap
{
    const std::vector<double>& positions;
    double hop;

    double at (int64_t t) const { return representable (positionAt (positions, (double) t / hop) * hop); }
};

// What a channel may be read up to: the first channel's length, or its own when it is shorter.
std::vector<int64_t> readableLengths (const Channels& channels)
{
    const auto n = (int64_t) channels.front().size();
    std::vector<int64_t> lengths;

    for (const auto& channel : channels)
        lengths.push_back (std::min (n, (int64_t) channel.size()));

    return lengths;
}

//==============================================================================
// The own overlap-add stretcher

using Doubles4 = double __attribute__ ((vector_size (32)));

// sum += a[0 .. 4) b[0 .. 4). Vectors pass by reference only: passing one by value would tie the
// calling convention to the instruction set.
void multiplyAdd (Doubles4& sum, const double* a, const double* b)
{
    Doubles4 x, y;
    std::memcpy (&x, a, sizeof (x));
    std::memcpy (&y, b, sizeof (y));
    sum += x * y;
}

// Σ a[k] b[k] in sixteen lanes added up in a fixed order, so that every instruction set gives
// bit-identical results. The inputs are floats widened to double, whose products are exact, so
// fused and separate multiply-adds agree too.
[[gnu::target_clones ("arch=x86-64-v3", "default")]]
double dotProduct (const double* a, const double* b, int count)
{
    Doubles4 s0 {}, s1 {}, s2 {}, s3 {};
    int k = 0;

    for (; k + 16 <= count; k += 16)
    {
        multiplyAdd (s0, a + k, b + k);
        multiplyAdd (s1, a + k + 4, b + k + 4);
        multiplyAdd (s2, a + k + 8, b + k + 8);
        multiplyAdd (s3, a + k + 12, b + k + 12);
    }

    double tail = 0;

    for (; k < count; ++k)
        tail += a[k] * b[k];

    const auto sum = (s0 + s1) + (s2 + s3);
    return ((sum[0] + sum[1]) + (sum[2] + sum[3])) + tail;
}

class OverlapAddStretcher
{
public:
    OverlapAddStretcher (const Channels& input, double sampleRate, const std::vector<double>& positions,
                         int hop, const StretchParams& params)
        : channels (input),
          readable (readableLengths (input)),
          n ((int64_t) input.front().size()),
          rate (sampleRate),
          curve (positions),
          map { positions, (double) hop },
          analysisHop (hop),
          grainHop ((int) std::max (16L, std::lround (params.hopSec * sampleRate))),
          searchRadius ((int) std::max (1L, std::lround (params.searchSec * sampleRate))),
          entryRadius ((int) std::max (0L, std::lround (params.entrySearchSec * sampleRate))),
          lagPenalty (params.lagPenalty)
    {
        buildWindow();
        referenceWindow.resize ((size_t) grainHop);
        const int searchSpan = std::max (2 * searchRadius + 5, 2 * entryRadius + 1);
        searchWindow.resize ((size_t) (searchSpan + grainHop));
        searchEnergy.resize (searchWindow.size() + 1);
        referenceSums.resize (searchWindow.size());
    }

    // False when check asked it to stop part-way.
    bool render (Channels& result, int64_t numSamples, const ProgressCallback& progress, RenderStats* stats, StopCheck& check)
    {
        const int64_t N = grainHop;
        const int64_t grains = numSamples / N + 2;
        const auto P = (int64_t) curve.size();

        if (! measureMeanPower (check))
            return false;

        // A grain with its similarity search takes some microseconds.
        constexpr int64_t grainsPerStopCheck = 64;

        for (int64_t i = 0; i < grains; ++i)
        {
            if (stopRequestedAt (check, i, grainsPerStopCheck))
                return false;

            const int64_t centre = i * N;
            const int64_t ideal = std::llround (map.at (centre)) - N;
            continuation += N;
            const double energy = i == 0 ? 0.0 : loadReference();

            const int64_t j = centre / analysisHop;
            int64_t start = ideal;

            if (j + 1 >= P)
            {
                entryOffset = 0;
                inRateOne = false;

                if (i > 0)
                    start = stretchedStart (ideal, energy);
            }
            else
            {
                const bool rateOne = std::abs (curve[(size_t) j + 1] - curve[(size_t) j] - 1.0) <= 1.0e-9;

                if (! rateOne)
                    entryOffset = 0;

                if (rateOne && i > 0 && inRateOne)
                {
                    start = ideal + entryOffset;
                }
                else if (rateOne && i > 0)
                {
                    start = entryStart (ideal, energy, i);
                    inRateOne = true;
                }
                else
                {
                    inRateOne = rateOne;

                    if (i > 0)
                        start = stretchedStart (ideal, energy);
                }
            }

            addGrain (result, centre - N, start, numSamples);
            continuation = start;

            if (i % 4096 == 0)
                report (progress, (double) i / (double) grains);
        }

        report (progress, 1.0);

        if (stats != nullptr)
        {
            stats->seamCount = seamCount;
            stats->entrySeamCount = entrySeamCount;
            stats->minEntrySimilarity = minEntrySimilarity;
            stats->meanSeamSimilarity = similarityCount > 0 ? similaritySum / similarityCount : 1.0;
        }

        return true;
    }

private:
    // The reference the searches compare is the sum of all channels in channel order (zero
    // outside the double), formed where it is read rather than kept whole: count samples from
    // sample `from` on.
    void sumChannels (int64_t from, float* destination, int64_t count) const
    {
        std::fill (destination, destination + count, 0.0f);

        for (size_t c = 0; c < channels.size(); ++c)
        {
            const int64_t first = std::max<int64_t> (0, -from);
            const int64_t last = std::min (count, readable[c] - from);
            const float* source = channels[c].data();

            for (int64_t k = first; k < last; ++k)
                destination[k] += source[from + k];
        }
    }

    // The mean power of the reference over the samples that carry sound: above 1e-4, and no
    // louder than a sum of sound samples can be. A stray sample far beyond full scale would
    // otherwise outweigh the whole take and raise the energy floor everywhere. False when check
    // asked it to stop part-way.
    bool measureMeanPower (StopCheck& check)
    {
        constexpr int64_t block = 4096;
        constexpr int64_t blocksPerStopCheck = 16;
        const float loudest = loudestSoundLevel (channels.size());
        std::vector<float> sums ((size_t) block);
        double sum = 0;
        int64_t count = 0;

        for (int64_t from = 0; from < n; from += block)
        {
            if (stopRequestedAt (check, from / block, blocksPerStopCheck))
                return false;

            const int64_t length = std::min (block, n - from);
            sumChannels (from, sums.data(), length);

            for (int64_t k = 0; k < length; ++k)
            {
                const float x = sums[(size_t) k];

                if (std::abs (x) > 1.0e-4f && isWithinSoundLevel (x, loudest))
                {
                    sum += (double) x * x;
                    ++count;
                }
            }
        }

        meanPower = count > 0 ? sum / (double) count : 0.0;
        energyFloor = 0.03 * meanPower;
        return true;
    }

    // sin² windows one hop apart sum to one, so the overlap-add needs no normalisation.
    void buildWindow()
    {
        window.resize ((size_t) (2 * grainHop));

        for (size_t k = 0; k < window.size(); ++k)
        {
            const double s = std::sin (std::numbers::pi * ((double) k + 0.5) / (2.0 * grainHop));
            window[k] = (float) (s * s);
        }
    }

    // Copies count reference samples from `from` on, widened to double, zero outside the double.
    void copyReference (int64_t from, double* destination, int count)
    {
        sumChannels (from, referenceSums.data(), count);
        std::copy_n (referenceSums.data(), count, destination);
    }

    // Loads what would continue the previous grain seamlessly; returns its energy.
    double loadReference()
    {
        copyReference (continuation, referenceWindow.data(), grainHop);
        return dotProduct (referenceWindow.data(), referenceWindow.data(), grainHop);
    }

    // Loads the reference around the candidate starts from..to, with running sums of its squares
    // that give each candidate's energy at once.
    void loadCandidates (int64_t from, int64_t to)
    {
        const int count = (int) (to - from) + grainHop;
        candidatesFrom = from;
        copyReference (from, searchWindow.data(), count);
        searchEnergy[0] = 0.0;

        for (int k = 0; k < count; ++k)
            searchEnergy[(size_t) k + 1] = searchEnergy[(size_t) k] + searchWindow[(size_t) k] * searchWindow[(size_t) k];
    }

    struct Score
    {
        double similarity = 0;
        double score = 0;
    };

    Score scoreOf (int64_t candidate, int64_t ideal, double referenceEnergy, double penalty, double divisor) const
    {
        const auto offset = (size_t) (candidate - candidatesFrom);
        const double dot = dotProduct (referenceWindow.data(), searchWindow.data() + offset, grainHop);
        const double energy = std::max (0.0, searchEnergy[offset + (size_t) grainHop] - searchEnergy[offset]);
        const double similarity = dot / std::sqrt (energy * referenceEnergy + 1.0e-20);
        return { similarity, similarity - penalty * (double) std::abs (candidate - ideal) / divisor };
    }

    double similarityAt (int64_t start, double referenceEnergy)
    {
        loadCandidates (start, start);
        return scoreOf (start, start, referenceEnergy, 0.0, 1.0).similarity;
    }

    // A grain in a stretched passage: the start near the ideal one that best continues the last
    // grain. Silence has nothing to continue, so it keeps the ideal start.
    int64_t stretchedStart (int64_t ideal, double energy)
    {
        const int64_t start = energy <= 1.0e-10 * grainHop ? ideal : bestStretchedStart (ideal, energy);

        if (start != continuation)
        {
            ++seamCount;

            if (energy / grainHop > energyFloor)
            {
                similaritySum += similarityAt (start, energy);
                ++similarityCount;
            }
        }

        return start;
    }

    // A coarse pass over every other start within the search radius, refined around its winner.
    int64_t bestStretchedStart (int64_t ideal, double energy)
    {
        const int64_t R = searchRadius;
        loadCandidates (ideal - R - 2, ideal + R + 2);

        double best = -1.0e9;
        int64_t coarse = ideal;

        for (int64_t c = ideal - R; c - ideal <= R; c += 2)
        {
            const double score = scoreOf (c, ideal, energy, lagPenalty, (double) R).score;

            if (score > best)
            {
                best = score;
                coarse = c;
            }
        }

        int64_t start = coarse;

        for (int64_t c = coarse - 2; c <= coarse + 2; ++c)
        {
            const double score = scoreOf (c, ideal, energy, lagPenalty, (double) R).score;

            if (score > best)
            {
                best = score;
                start = c;
            }
        }

        return start;
    }

    // The first grain of a passage at rate exactly 1: a short search for a seamless entry, whose
    // displacement the rest of the passage keeps.
    int64_t entryStart (int64_t ideal, double energy, int64_t grain)
    {
        const bool audible = energy / grainHop > energyFloor;
        int64_t start = ideal;
        entryOffset = 0;

        if (audible && ideal != continuation)
        {
            const int64_t E = entryRadius;
            const double divisor = (double) std::max<int64_t> (1, E);
            loadCandidates (ideal - E, ideal + E);
            double best = -1.0e9;

            for (int64_t c = ideal - E; c <= ideal + E; ++c)
            {
                const double score = scoreOf (c, ideal, energy, entryPenalty, divisor).score;

                if (score > best)
                {
                    best = score;
                    start = c;
                }
            }

            entryOffset = start - ideal;
        }

        if (start != continuation)
        {
            ++entrySeamCount;

            if (audible)
            {
                const double similarity = similarityAt (start, energy);
                minEntrySimilarity = std::min (similarity, minEntrySimilarity);

                if (similarity < 0.5)
                    debugLine ("入口のつなぎ目 %.3fs：似ている度合い %.2f、大きさ %.1fdB（平均比）",
                               (double) grain * grainHop / rate, similarity,
                               10.0 * std::log10 (energy / grainHop / meanPower));
            }
        }

        return start;
    }

    void addGrain (Channels& result, int64_t outputStart, int64_t sourceStart, int64_t numSamples) const
    {
        const auto length = (int64_t) window.size();

        for (size_t c = 0; c < channels.size(); ++c)
        {
            const int64_t from = std::max ({ int64_t (0), -outputStart, -sourceStart });
            const int64_t to = std::min ({ length, numSamples - outputStart, readable[c] - sourceStart });
            float* out = result[c].data();
            const float* in = channels[c].data();

            for (int64_t k = from; k < to; ++k)
                out[outputStart + k] += window[(size_t) k] * in[sourceStart + k];
        }
    }

    static constexpr double entryPenalty = 0.1;

    const Channels& channels;
    const std::vector<int64_t> readable;
    const int64_t n;
    const double rate;
    const std::vector<double>& curve;
    const SourceMap map;
    const int64_t analysisHop;
    const int grainHop, searchRadius, entryRadius;
    const double lagPenalty;

    std::vector<float> window, referenceSums;
    std::vector<double> referenceWindow, searchWindow, searchEnergy;
    int64_t candidatesFrom = 0;
    double meanPower = 0, energyFloor = 0;

    int64_t continuation = 0;
    bool inRateOne = false;
    int64_t entryOffset = 0;

    int32_t seamCount = 0, entrySeamCount = 0;
    double minEntrySimilarity = 1.0, similaritySum = 0.0;
    int64_t similarityCount = 0;
};

//==============================================================================
// The library stretcher

// The double as the library reads it: the channels at offset `lead` in silence that runs on
// without end, formed chunk by chunk where it is read instead of copied whole.
class PaddedInput
{
public:
    PaddedInput (const Channels& input, int64_t lead, int64_t capacity)
        : channels (input), readable (readableLengths (input)), offset (lead),
          samples (input.size(), std::vector<float> ((size_t) capacity, 0.0f)), pointers (samples)
    {
    }

    // The padded samples [from, from + count) of every channel, count at most the capacity.
    const float* const* load (int64_t from, int64_t count)
    {
        for (size_t c = 0; c < channels.size(); ++c)
        {
            float* destination = samples[c].data();
            std::fill (destination, destination + count, 0.0f);
            const int64_t source = from - offset;
            const int64_t first = std::clamp<int64_t> (-source, 0, count);
            const int64_t last = std::clamp<int64_t> (readable[c] - source, first, count);

            if (last > first)
                std::copy (channels[c].data() + source + first, channels[c].data() + source + last, destination + first);
        }

        return pointers.data();
    }

private:
    const Channels& channels;
    const std::vector<int64_t> readable;
    const int64_t offset;
    Channels samples;
    ConstChannelPointers pointers;
};

// False when check asked it to stop part-way.
bool renderWithLibrary (const Channels& channels, double sampleRate, const SourceMap& map,
                        int64_t numSamples, const StretchParams& params, const ProgressCallback& progress,
                        Channels& result, StopCheck& check)
{
    const auto numChannels = (int) channels.size();
    const auto n = (int64_t) channels.front().size();
    const auto blockSamples = (int) std::lround (params.blockSec * sampleRate);
    const auto chunk = (int64_t) std::max (1, params.chunkSamples);

    tplatform::Stretcher stretcher (12345);
    stretcher.configure (numChannels, blockSamples, (int) std::lround (params.intervalSec * sampleRate), false);

    if (params.semitones != 0.0)
        stretcher.setTransposeFactor (std::pow (2.0f, (float) params.semitones / 12.0f), 0.0f);

    const int64_t inputLatency = stretcher.inputLatency();
    const int64_t outputLatency = stretcher.outputLatency();

    // The library reads ahead of the source position; a zero lead-in and tail let it run before
    // the double starts and after it ends.
    const int64_t lead = std::max<int64_t> (0, (int64_t) std::ceil (-map.at (0))) + inputLatency + 16;
    const int64_t tailEnd = numSamples + outputLatency + 8 * chunk;
    const int64_t paddedLength = lead + inputLatency + blockSamples
                                 + std::max (n, (int64_t) std::ceil (map.at (tailEnd))) + 1024;

    auto paddedIndex = [&] (int64_t t)
    {
        return std::clamp<int64_t> (std::llround (map.at (t) + (double) (lead + inputLatency)), 0, paddedLength);
    };

    // No stretcher makes anything audible of more input than this per output sample: a longer
    // step of the source position is a jump, and only the input leading up to its end is given.
    constexpr int64_t jumpInputPerOutput = 8;
    const int64_t largestInput = std::min<int64_t> (jumpInputPerOutput * std::max<int64_t> (chunk, blockSamples),
                                                    std::numeric_limits<int>::max());

    // Nothing before the library's own latency and one block can reach its output: the priming
    // seek gets only that much of the history up to the first read position.
    const int64_t primeLength = std::min (largestInput, inputLatency + std::max (1, blockSamples));
    PaddedInput input (channels, lead, largestInput);

    stretcher.reset();
    int64_t read = paddedIndex (0);
    const int64_t primed = std::min (read, primeLength);
    stretcher.seek (input.load (read - primed, primed), (int) primed, 1.0);

    const int64_t total = numSamples + outputLatency;
    Channels scratch ((size_t) numChannels, std::vector<float> ((size_t) chunk, 0.0f));
    ChannelPointers output (scratch);

    // Chunks may be as short as a sample: the query is asked once per so many output samples.
    constexpr int64_t samplesPerStopCheck = 4096;
    const int64_t chunksPerStopCheck = std::max<int64_t> (1, samplesPerStopCheck / chunk);

    for (int64_t o = 0, chunkIndex = 0; o < total; ++chunkIndex)
    {
        if (stopRequestedAt (check, chunkIndex, chunksPerStopCheck))
            return false;

        const int64_t length = std::min (chunk, total - o);
        const int64_t end = o + length;
        const int64_t count = std::max<int64_t> (0, paddedIndex (end) - read);
        const int64_t given = std::min (count, largestInput);

        stretcher.process (input.load (read + count - given, given), (int) given, output.data(), (int) length);

        const int64_t from = std::max (o, outputLatency);
        const int64_t to = std::min (end, numSamples + outputLatency);

        for (size_t c = 0; c < scratch.size(); ++c)
            for (int64_t t = from; t < to; ++t)
                result[c][(size_t) (t - outputLatency)] = scratch[c][(size_t) (t - o)];

        if (end % chunk == 0 && (end / chunk) % 2048 == 0)
            report (progress, (double) end / (double) total);

        read += count;
        o = end;
    }

    report (progress, 1.0);
    return true;
}

//==============================================================================
// Edge fades

// Silences the rendering toward the points where the double's audio begins and ends, so that a
// curve reaching beyond the double does not cut its sound off with a click. What lies beyond
// those points plays no sample of the double and is silent: a grain (or the library's window)
// that straddles an edge would otherwise put sound back there.
void fadeEdges (Channels& result, const SourceMap& map, int64_t n, int hop, int64_t numSamples, double sampleRate)
{
    const auto fadeLength = (int64_t) std::max (1L, std::lround (0.01 * sampleRate));
    const int64_t step = std::max (1, hop / 4);

    auto fade = [&] (int64_t index, int64_t k)
    {
        const auto gain = (float) ((double) k / (double) fadeLength);

        for (auto& channel : result)
            channel[(size_t) index] *= gain;
    };

    auto silence = [&] (int64_t from, int64_t to)
    {
        for (auto& channel : result)
            std::fill (channel.begin() + from, channel.begin() + to, 0.0f);
    };

    int64_t inside = -1;

    for (int64_t t = numSamples - 1; t >= 0; t -= step)
    {
        if (map.at (t) < (double) n)
        {
            inside = t;
            break;
        }
    }

    if (inside < 0)
        silence (0, numSamples);
    else
    {
        int64_t beyond = inside + 1;

        while (beyond < numSamples && ! (map.at (beyond) >= (double) n))
            ++beyond;

        if (beyond < numSamples)
        {
            for (int64_t k = 0; k < fadeLength && beyond - 1 - k >= 0; ++k)
                fade (beyond - 1 - k, k);

            silence (beyond, numSamples);
        }
    }

    int64_t begin = -1;

    for (int64_t t = 0; t < numSamples; t += step)
    {
        if (map.at (t) >= 0.0)
        {
            begin = t;
            break;
        }
    }

    if (begin < 0)
        silence (0, numSamples);
    else if (begin > 0)
    {
        while (begin > 0 && map.at (begin - 1) >= 0.0)
            --begin;

        silence (0, begin);

        for (int64_t k = 0; k < fadeLength && begin + k < numSamples; ++k)
            fade (begin + k, k);
    }
}

// Four times the double (a rate of 0.25 throughout, far below what the warp map allows) and
// some 95 s at 44.1 kHz more.
int64_t longestOutput (int64_t inputSamples)
{
    return 4 * inputSamples + (int64_t (1) << 22);
}

bool allFinite (const std::vector<double>& values)
{
    return std::all_of (values.begin(), values.end(), [] (double v) { return std::isfinite (v); });
}

// Fills every channel with numSamples zeros (none for a count below 1). Memory that is touched
// for the first time is slow to fill: a long output takes tens of milliseconds, so it is filled
// a few megabytes at a time. False when check asked it to stop part-way.
bool assignSilence (Channels& result, int64_t numSamples, StopCheck& check)
{
    constexpr int64_t samplesPerStopCheck = 1 << 20;
    const auto length = (size_t) std::max<int64_t> (0, numSamples);

    for (auto& channel : result)
    {
        channel.reserve (length);

        for (size_t filled = 0; filled < length;)
        {
            if (stopRequested (check))
                return false;

            filled = std::min (length, filled + (size_t) samplesPerStopCheck);
            channel.resize (filled, 0.0f);
        }
    }

    return true;
}

Channels stoppedRender (RenderStats* stats)
{
    if (stats != nullptr)
    {
        *stats = {};
        stats->stopped = true;
    }

    return {};
}

} // namespace

Channels renderWarped (const Channels& channels,
                       double sampleRate,
                       const std::vector<double>& positions,
                       int hop,
                       int64_t numSamples,
                       const StretchParams& params,
                       const ProgressCallback& progress,
                       RenderStats* stats,
                       const StopQuery& stop)
{
    const auto n = channels.empty() ? int64_t (0) : (int64_t) channels.front().size();
    StopCheck check { stop };

    if (stats != nullptr)
        stats->stopped = false;

    if (stopRequested (check))
        return stoppedRender (stats);

    // The output is allocated before anything else: a length that no curve could stretch the
    // double to gives channels without samples.
    if (numSamples > longestOutput (n))
        return Channels (channels.size());

    Channels result (channels.size());

    if (! assignSilence (result, numSamples, check))
        return stoppedRender (stats);

    if (channels.empty() || numSamples <= 0 || positions.empty() || hop < 1 || ! isUsableSampleRate (sampleRate)
        || ! allFinite (positions) || badStretchParameter (params, sampleRate) != nullptr || n == 0)
        return result;

    if (stopRequested (check))
        return stoppedRender (stats);

    const SourceMap map { positions, (double) hop };
    Channels usableStore;
    const auto& usable = withUnusableSamplesSilenced (channels, usableStore);

    bool finished = true;

    if (params.engine == 1)
    {
        // The library may fail to allocate for absurd sizes; that renders silence, as bad inputs do.
        try
        {
            finished = renderWithLibrary (usable, sampleRate, map, numSamples, params, progress, result, check);
        }
        catch (const std::exception&)
        {
            for (auto& channel : result)
                std::fill (channel.begin(), channel.end(), 0.0f);
        }
    }
    else
        finished = OverlapAddStretcher (usable, sampleRate, positions, hop, params).render (result, numSamples, progress, stats, check);

    if (! finished)
        return stoppedRender (stats);

    fadeEdges (result, map, n, hop, numSamples, sampleRate);
    silenceNonFinite (result);
    return result;
}

} // namespace talign
