// Measures, on sung pairs unlike the tests' own, how the aligner's report judges doubles that
// are noisy, reverberant or far from the guide, against the truth of every note: one CSV line
// per pair and condition, with the figures the report's warning could be built from.
//
//   warning_survey [SEEDS] [CONDITION ...]   (SEEDS per singer, default 4; all conditions
//                                            without names; "demo" adds the demo pair)
#include "align_report.h"
#include "demo_takes.h"
#include "sung_doubles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// One treatment of the double. `survey` applies it in the order noise, room, delay, and a zero
// field skips that step.
struct Condition
{
    const char* name;
    double noiseDbfs = 0.0;   // white noise on the double; 0: none
    double decaySec = 0.0;    // a room around the double; 0: none
    double wetOverDryDb = 0.0;
    double delaySec = 0.0;    // the double moved later (earlier when negative)
};

// Names may be given on the command line to pick conditions. For example, "room0.6+6" is a 0.6 s
// tail whose energy is 6 dB over the direct sound.
const Condition conditions[] = {
    { "clean" },
    { "noise-50", -50.0 }, { "noise-45", -45.0 }, { "noise-40", -40.0 }, { "noise-35", -35.0 }, { "noise-30", -30.0 },
    { "room0.3", 0.0, 0.3, 0.0 }, { "room0.6", 0.0, 0.6, 0.0 }, { "room0.6+6", 0.0, 0.6, 6.0 },
    { "room1.0", 0.0, 1.0, 0.0 }, { "room1.5", 0.0, 1.5, 0.0 },
    { "late1.0", 0.0, 0.0, 0.0, 1.0 }, { "late1.5", 0.0, 0.0, 0.0, 1.5 }, { "late1.7", 0.0, 0.0, 0.0, 1.7 },
    { "late2.0", 0.0, 0.0, 0.0, 2.0 }, { "early1.5", 0.0, 0.0, 0.0, -1.5 }, { "early1.7", 0.0, 0.0, 0.0, -1.7 },
};

// Used in the material label, which joins the singer and the seed, such as "highFemale3".
const char* singerName (sungdoubles::Singer s)
{
    switch (s)
    {
        case sungdoubles::Singer::lowMale: return "lowMale";
        case sungdoubles::Singer::highMale: return "highMale";
        case sungdoubles::Singer::lowFemale: return "lowFemale";
        case sungdoubles::Singer::highFemale: return "highFemale";
    }
    return "?";
}

// A one-channel copy of the samples, in the shared form that the region request takes.
std::shared_ptr<juce::AudioBuffer<float>> bufferOf (const std::vector<float>& samples)
{
    auto buffer = std::make_shared<juce::AudioBuffer<float>> (1, (int) samples.size());
    std::copy (samples.begin(), samples.end(), buffer->getWritePointer (0));
    return buffer;
}

// The lowest agreement over windows of windowSec stepped by a tenth of that, among windows whose
// guide changes carry at least a quarter of the average window's.
double worstWindowAgreement (const alignreport::OnsetChanges& c, double windowSec)
{
    // A pair with no guide changes reports 1.0, the highest agreement, so that it never sets the
    // worst.
    if (c.frames.empty())
        return 1.0;
    // The window length in frames. For example, if `frameSec` were 0.01, a 2 s window would be 200
    // frames stepped by 20.
    const int span = (int) std::lround (windowSec / c.frameSec);
    const int step = std::max (1, span / 10);
    const int lastFrame = c.frames.back();
    std::vector<std::pair<double, double>> windows; // energy, agreement
    // Windows keep starting until a window's end passes the last change frame by more than half a
    // span, so the tail is covered by at least one window that is at least half in range.
    for (int start = 0; start + span <= lastFrame + span / 2; start += step)
    {
        // `frames` must be sorted for `lower_bound`. `from` to `to` are the changes whose frame
        // lies in [start, start + span).
        const auto from = (size_t) (std::lower_bound (c.frames.begin(), c.frames.end(), start) - c.frames.begin());
        const auto to = (size_t) (std::lower_bound (c.frames.begin(), c.frames.end(), start + span) - c.frames.begin());
        // A window's energy is the sum of the squared `guideDb` values of its changes.
        double energy = 0.0;
        for (size_t i = from; i < to; ++i)
            energy += c.guideDb[i] * c.guideDb[i];
        windows.emplace_back (energy, alignreport::agreementOver (c, from, to));
    }
    double mean = 0.0;
    // The mean includes empty windows, which have zero energy.
    for (const auto& w : windows)
        mean += w.first / (double) windows.size();
    double worst = 1.0;
    // Windows under a quarter of the mean energy are skipped. If none qualify, the result stays
    // 1.0.
    for (const auto& w : windows)
        if (w.first >= 0.25 * mean)
            worst = std::min (worst, w.second);
    return worst;
}

struct SegmentLevels
{
    double quietestDb = 0.0;   // the quietest segment's median over the take's noise floor
    double tenthDb = 0.0;      // the 10th percentile of that over the sounding frames
};

SegmentLevels segmentLevels (const talign::Analysis& a)
{
    SegmentLevels s;
    std::vector<float> sounding;
    // Only frames between the first and last sounding frame, clamped to the loudness vector,
    // count. Frames at or below −140 dB count as silence and are dropped.
    for (int t = std::max (0, a.firstSounding); t <= std::min (a.lastSounding, (int) a.dubLoudness.size() - 1); ++t)
        if (a.dubLoudness[(size_t) t] > -140.0f)
            sounding.push_back (a.dubLoudness[(size_t) t]);
    // With no sounding frames or no segments, both levels stay 0.
    if (sounding.empty() || a.dubSegments.empty())
        return s;
    // The floor is the 10th percentile of the sounding frames.
    const auto floorDb = talign::percentile (sounding, 0.10);
    std::vector<float> perFrame;
    s.quietestDb = 1e9;
    for (const auto& [from, to] : a.dubSegments)
    {
        // Each segment spans frames `from` to `to` inclusive, and its level is its median over the
        // floor.
        std::vector<float> levels (a.dubLoudness.begin() + from, a.dubLoudness.begin() + to + 1);
        const auto over = talign::percentile (levels, 0.5) - floorDb;
        // Only segments of 11 or more frames can be the quietest. If every segment is shorter,
        // `quietestDb` stays 1e9.
        if (to - from >= 10)
            s.quietestDb = std::min (s.quietestDb, (double) over);
        // Each segment's level is repeated once per frame, so the 10th percentile weighs segments
        // by their length.
        perFrame.insert (perFrame.end(), (size_t) (to - from + 1), over);
    }
    s.tenthDb = talign::percentile (perFrame, 0.10);
    return s;
}

struct Residuals
{
    // `displaced` counts matched onsets whose lag exceeds `offMs`. `unmatched` counts onsets whose
    // best correlation stays under `matchAbove`. `worstMs` is the largest lag among matched
    // onsets.
    int onsets = 0, displaced = 0, unmatched = 0;
    double worstMs = 0.0;
};

// The guide's strong onsets, each against the aligned double's loudness rises around it: the lag
// at which they meet best, within 120 ms.
Residuals onsetResiduals (const talign::Analysis& a, const std::vector<double>& warp, double riseDb, double offMs, double matchAbove)
{
    Residuals r;
    // `warp` maps each guide frame to a dub frame, so only guide frames that have both a warp
    // entry and a loudness are used.
    const auto frames = (int) std::min (warp.size(), a.guideLoudness.size());
    const auto dubFrames = (int) a.dubLoudness.size();
    const double frameSec = a.hop / a.sampleRate;
    const auto floorOf = [] (const std::vector<float>& l)
    {
        const auto loudest = talign::percentile (l, 0.98);
        const auto noise = talign::percentile (l, 0.10);
        // The floor is 12 dB under the loudest, but no higher than 12 dB over the noise and no
        // lower than 40 dB under the loudest. For example, loudest −10 and noise −70 give min(−22,
        // −58) = −58, raised to max(−58, −50) = −50.
        return std::max (std::min (loudest - 12.0f, noise + 12.0f), loudest - 40.0f);
    };
    const auto guideLoudest = talign::percentile (a.guideLoudness, 0.98);
    const auto dubLoudest = talign::percentile (a.dubLoudness, 0.98);
    // Both curves are clipped at their loudest less the smaller of the two ranges, so each take's
    // rises are measured over the same depth.
    const auto rangeDb = std::min (guideLoudest - floorOf (a.guideLoudness), dubLoudest - floorOf (a.dubLoudness));
    const auto guideAt = [&] (int g) { return (double) std::max (a.guideLoudness[(size_t) std::clamp (g, 0, frames - 1)], guideLoudest - rangeDb); };
    const auto dubAt = [&] (int g)
    {
        // The dub's loudness is read at the frame the warp gives for guide frame g, rounded and
        // clamped to the dub's length.
        const auto matched = std::lround (warp[(size_t) std::clamp (g, 0, frames - 1)]);
        return (double) std::max (a.dubLoudness[(size_t) std::clamp<long> (matched, 0, dubFrames - 1)], dubLoudest - rangeDb);
    };
    // `half` is 15 ms in frames, at least 1. Each x and y value is the loudness rise over 30 ms
    // around a frame, with falls set to 0.
    const int half = std::max (1, (int) std::lround (0.015 / frameSec));
    std::vector<double> x ((size_t) frames), y ((size_t) frames);
    for (int g = 0; g < frames; ++g)
    {
        x[(size_t) g] = std::max (0.0, guideAt (g + half) - guideAt (g - half));
        y[(size_t) g] = std::max (0.0, dubAt (g + half) - dubAt (g - half));
    }
    // In frames: peaks must stand 40 ms clear, lags are searched to 120 ms each way, and the
    // correlation window reaches 60 ms each way.
    const int peakSpan = (int) std::lround (0.04 / frameSec), maxLag = (int) std::lround (0.12 / frameSec),
              span = (int) std::lround (0.06 / frameSec);
    for (int g = 0; g < frames; ++g)
    {
        if (x[(size_t) g] < riseDb)
            continue;
        bool peak = true;
        // A frame is a peak when it exceeds every other frame within `peakSpan`. On a plateau of
        // equal values, only its first frame qualifies.
        for (int k = std::max (0, g - peakSpan); k <= std::min (frames - 1, g + peakSpan) && peak; ++k)
            peak = x[(size_t) k] < x[(size_t) g] || (x[(size_t) k] == x[(size_t) g] && k >= g);
        if (! peak)
            continue;
        ++r.onsets;
        double best = -1.0;
        int bestLag = 0;
        // The guide's energy around g does not depend on the lag, so it is summed once.
        double xx = 0.0;
        for (int k = -span; k <= span; ++k)
            if (g + k >= 0 && g + k < frames)
                xx += x[(size_t) (g + k)] * x[(size_t) (g + k)];
        // For each lag, the normalized correlation between the guide's rises and the dub's rises
        // shifted by that lag. Terms outside the frames are skipped, and zero energy gives 0.
        for (int lag = -maxLag; lag <= maxLag; ++lag)
        {
            double xy = 0.0, yy = 0.0;
            for (int k = -span; k <= span; ++k)
            {
                const int i = g + k, j = g + k + lag;
                if (i < 0 || i >= frames || j < 0 || j >= frames)
                    continue;
                xy += x[(size_t) i] * y[(size_t) j];
                yy += y[(size_t) j] * y[(size_t) j];
            }
            const double rho = xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
            // `best` starts at −1, so the first lag is always taken. Ties keep the earlier, more
            // negative lag.
            if (rho > best)
            {
                best = rho;
                bestLag = lag;
            }
        }
        if (best < matchAbove)
            ++r.unmatched;
        else
        {
            // For example, a lag of 3 frames at 10 ms per frame is 30 ms.
            const double ms = std::abs (bestLag) * frameSec * 1000.0;
            r.worstMs = std::max (r.worstMs, ms);
            r.displaced += ms > offMs ? 1 : 0;
        }
    }
    return r;
}

// Maps the report's warning text to a short label by searching for substrings. The order of the
// tests decides the label when several phrases appear, and any other non-empty text becomes
// "noisyOrReverberant".
std::string warningKind (const std::string& warning)
{
    if (warning.empty())
        return "none";
    if (warning.find ("farther than") != std::string::npos)
        return "far";
    if (warning.find ("Two causes") != std::string::npos)
        return "both";
    if (warning.find ("a noisy double") != std::string::npos)
        return "noisy";
    if (warning.find ("a reverberant double") != std::string::npos)
        return "reverberant";
    return "noisyOrReverberant";
}

// The dub is taken by value because the condition is applied to a copy.
void survey (const std::string& material, const std::vector<float>& guide, std::vector<float> dub,
             const std::vector<sungdoubles::NoteTiming>& notes, const Condition& c, double rate)
{
    // The fixed seed gives the same noise for every pair and run.
    if (c.noiseDbfs < 0.0)
        sungdoubles::addWhiteNoise (dub, c.noiseDbfs, 23);
    // Noise is added before the room, so the tail carries it too. The delay comes last.
    if (c.decaySec > 0.0)
        dub = sungdoubles::inRoom (dub, rate, c.decaySec, c.wetOverDryDb);
    if (c.delaySec != 0.0)
        dub = sungdoubles::delayed (dub, c.delaySec, rate);

    corvane::RegionRequest request;
    request.sampleRate = rate;
    request.unaligned = bufferOf (dub);
    request.guideMix = bufferOf (guide);
    const auto result = corvane::alignRegion (request);
    // Without an analysis, the line holds only the material, the condition and "failed".
    if (result->analysis == nullptr)
    {
        std::printf ("%s,%s,failed\n", material.c_str(), c.name);
        return;
    }
    const auto& a = *result->analysis;

    int off = 0;
    double worstMs = 0.0;
    // Passing `delaySec` removes the known shift from each error. A note never reached counts as
    // 1e9 s: it is clipped to 99999 ms in `worstMs` but still counts as off. Notes more than 50 ms
    // off are counted.
    for (const auto errorSec : sungdoubles::startErrorsSec (*result, notes, c.delaySec))
    {
        const auto errorMs = 1000.0 * std::abs (errorSec);
        worstMs = std::max (worstMs, std::min (errorMs, 99999.0));
        off += errorMs > 50.0 ? 1 : 0;
    }

    const auto changes = alignreport::onsetChanges (a);
    // This is the agreement over all onset changes. The worst windows below use the same changes.
    const auto agreement = alignreport::agreementOver (changes, 0, changes.frames.size());
    const auto distance = alignreport::measureDistance (a);
    const auto levels = segmentLevels (a);
    int lowConfidence = 0, counted = 0;
    // The share of low confidence counts only guide frames within 30 dB of the guide's
    // 98th-percentile loudness. Confidence under 1 counts as low.
    for (size_t g = 0; g < a.confidence.size(); ++g)
        if (g < a.guideLoudness.size() && a.guideLoudness[g] > talign::percentile (a.guideLoudness, 0.98) - 30.0f)
        {
            ++counted;
            lowConfidence += a.confidence[g] < 1.0f ? 1 : 0;
        }

    // Onsets need a 9 dB rise, displaced means more than 40 ms, and a correlation under 0.5 counts
    // as unmatched.
    const auto residuals = onsetResiduals (a, result->warp, 9.0, 40.0, 0.5);
    const auto rangeOf = [] (const std::vector<float>& l, int from, int to)
    {
        std::vector<float> sounding;
        for (int t = std::max (0, from); t <= std::min (to, (int) l.size() - 1); ++t)
            if (l[(size_t) t] > -140.0f)
                sounding.push_back (l[(size_t) t]);
        // The range is the 98th less the 10th percentile of the sounding frames (over −140 dB), or
        // 0 when none sound.
        return sounding.empty() ? 0.0 : (double) (talign::percentile (sounding, 0.98) - talign::percentile (sounding, 0.10));
    };
    const auto guideRange = rangeOf (a.guideLoudness, 0, (int) a.guideLoudness.size());
    const auto dubRange = rangeOf (a.dubLoudness, 0, (int) a.dubLoudness.size());
    // The two `printf` calls write one CSV line in the header's column order. A lag that was not
    // measured leaves an empty field. The `to_string` temporaries live until the call ends, so
    // their `c_str` pointers stay valid.
    std::printf ("%s,%s,%s,%s,%.1f,%.1f,%d,%d,%d,%.0f,", material.c_str(), c.name,
                 distance.startMeasured ? std::to_string (distance.startLagSec).c_str() : "", distance.endMeasured ? std::to_string (distance.endLagSec).c_str() : "",
                 guideRange, dubRange, residuals.onsets, residuals.displaced, residuals.unmatched, residuals.worstMs);
    std::printf ("%.3f,%.3f,%.3f,%.3f,%.1f,%.1f,%.1f,%.1f,%.1f,%.3f,%d,%d,%.0f,%s\n", agreement,
                 worstWindowAgreement (changes, 2.0), worstWindowAgreement (changes, 4.0), worstWindowAgreement (changes, 6.0), distance.noiseBelowVoiceDb, levels.quietestDb, levels.tenthDb, distance.dubFallDb, distance.guideFallDb,
                 counted > 0 ? (double) lowConfidence / counted : 0.0, off, (int) notes.size(), worstMs,
                 warningKind (alignreport::distanceWarning (agreement, distance)).c_str());
    // Each line is flushed at once, so a long survey shows its rows as they finish.
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    // A first argument that is not a number gives 0 seeds, and then only demo pairs run.
    const int seeds = argc > 1 ? std::atoi (argv[1]) : 4;
    std::vector<std::string> names;
    for (int i = 2; i < argc; ++i)
        names.emplace_back (argv[i]);
    // With no names, every condition and the demo are wanted. Otherwise a name must match exactly.
    const auto wanted = [&] (const char* name) { return names.empty() || std::find (names.begin(), names.end(), name) != names.end(); };

    std::printf ("material,condition,startLagSec,endLagSec,guideRangeDb,dubRangeDb,onsets,displaced,unmatched,worstResidualMs,agreement,worst2s,worst4s,worst6s,noiseBelowVoiceDb,quietestSegmentDb,tenthSegmentDb,"
                 "dubFallDb,guideFallDb,lowConfidenceShare,notesOff,notes,worstMs,warning\n");
    constexpr double rate = 44100.0;
    // The demo pairs, seeds 7 to 9, run under every condition, ignoring any condition names. Their
    // note timings are copied as not slurred.
    if (wanted ("demo"))
        for (uint32_t seed : { 7u, 8u, 9u })
        {
            demotakes::DemoOptions options;
            options.seed = seed;
            const auto takes = demotakes::makeDemoTakes (options);
            std::vector<sungdoubles::NoteTiming> starts;
            for (const auto& n : takes.notes)
                starts.push_back ({ n.guideStartSec, n.guideEndSec, n.dubStartSec, n.dubEndSec, false });
            for (const auto& c : conditions)
                survey ("demo" + std::to_string (seed), takes.guide, takes.dub, starts, c, rate);
        }

    // Each singer gets seeds 1 to `seeds`, with only the wanted conditions.
    for (auto singer : { sungdoubles::Singer::lowMale, sungdoubles::Singer::highMale, sungdoubles::Singer::lowFemale,
                         sungdoubles::Singer::highFemale })
        for (int seed = 1; seed <= seeds; ++seed)
        {
            sungdoubles::PairOptions options;
            options.singer = singer;
            options.seed = (uint32_t) seed;
            const auto pair = sungdoubles::makeSungPair (options);
            for (const auto& c : conditions)
                if (wanted (c.name))
                    survey (std::string (singerName (singer)) + std::to_string (seed), pair.guide, pair.dub, pair.notes, c, rate);
        }
    return 0;
}
