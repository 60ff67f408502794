// Pitch correction: pitch-synchronous overlap-add. Pitch marks one period apart are placed on the
// double, two-sided grains around them are laid down again at the corrected period, and the
// result replaces the input only around the notes that need it.

#include "talign.h"
#include "pitch_correct.h"
#include "parameter_checks.h"
#include "samples.h"
#include "stop_check.h"

#include <numbers>

namespace talign
{
namespace
{

constexpr double pi = std::numbers::pi;

bool isNumber (double value)
{
    return ! std::isnan (value);
}

// A plan curve at a fractional pitch frame: clamped at the ends, linear between two numbers,
// otherwise the nearer value (which may be NaN).
double readCurve (const std::vector<float>& curve, double frame)
{
    if (curve.empty())
        return std::numeric_limits<double>::quiet_NaN();

    const auto last = curve.size() - 1;

    if (frame <= 0.0)
        return curve.front();

    if (frame >= static_cast<double> (last))
        return curve.back();

    const auto k = static_cast<size_t> (frame);
    const double f = frame - static_cast<double> (k);
    const double a = curve[k];
    const double b = curve[k + 1];

    if (isNumber (a) && isNumber (b))
        return a + (b - a) * f;

    return f < 0.5 ? a : b;
}

double hzFromCents (double cents)
{
    return 440.0 * std::exp2 (cents / 1200.0);
}

bool voicedAt (const std::vector<float>& dubCents, double frame)
{
    const double cents = readCurve (dubCents, frame);
    return isNumber (cents) && hzFromCents (cents) > 0.0;
}

//==============================================================================
// Pitch marks

using pitchcorrect::Mark;

// The sum (not the mean) of all channels over the first channel's length, read as 0 outside it.
// A single channel is read in place; several are summed block by block as the marks move on,
// so the whole sum never has to be held.
struct Reference
{
    const Channels& channels;
    int64_t n;
    int64_t base = 0;          // first sample held in summed
    std::vector<float> summed;
};

int64_t size (const Reference& ref)
{
    return ref.n;
}

// The samples [from, to), which must lie inside [0, n), contiguous.
const float* samples (Reference& ref, int64_t from, int64_t to)
{
    if (ref.channels.size() == 1)
        return ref.channels.front().data() + from;

    const bool held = from >= ref.base && to <= ref.base + static_cast<int64_t> (ref.summed.size());

    if (! held)
    {
        constexpr int64_t blockSamples = 1 << 16;
        const int64_t end = std::min (ref.n, std::max (to, from + blockSamples));
        ref.base = from;
        ref.summed.resize (static_cast<size_t> (end - from));

        for (int64_t i = from; i < end; ++i)
        {
            double sum = 0.0;
            for (const auto& channel : ref.channels)
                if (i < static_cast<int64_t> (channel.size()))
                    sum += channel[static_cast<size_t> (i)];

            ref.summed[static_cast<size_t> (i - from)] = static_cast<float> (sum);
        }
    }

    return ref.summed.data() + (from - ref.base);
}

// Sum of a[k] * b[k] for k in [0, length) over the windows of the reference starting at aStart
// and bStart, samples outside it being 0.
double crossSum (Reference& ref, int64_t aStart, int64_t bStart, int64_t length)
{
    const int64_t from = std::max<int64_t> ({ 0, -aStart, -bStart });
    const int64_t to = std::min ({ length, size (ref) - aStart, size (ref) - bStart });

    if (from >= to)
        return 0.0;

    const int64_t low = std::min (aStart, bStart);
    const float* held = samples (ref, low + from, std::max (aStart, bStart) + to);
    const float* a = held + (aStart - low - from);
    const float* b = held + (bStart - low - from);
    double sums[4] = {};
    int64_t k = from;

    for (; k + 4 <= to; k += 4)
        for (int lane = 0; lane < 4; ++lane)
            sums[lane] += static_cast<double> (a[k + lane]) * b[k + lane];

    for (; k < to; ++k)
        sums[0] += static_cast<double> (a[k]) * b[k];

    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

// The next mark after a voiced one: the offset near one period whose window looks most like the
// window around the last mark, with a small pull toward the expected period. An offset of 0
// would never move on, so the search starts one sample out.
int64_t nextMarkBySimilarity (Reference& ref, int64_t last, double period, int64_t outline, std::vector<double>& runningEnergy)
{
    const int64_t half = outline / 2;
    const int64_t length = 2 * half + 1;
    const auto lo = std::max<int64_t> (1, static_cast<int64_t> (std::floor (0.8 * period)));
    const auto hi = static_cast<int64_t> (std::ceil (1.2 * period));

    if (lo > hi)
        return last + outline;

    const double refEnergy = crossSum (ref, last - half, last - half, length);

    // The energies of all candidate windows come from one running sum over the samples they cover.
    const int64_t first = last + lo - half;
    const int64_t covered = hi - lo + length;
    const int64_t inFrom = std::clamp<int64_t> (-first, 0, covered);
    const int64_t inTo = std::clamp<int64_t> (size (ref) - first, inFrom, covered);
    const float* inside = inTo > inFrom ? samples (ref, first + inFrom, first + inTo) : nullptr;

    runningEnergy.resize (static_cast<size_t> (covered + 1));
    runningEnergy[0] = 0.0;
    for (int64_t j = 0; j < covered; ++j)
    {
        const double value = j >= inFrom && j < inTo ? inside[j - inFrom] : 0.0;
        runningEnergy[static_cast<size_t> (j + 1)] = runningEnergy[static_cast<size_t> (j)] + value * value;
    }

    const auto pull = [period] (int64_t offset) { return 0.3 * std::abs (static_cast<double> (offset) - period) / period; };
    const auto score = [&] (int64_t offset)
    {
        const auto i = static_cast<size_t> (offset - lo);
        const double energy = std::max (0.0, runningEnergy[i + static_cast<size_t> (length)] - runningEnergy[i]);
        return crossSum (ref, last - half, last + offset - half, length) / std::sqrt (energy * refEnergy + 1e-20) - pull (offset);
    };

    // A normalised correlation never exceeds 1, so no score beats 1 minus its pull. Trying the
    // offsets from the expected period outward, each side stops once that bound falls below the
    // best score. Ties go to the smaller offset, as in a plain ascending search.
    constexpr double correlationBound = 1.0 + 1e-9;
    double best = -1e30;
    int64_t bestOffset = lo;
    int64_t up = std::clamp<int64_t> (static_cast<int64_t> (std::ceil (period)), lo, hi + 1);
    int64_t down = up - 1;

    for (;;)
    {
        const bool upOpen = up <= hi && correlationBound - pull (up) >= best;
        const bool downOpen = down >= lo && correlationBound - pull (down) >= best;

        if (! upOpen && ! downOpen)
            break;

        const bool takeUp = upOpen && (! downOpen || pull (up) < pull (down));
        const int64_t offset = takeUp ? up++ : down--;
        const double value = score (offset);

        if (value > best || (value == best && offset < bestOffset))
        {
            best = value;
            bestOffset = offset;
        }
    }

    return last + bestOffset;
}

// The first voiced mark after an unvoiced stretch: the largest sample within one period.
int64_t loudestWithin (Reference& ref, int64_t last, int64_t outline)
{
    const int64_t end = std::min (last + outline, size (ref) - 1);
    double best = -std::numeric_limits<double>::infinity();
    int64_t at = last + 1;

    if (end > last)
    {
        const float* m = samples (ref, last + 1, end + 1);

        for (int64_t p = last + 1; p <= end; ++p)
        {
            if (m[p - last - 1] > best)
            {
                best = m[p - last - 1];
                at = p;
            }
        }
    }

    // Past the end the signal reads 0, which beats a stretch of negative samples.
    if (last + outline >= size (ref) && ! (best >= 0.0))
        at = std::max (last + 1, size (ref));

    return at;
}

// The marks; none once check asks to stop.
std::vector<Mark> placeMarks (Reference& ref, double sampleRate, double samplesPerFrame, const std::vector<float>& dubCents,
                              StopCheck& check)
{
    const int64_t n = size (ref);
    const int64_t unvoicedStep = std::max<int64_t> (16, std::lround (0.005 * sampleRate));
    std::vector<Mark> marks { { 0, false } };
    std::vector<double> runningEnergy;

    // A voiced mark's similarity search costs a few microseconds.
    constexpr int64_t marksPerStopCheck = 256;

    for (;;)
    {
        if (stopRequestedAt (check, static_cast<int64_t> (marks.size()), marksPerStopCheck))
            return {};

        const auto [last, lastVoiced] = marks.back();
        const double hz = hzFromCents (readCurve (dubCents, static_cast<double> (last) / samplesPerFrame));
        int64_t next = last + unvoicedStep;
        bool voiced = false;

        if (hz > 0.0) // false for NaN too
        {
            const double period = sampleRate / hz;

            // After a voiced mark every candidate lies at least floor(0.8 periods) on: when that
            // is past the end, the marks end without a search.
            if (lastVoiced && static_cast<double> (last) + std::max (1.0, std::floor (0.8 * period)) >= static_cast<double> (n - 1))
                break;

            // Past the signal's length, a longer outline changes nothing.
            const auto outline = static_cast<int64_t> (std::min (static_cast<double> (n), std::max (8.0, std::round (period))));
            next = lastVoiced ? nextMarkBySimilarity (ref, last, period, outline, runningEnergy) : loudestWithin (ref, last, outline);
            voiced = voicedAt (dubCents, static_cast<double> (next) / samplesPerFrame);
        }

        if (next >= n - 1)
            break;

        marks.push_back ({ next, voiced });
    }

    marks.push_back ({ n - 1, false });
    return marks;
}

//==============================================================================
// Mix curve

} // namespace

namespace pitchcorrect
{

std::vector<Mark> pitchMarks (const Channels& channels, double sampleRate, const PitchPlan& plan)
{
    const auto n = channels.empty() ? int64_t (0) : static_cast<int64_t> (channels.front().size());
    Reference reference { channels, n, 0, {} };
    const StopQuery neverAsked;
    StopCheck check { neverAsked };
    return placeMarks (reference, sampleRate, plan.hopSec * sampleRate, plan.dubCents, check);
}

std::vector<double> mixCurve (const std::vector<float>& correction, const std::vector<float>& dubCents, double amount)
{
    constexpr int marginFrames = 5;
    constexpr int toleratedGap = 2;
    const auto frames = static_cast<int> (correction.size());

    const auto needed = [&] (int k) { return std::abs (correction[static_cast<size_t> (k)] * amount) >= 0.5; };
    const auto voiced = [&] (int k) { return k < static_cast<int> (dubCents.size()) && isNumber (dubCents[static_cast<size_t> (k)]); };
    const auto active = [&] (int k) { return voiced (k) || needed (k); };

    std::vector<double> mix (correction.size(), 0.0);

    for (int k = 0; k < frames;)
    {
        if (! active (k))
        {
            ++k;
            continue;
        }

        int end = k;
        bool anyNeeded = needed (k);
        int gap = 0;

        for (int j = k + 1; j < frames && gap <= toleratedGap; ++j)
        {
            if (active (j))
            {
                end = j;
                gap = 0;
                anyNeeded = anyNeeded || needed (j);
            }
            else
            {
                ++gap;
            }
        }

        if (anyNeeded)
            std::fill (mix.begin() + std::max (0, k - marginFrames), mix.begin() + std::min (frames - 1, end + marginFrames) + 1, 1.0);

        k = end + 1;
    }

    if (frames == 1)
        return mix;

    std::vector<double> soft (mix.size(), 0.0);

    for (int k = 0; k < frames; ++k)
    {
        if (! (mix[static_cast<size_t> (k)] > 0.0))
            continue;

        double sum = mix[static_cast<size_t> (k)];
        int count = 1;

        for (const int j : { k - 1, k + 1 })
        {
            if (j >= 0 && j < frames)
            {
                sum += mix[static_cast<size_t> (j)];
                ++count;
            }
        }

        soft[static_cast<size_t> (k)] = sum / count;
    }

    return soft;
}

} // namespace pitchcorrect

namespace
{

double mixAt (const std::vector<double>& soft, double samplesPerFrame, int64_t sample)
{
    const size_t last = soft.size() - 1;
    const double u = static_cast<double> (sample) / samplesPerFrame;
    const size_t k = std::min (last, static_cast<size_t> (u));
    const double f = std::clamp (u - static_cast<double> (k), 0.0, 1.0);
    return soft[k] + (soft[std::min (k + 1, last)] - soft[k]) * f;
}

// The stretches of samples where the mix is above 0; only they are synthesised and stored.
struct Span
{
    int64_t begin; // first sample
    int64_t end;   // one past the last sample
};

// The spans; none once check asks to stop, which it is asked every so many samples.
std::vector<Span> mixedSpans (const std::vector<double>& soft, double samplesPerFrame, int64_t n, StopCheck& check)
{
    constexpr int64_t samplesPerStopCheck = 1 << 16;
    std::vector<Span> spans;

    for (int64_t l = 0; l < n;)
    {
        if (stopRequestedAt (check, l, samplesPerStopCheck))
            return {};

        if (! (mixAt (soft, samplesPerFrame, l) > 0.0))
        {
            ++l;
            continue;
        }

        int64_t end = l + 1;
        while (end < n && mixAt (soft, samplesPerFrame, end) > 0.0)
        {
            if (stopRequestedAt (check, end, samplesPerStopCheck))
                return {};

            ++end;
        }

        spans.push_back ({ l, end });
        l = end;
    }

    return spans;
}

//==============================================================================
// Synthesis

// Overlap-add over a sliding stretch of samples. Grains are laid down in time order and none
// reaches back farther than the widest mark spacing behind the synthesis time, so the samples
// behind that are final: they are mixed into the output and the stretch moves on. Only samples
// where the mix is above 0 are synthesised.
struct OverlapAdd
{
    const Channels& input;          // every channel at least n samples long
    Channels& out;                  // starts as a copy of the input
    const std::vector<Span>& spans;
    const std::vector<double>& soft;
    double samplesPerFrame;
    int64_t n;

    int64_t base = 0;               // sample held at index 0 of the accumulators
    std::vector<double> weight;
    std::vector<std::vector<double>> sums; // per channel
};

double catmullRom (const std::vector<float>& y, int64_t i, double x)
{
    const double k0 = -0.5 * x * x * x + x * x - 0.5 * x;
    const double k1 = 1.5 * x * x * x - 2.5 * x * x + 1.0;
    const double k2 = -1.5 * x * x * x + 2.0 * x * x + 0.5 * x;
    const double k3 = 0.5 * x * x * x - 0.5 * x * x;
    const auto at = [&y] (int64_t j) { return static_cast<double> (y[static_cast<size_t> (j)]); };
    return k0 * at (i - 1) + k1 * at (i) + k2 * at (i + 1) + k3 * at (i + 2);
}

// Calls f (p) for every mixed sample p in [first, last].
template <typename Function>
void forMixedSamples (const std::vector<Span>& spans, int64_t first, int64_t last, Function&& f)
{
    auto span = std::upper_bound (spans.begin(), spans.end(), first, [] (int64_t p, const Span& s) { return p < s.end; });

    for (; span != spans.end() && span->begin <= last; ++span)
        for (int64_t p = std::max (first, span->begin); p <= std::min (last, span->end - 1); ++p)
            f (p);
}

// Mixes the samples [from, to) into the output: the overlap-added signal normalised by its
// weight (0 where no grain landed), faded in by the mix curve.
void writeOut (OverlapAdd& ola, int64_t from, int64_t to)
{
    const auto held = static_cast<int64_t> (ola.weight.size());

    forMixedSamples (ola.spans, from, to - 1, [&ola, held] (int64_t l)
    {
        const double mix = mixAt (ola.soft, ola.samplesPerFrame, l);
        const int64_t index = l - ola.base;
        const double weight = index < held ? ola.weight[static_cast<size_t> (index)] : 0.0;

        for (size_t c = 0; c < ola.out.size(); ++c)
        {
            if (l >= static_cast<int64_t> (ola.out[c].size()))
                continue;

            auto& sample = ola.out[c][static_cast<size_t> (l)];
            const double in = sample;
            const double z = weight > 1e-6 ? ola.sums[c][static_cast<size_t> (index)] / std::max (0.3, weight) : 0.0;
            sample = static_cast<float> (in + (z - in) * mix);
        }
    });
}

// Writes out everything before newBase and moves the accumulators up to start there.
void advance (OverlapAdd& ola, int64_t newBase)
{
    if (newBase <= ola.base)
        return;

    writeOut (ola, ola.base, newBase);

    const auto shift = static_cast<size_t> (std::min<int64_t> (newBase - ola.base, static_cast<int64_t> (ola.weight.size())));
    const auto slide = [shift] (std::vector<double>& v)
    {
        std::move (v.begin() + static_cast<std::ptrdiff_t> (shift), v.end(), v.begin());
        std::fill (v.end() - static_cast<std::ptrdiff_t> (shift), v.end(), 0.0);
    };

    slide (ola.weight);
    for (auto& channel : ola.sums)
        slide (channel);

    ola.base = newBase;
}

// Lays the grain cut around source mark mark down around time t: a rising quarter sine over the
// left width, a falling quarter cosine over the right width, squared as its weight.
void addGrain (OverlapAdd& ola, double t, int64_t mark, int64_t left, int64_t right)
{
    const auto first = std::max<int64_t> (0, static_cast<int64_t> (std::ceil (t - static_cast<double> (left) + 1e-9)));
    const auto last = std::min<int64_t> (ola.n - 1, static_cast<int64_t> (std::floor (t + static_cast<double> (right) - 1e-9)));
    const double shift = static_cast<double> (mark) - t;
    const auto n = static_cast<double> (ola.n);

    forMixedSamples (ola.spans, first, last, [&] (int64_t p)
    {
        const auto pos = static_cast<double> (p);
        const double w = pos < t ? std::sin (pi / 2.0 * (pos - t + static_cast<double> (left)) / static_cast<double> (left))
                                 : std::cos (pi / 2.0 * (pos - t) / static_cast<double> (right));
        const double r = pos + shift;
        const double i = std::floor (r);

        if (i < 1.0 || i + 2.0 >= n)
            return;

        const double w2 = w * w;
        const auto index = static_cast<size_t> (p - ola.base);
        ola.weight[index] += w2;

        for (size_t c = 0; c < ola.input.size(); ++c)
            ola.sums[c][index] += w2 * catmullRom (ola.input[c], static_cast<int64_t> (i), r - i);
    });
}

// No voice is raised by more than this: beyond it every voiced step would shrink toward a single
// sample and the synthesis would crawl. Lowering only lengthens the steps.
constexpr double highestCorrectionCents = 1200.0;

// The correction at a fractional frame, scaled by the amount, at most an octave up; a correction
// that is no number corrects nothing.
double stepCents (const std::vector<float>& correction, double frame, double amount)
{
    const double cents = readCurve (correction, frame) * amount;
    return std::isnan (cents) ? 0.0 : std::min (cents, highestCorrectionCents);
}

// False when check asked it to stop part-way.
bool synthesise (OverlapAdd& ola, const std::vector<Mark>& marks, const std::vector<float>& correction, double amount,
                 StopCheck& check)
{
    // A grain of two periods costs a few microseconds.
    constexpr int64_t grainsPerStopCheck = 256;
    int64_t grain = 0;

    const auto count = marks.size();
    const auto at = [&marks] (size_t q) { return marks[q].position; };
    const auto distance = [] (int64_t mark, double t) { return std::abs (static_cast<double> (mark) - t); };

    int64_t widest = 1;
    for (size_t q = 1; q < count; ++q)
        widest = std::max (widest, at (q) - at (q - 1));

    const auto held = static_cast<size_t> (std::min<int64_t> (ola.n, 4 * widest + 64));
    ola.weight.assign (held, 0.0);
    ola.sums.assign (ola.input.size(), std::vector<double> (held, 0.0));

    double t = static_cast<double> (at (0));
    size_t q = 0;

    while (t < static_cast<double> (ola.n))
    {
        if (stopRequestedAt (check, grain++, grainsPerStopCheck))
            return false;

        while (q + 1 < count && distance (at (q + 1), t) <= distance (at (q), t))
            ++q;

        const int64_t left = q > 0 ? at (q) - at (q - 1) : at (1) - at (0);
        const int64_t right = q + 1 < count ? at (q + 1) - at (q) : left;

        // No grain from here on starts before t - widest.
        if (std::floor (t + static_cast<double> (right)) >= static_cast<double> (ola.base + static_cast<int64_t> (held)))
            advance (ola, static_cast<int64_t> (std::floor (t)) - widest - 1);

        addGrain (ola, t, at (q), left, right);

        if (q + 1 >= count)
            break;

        if (marks[q].voiced)
        {
            // A positive correction shortens the step and raises the pitch. However absurd the
            // correction, the step stays at least a sample, so the synthesis always ends.
            const double step = static_cast<double> (right) / std::exp2 (stepCents (correction, t / ola.samplesPerFrame, amount) / 1200.0);
            t += step >= 1.0 ? step : 1.0;
        }
        else
        {
            t = std::max (static_cast<double> (at (q + 1)), t + 1.0);
        }
    }

    return true;
}

// A copy of every channel. Memory touched for the first time is slow to fill, so a long take
// is copied a megabyte at a time. False when check asked it to stop part-way.
bool copyChannels (const Channels& from, Channels& to, StopCheck& check)
{
    constexpr size_t samplesPerStopCheck = 1 << 18;
    to.resize (from.size());

    for (size_t c = 0; c < from.size(); ++c)
    {
        to[c].reserve (from[c].size());

        for (size_t copied = 0; copied < from[c].size();)
        {
            if (stopRequested (check))
                return false;

            const size_t end = std::min (from[c].size(), copied + samplesPerStopCheck);
            to[c].insert (to[c].end(), from[c].begin() + static_cast<std::ptrdiff_t> (copied), from[c].begin() + static_cast<std::ptrdiff_t> (end));
            copied = end;
        }
    }

    return ! stopRequested (check);
}

// Channels at least n samples long, so that grains read every channel as far as the first.
Channels paddedTo (const Channels& channels, int64_t n)
{
    Channels padded = channels;
    for (auto& channel : padded)
        if (static_cast<int64_t> (channel.size()) < n)
            channel.resize (static_cast<size_t> (n), 0.0f);
    return padded;
}

} // namespace

//==============================================================================
Channels applyPitchCorrection (const Channels& input, double sampleRate, const PitchPlan& plan, double requestedAmount,
                               const StopQuery& stop)
{
    StopCheck check { stop };

    if (stopRequested (check))
        return {};

    // Like every user amount the PITCH amount tops out at 1; beyond it every voiced step would
    // shrink toward a single sample and the synthesis would crawl.
    const double amount = std::min (requestedAmount, 1.0);

    // Unusable samples are silence here as in every stage: the marks, the grains and the samples
    // left as they were all read the silenced copy.
    Channels usableStore;
    const auto& channels = withUnusableSamplesSilenced (input, usableStore);

    if (stopRequested (check))
        return {};

    const double samplesPerFrame = plan.hopSec * sampleRate;

    if (! (amount > 0.0) || ! plan.ok || channels.empty() || channels.front().empty() || plan.correction.empty()
        || ! isUsableSampleRate (sampleRate) || ! (samplesPerFrame > 0.0) || ! std::isfinite (samplesPerFrame))
        return channels;

    const bool anyNeeded = std::any_of (plan.correction.begin(), plan.correction.end(),
                                        [amount] (float c) { return std::abs (c * amount) >= 0.5; });
    if (! anyNeeded)
        return channels;

    const auto n = static_cast<int64_t> (channels.front().size());
    const auto soft = pitchcorrect::mixCurve (plan.correction, plan.dubCents, amount);
    const auto spans = mixedSpans (soft, samplesPerFrame, n, check);

    if (check.stopped)
        return {};

    Channels out;

    if (! copyChannels (channels, out, check))
        return {};

    const bool ragged = std::any_of (channels.begin(), channels.end(), [n] (const auto& c) { return static_cast<int64_t> (c.size()) < n; });
    const auto padded = ragged ? paddedTo (channels, n) : Channels {};
    OverlapAdd ola { ragged ? padded : channels, out, spans, soft, samplesPerFrame, n, 0, {}, {} };

    // A grain needs four samples around its source position; shorter inputs get none.
    if (n >= 4 && ! spans.empty())
    {
        Reference reference { channels, n, 0, {} };
        const auto marks = placeMarks (reference, sampleRate, samplesPerFrame, plan.dubCents, check);

        if (check.stopped || ! synthesise (ola, marks, plan.correction, amount, check))
            return {};
    }

    advance (ola, n);
    silenceNonFinite (out);
    return out;
}

} // namespace talign
