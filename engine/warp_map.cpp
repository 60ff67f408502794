#include "warp_map.h"

#include "parameter_checks.h"
#include "smoothing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

namespace talign
{
namespace
{

// lo when x is below lo, else hi when x is above hi: lo wins when the bounds cross.
double clampTo (double x, double lo, double hi)
{
    if (x < lo)
        return lo;

    return x > hi ? hi : x;
}

// Frames a curve needs to change its offset by deltaFrames without leaving the rate limits.
int framesToChangeOffset (double deltaFrames, double minRate, double maxRate)
{
    const double ratePerFrame = deltaFrames >= 0.0 ? maxRate - 1.0 : 1.0 - minRate;
    const double magnitude = std::abs (deltaFrames);

    if (magnitude == 0.0)
        return 0;

    constexpr double unreachable = 1.0e9;

    if (! (ratePerFrame > 0.0))
        return static_cast<int> (unreachable);

    return static_cast<int> (std::min (std::ceil (magnitude / ratePerFrame), unreachable));
}

// A frame pinned to a trusted landmark: every frame of the window plays at the landmark's offset.
struct Win
{
    int from = 0;
    int to = 0;
    int landmark = 0;
    double offset = 0;
};

struct WindowSizes
{
    int leadMax = 0;
    int leadMin = 0;
    int tail = 0;
};

// The landmarks the curve can pin: inside the curve, strictly ascending, with their trust flags.
struct Landmarks
{
    std::vector<int> frames;
    std::vector<bool> untrusted;
};

Landmarks usableLandmarks (const Analysis& a, int n)
{
    Landmarks result;

    for (size_t k = 0; k < a.landmarks.size(); ++k)
    {
        const int frame = a.landmarks[k];

        if (frame < 0 || frame >= n || (! result.frames.empty() && frame <= result.frames.back()))
            continue;

        result.frames.push_back (frame);
        result.untrusted.push_back (k < a.landmarkUntrusted.size() && a.landmarkUntrusted[k] == 1);
    }

    return result;
}

// Per landmark its offset in frames, the two rate-limited passes between neighbours averaged.
std::vector<double> landmarkOffsets (const Landmarks& lm, const std::vector<double>& base,
                                     double globalOffsetFrames, const AlignParams& p)
{
    const size_t count = lm.frames.size();
    std::vector<double> v (count);

    for (size_t k = 0; k < count; ++k)
        v[k] = lm.untrusted[k] ? globalOffsetFrames : base[(size_t) lm.frames[k]] - lm.frames[k];

    std::vector<double> forward (v), backward (v);

    for (size_t k = 1; k < count; ++k)
    {
        const double distance = lm.frames[k] - lm.frames[k - 1];
        forward[k] = clampTo (v[k], forward[k - 1] - (1.0 - p.minRate) * distance,
                                    forward[k - 1] + (p.maxRate - 1.0) * distance);
    }

    for (size_t k = count - 1; k-- > 0;)
    {
        const double distance = lm.frames[k + 1] - lm.frames[k];
        backward[k] = clampTo (v[k], backward[k + 1] - (p.maxRate - 1.0) * distance,
                                     backward[k + 1] + (1.0 - p.minRate) * distance);
    }

    for (size_t k = 0; k < count; ++k)
        v[k] = (forward[k] + backward[k]) / 2.0;

    return v;
}

// The louder of the two takes at output frame j, reading the double where the base curve points.
double levelAt (const Analysis& a, const std::vector<double>& base, int j)
{
    double dubDb = -120.0;

    if (! a.dubLoudness.empty())
    {
        const auto lastFrame = static_cast<long> (a.dubLoudness.size()) - 1;
        const auto frame = std::clamp (std::lround (base[(size_t) j]), 0L, lastFrame);
        dubDb = a.dubLoudness[(size_t) frame];
    }

    const double guideDb = (size_t) j < a.guideLoudness.size() ? (double) a.guideLoudness[(size_t) j] : -120.0;
    return std::max (dubDb, guideDb);
}

// The earliest frame of earliest .. latest that no later frame undercuts by more than 0.5 dB.
int quietestStart (const Analysis& a, const std::vector<double>& base, int earliest, int latest)
{
    int start = earliest;
    double best = 1.0e9;

    for (int j = earliest; j <= latest; ++j)
    {
        const double level = levelAt (a, base, j);

        if (level < best - 0.5)
        {
            start = j;
            best = level;
        }
    }

    return start;
}

std::vector<Win> pinnedWindows (const Analysis& a, const Landmarks& lm, const std::vector<double>& v,
                                const std::vector<double>& base, const WindowSizes& sizes,
                                const AlignParams& p, int n)
{
    std::vector<Win> windows;
    const size_t count = lm.frames.size();
    windows.reserve (count);

    for (size_t k = 0; k < count; ++k)
    {
        const int frame = lm.frames[k];
        int before = sizes.leadMax;
        int after = sizes.tail;

        if (k > 0)
        {
            const int need = framesToChangeOffset (v[k] - v[k - 1], p.minRate, p.maxRate);
            const long room = (long) frame - lm.frames[k - 1] - 1 - need;
            before = room >= 2 ? (int) std::min<long> (sizes.leadMax, room / 2) : 0;
        }

        if (k + 1 < count)
        {
            const int need = framesToChangeOffset (v[k + 1] - v[k], p.minRate, p.maxRate);
            const long room = (long) lm.frames[k + 1] - frame - 1 - need;
            after = (int) std::min<long> (sizes.tail, std::max<long> (0, room - room / 2));
        }

        const int earliest = std::max (0, frame - before);
        const int latest = frame - std::min (before, sizes.leadMin);
        const int start = earliest <= latest ? quietestStart (a, base, earliest, latest) : std::max (0, latest);
        const int end = std::min (frame + after, n - 1);

        if (end >= start)
            windows.push_back ({ start, end, frame, v[k] });
    }

    return windows;
}

// Fills the unpinned frames between previous (or -1) and next (or n) from the smooth curve, bent
// to meet the pinned neighbours and held within the rate limits.
void fillFreeRun (std::vector<double>& curve, const std::vector<double>& smooth, int previous, int next,
                  int n, const AlignParams& p)
{
    const bool hasPrevious = previous >= 0;
    const bool hasNext = next < n;
    double dp = 0.0, dn = 0.0;

    if (hasPrevious)
        dp = curve[(size_t) previous] - smooth[(size_t) previous];

    if (hasNext)
        dn = curve[(size_t) next] - smooth[(size_t) next];

    if (! hasPrevious)
        dp = dn;

    if (! hasNext)
        dn = dp;

    const double span = next - previous;
    std::vector<double> run;
    run.reserve ((size_t) (next - previous - 1));

    for (int u = previous + 1; u < next; ++u)
        run.push_back (smooth[(size_t) u] + dp + (dn - dp) * (u - previous) / span);

    const double before = hasPrevious ? curve[(size_t) previous] : run.front() - 1.0;
    const double after = hasNext ? curve[(size_t) next] : run.back() + 1.0;

    for (int iteration = 0; iteration < 6; ++iteration)
    {
        double prior = before;

        for (auto& value : run)
        {
            value = clampTo (value, prior + p.minRate, prior + p.maxRate);
            prior = value;
        }

        double following = after;

        for (auto it = run.rbegin(); it != run.rend(); ++it)
        {
            *it = clampTo (*it, following - p.maxRate, following - p.minRate);
            following = *it;
        }
    }

    std::copy (run.begin(), run.end(), curve.begin() + previous + 1);
}

std::vector<double> pinnedCurve (const Analysis& a, const Landmarks& lm, const std::vector<double>& base,
                                 const std::vector<double>& smooth, double globalOffsetFrames,
                                 const WindowSizes& sizes, const AlignParams& p, int n)
{
    const auto v = landmarkOffsets (lm, base, globalOffsetFrames, p);
    const auto windows = pinnedWindows (a, lm, v, base, sizes, p, n);

    std::vector<double> curve ((size_t) n, 0.0);
    std::vector<char> pinned ((size_t) n, 0);

    for (const auto& window : windows)
    {
        for (int t = window.from; t <= window.to; ++t)
        {
            curve[(size_t) t] = t + window.offset;
            pinned[(size_t) t] = 1;
        }
    }

    int previous = -1;

    for (int t = 0; t <= n; ++t)
    {
        if (t < n && ! pinned[(size_t) t])
            continue;

        if (t - previous > 1)
            fillFreeRun (curve, smooth, previous, t, n, p);

        previous = t;
    }

    return curve;
}

// Offsets that are numbers within 1e9 frames, beyond any take; others would make positions that
// are not finite.
bool areUsableOffsets (const std::vector<double>& offsets)
{
    return std::all_of (offsets.begin(), offsets.end(), [] (double x) { return std::abs (x) <= 1.0e9; });
}

} // namespace

std::vector<double> limitRate (const std::vector<double>& x, double lo, double hi)
{
    // No step lies at or above +infinity or at or below -infinity, nor both at or above lo and at
    // or below a hi under it.
    constexpr double infinity = std::numeric_limits<double>::infinity();

    if (x.size() < 2 || ! (lo < infinity) || ! (hi > -infinity) || ! (lo <= hi))
        return x;

    std::vector<double> forward (x), backward (x);

    for (size_t i = 1; i < x.size(); ++i)
        forward[i] = clampTo (x[i], forward[i - 1] + lo, forward[i - 1] + hi);

    for (size_t i = x.size() - 1; i-- > 0;)
        backward[i] = clampTo (x[i], backward[i + 1] - hi, backward[i + 1] - lo);

    std::vector<double> result (x.size());

    for (size_t i = 0; i < x.size(); ++i)
    {
        result[i] = (forward[i] + backward[i]) * 0.5;

        // Bounds near the largest double can carry a step beyond it; the curve is better kept.
        if (! std::isfinite (result[i]) && std::isfinite (x[i]))
            return x;
    }

    return result;
}

void keepSoundInside (std::vector<double>& positions, const Analysis& a, const AlignParams& p)
{
    const auto n = static_cast<long> (positions.size());

    if (n < 2 || a.firstSounding < 0)
        return;

    const double frameSec = a.hop / a.sampleRate;
    const double marginFrames = 0.01 / frameSec;
    const double lastIndex = (double) (n - 1);

    // Ramps are at most as long as the curve; a rate limit that leaves no room gives the longest.
    auto rampFrames = [lastIndex] (double amount, double ratePerFrame)
    {
        if (! (ratePerFrame > 0.0))
            return (long) lastIndex;

        return (long) std::min (lastIndex, std::ceil (amount / ratePerFrame));
    };

    const double shortFrames = a.lastSounding + marginFrames - positions.back();

    if (shortFrames > 0.0)
    {
        const long m = rampFrames (shortFrames, p.maxRate - 1.0);
        const long s0 = n - 1 - m;
        const double length = (double) std::max (1L, m);

        for (long t = s0; t < n; ++t)
            positions[(size_t) t] += shortFrames * (double) (t - s0) / length;
    }

    const double early = positions.front() - std::max (a.firstSounding - marginFrames, 0.0);

    if (early > 0.0)
    {
        const long m = rampFrames (early, 1.0 - p.minRate);
        const double length = (double) std::max (1L, m);

        for (long t = 0; t <= m; ++t)
            positions[(size_t) t] -= early * (1.0 - (double) t / length);
    }
}

std::vector<double> warpPositions (const Analysis& a, double strength, const AlignParams& p)
{
    const int n = (int) a.offset.size();

    if (n == 0 || badWarpParameter (p) != nullptr || a.hop < 1 || ! isUsableSampleRate (a.sampleRate)
        || ! std::isfinite (a.globalOffsetSec) || ! areUsableOffsets (a.offset) || ! areUsableOffsets (a.phraseOffset))
        return {};

    // A strength that is no number asks for nothing: the phrase offsets alone.
    const double w = std::isnan (strength) ? 0.0 : std::clamp (strength, 0.0, 1.0);
    const double frameSec = a.hop / a.sampleRate;
    const double globalOffsetFrames = a.globalOffsetSec / frameSec;

    // A phrase offset curve shorter than the offsets reads as the global offset where it ends.
    auto phraseAt = [&] (int t)
    {
        return (size_t) t < a.phraseOffset.size() ? a.phraseOffset[(size_t) t] : globalOffsetFrames;
    };

    const auto smoothOffset = smoothWeighted (a.offset, std::vector<float> ((size_t) n, 1.0f), p.warpSmoothSec / frameSec);
    std::vector<double> base ((size_t) n), smooth ((size_t) n);

    for (int t = 0; t < n; ++t)
    {
        const double phrase = phraseAt (t);
        base[(size_t) t] = t + phrase + w * (a.offset[(size_t) t] - phrase);
        smooth[(size_t) t] = t + phrase + w * (smoothOffset[(size_t) t] - phrase);
    }

    const auto landmarks = usableLandmarks (a, n);

    if (landmarks.frames.empty())
    {
        auto curve = limitRate (smooth, p.minRate, p.maxRate);
        keepSoundInside (curve, a, p);
        return curve;
    }

    const WindowSizes sizes { (int) std::lround (p.landmarkLeadMaxSec / frameSec),
                              (int) std::lround (p.landmarkLeadMinSec / frameSec),
                              (int) std::lround (p.landmarkTailSec / frameSec) };

    auto curve = pinnedCurve (a, landmarks, base, smooth, globalOffsetFrames, sizes, p, n);
    keepSoundInside (curve, a, p);

    for (size_t t = 1; t < curve.size(); ++t)
        curve[t] = std::max (curve[t], curve[t - 1] + 0.2);

    return curve;
}

} // namespace talign
