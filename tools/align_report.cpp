#include "align_report.h"

#include "EngineSettings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace alignreport
{

std::string analysisFailureText (talign::AnalysisFailure failure)
{
    using talign::AnalysisFailure;
    switch (failure)
    {
        case AnalysisFailure::badSampleRate:
            return "the takes' sample rate cannot be analysed";
        case AnalysisFailure::almostNoSound:
            return "the guide or the double has almost no sound (less than a few hundredths of a second above its noise)";
        case AnalysisFailure::silentDouble:
            return "the double is silent";
        case AnalysisFailure::noCorrespondence:
            return "no passage of the double could be matched to the guide (are they takes of the same part?)";
        case AnalysisFailure::badParameter:
            return "an analysis setting lies outside its range";
        case AnalysisFailure::stopped:
            return "the analysis was stopped before it finished";
        case AnalysisFailure::none:
        default: // a reason added to the engine after this was written
            break;
    }
    return "the analysis failed (reason " + std::to_string (static_cast<int> (failure)) + " of the engine)";
}

namespace
{
    // Frames below this level count at this level, so that the flutter of a take's noise floor
    // does not count as change: 40 dB below its loudest frames, or 12 dB over its noise floor
    // (its quietest frames) when that lies higher, but never above 12 dB below the loudest.
    float changeFloorDb (const std::vector<float>& loudnessDb)
    {
        const auto loudest = talign::percentile (loudnessDb, 0.98);
        const auto noise = talign::percentile (loudnessDb, 0.10);
        return std::max (std::min (loudest - 12.0f, noise + 12.0f), loudest - 40.0f);
    }
} // namespace

double onsetAgreement (const talign::Analysis& a)
{
    const auto frames = static_cast<int> (std::min (a.frameMap.size(), a.guideLoudness.size()));
    const auto dubFrames = static_cast<int> (a.dubLoudness.size());
    if (frames < 1 || dubFrames < 1 || a.hop <= 0 || ! (a.sampleRate > 0.0))
        return 1.0;

    // Both takes count changes over the same range below their loudest frames, the narrower one's.
    const auto guideLoudest = talign::percentile (a.guideLoudness, 0.98);
    const auto dubLoudest = talign::percentile (a.dubLoudness, 0.98);
    const auto rangeDb = std::min (guideLoudest - changeFloorDb (a.guideLoudness), dubLoudest - changeFloorDb (a.dubLoudness));
    const auto guideFloor = guideLoudest - rangeDb;
    const auto dubFloor = dubLoudest - rangeDb;
    const auto guideAt = [&] (int g) { return static_cast<double> (std::max (a.guideLoudness[static_cast<size_t> (std::clamp (g, 0, frames - 1))], guideFloor)); };
    const auto dubAt = [&] (int g)
    {
        const auto matched = std::lround (a.frameMap[static_cast<size_t> (std::clamp (g, 0, frames - 1))]);
        return static_cast<double> (std::max (a.dubLoudness[static_cast<size_t> (std::clamp<long> (matched, 0, dubFrames - 1))], dubFloor));
    };

    const int halfSpan = std::max (1, static_cast<int> (std::lround (0.015 * a.sampleRate / a.hop)));
    double sumX = 0.0, sumY = 0.0, sumXX = 0.0, sumYY = 0.0, sumXY = 0.0;
    int count = 0;
    for (int g = 0; g < frames; ++g)
    {
        const auto x = guideAt (g + halfSpan) - guideAt (g - halfSpan);
        const auto y = dubAt (g + halfSpan) - dubAt (g - halfSpan);
        if (x == 0.0 && y == 0.0)
            continue;
        sumX += x; sumY += y; sumXX += x * x; sumYY += y * y; sumXY += x * y;
        ++count;
    }
    if (count < 2)
        return 1.0;
    const auto n = static_cast<double> (count);
    const auto covariance = sumXY / n - sumX / n * sumY / n;
    const auto variances = (sumXX / n - sumX / n * sumX / n) * (sumYY / n - sumY / n * sumY / n);
    return variances > 0.0 ? covariance / std::sqrt (variances) : 0.0;
}

namespace
{
    // Loudness read every 10 ms (the loudest frame of each step, floored as for the agreement)
    // and its rises, blurred over about a tenth of a second: a double's notes start up to that
    // far from the guide's, and unblurred edges would meet at no single lag.
    std::vector<float> blurredRisesOf (const std::vector<float>& loudnessDb, int framesPerStep)
    {
        const auto floorDb = changeFloorDb (loudnessDb);
        const auto count = loudnessDb.size() / static_cast<size_t> (framesPerStep);
        std::vector<float> rises (count, 0.0f);
        float previous = floorDb;
        for (size_t t = 0; t < count; ++t)
        {
            float level = floorDb;
            for (size_t k = 0; k < static_cast<size_t> (framesPerStep); ++k)
                level = std::max (level, loudnessDb[t * static_cast<size_t> (framesPerStep) + k]);
            rises[t] = std::max (0.0f, level - previous);
            previous = level;
        }

        constexpr int radiusSteps = 8;
        std::vector<float> blurred (count, 0.0f);
        for (size_t t = 0; t < count; ++t)
            for (int k = -radiusSteps; k <= radiusSteps; ++k)
            {
                const auto u = static_cast<long> (t) + k;
                if (u >= 0 && u < static_cast<long> (count))
                    blurred[t] += rises[static_cast<size_t> (u)] * static_cast<float> (radiusSteps + 1 - std::abs (k));
            }
        return blurred;
    }

    struct Lag
    {
        bool clear = false;
        int steps = 0;
    };

    // The lag of the double's steps [from, to) against the guide by normalised correlation. The
    // peak counts when it stands clear of every lag more than a quarter second away from it.
    Lag bestLag (const std::vector<float>& guide, const std::vector<float>& dub, int from, int to, int maxLagSteps)
    {
        const auto guideCount = static_cast<int> (guide.size());
        double dubEnergy = 0.0;
        for (int t = from; t < to; ++t)
            dubEnergy += static_cast<double> (dub[static_cast<size_t> (t)]) * dub[static_cast<size_t> (t)];

        std::vector<double> scores (static_cast<size_t> (2 * maxLagSteps + 1), 0.0);
        for (int lag = -maxLagSteps; lag <= maxLagSteps; ++lag)
        {
            double sum = 0.0, guideEnergy = 0.0;
            for (int t = std::max (from, lag); t < std::min (to, guideCount + lag); ++t)
            {
                const double x = guide[static_cast<size_t> (t - lag)];
                sum += x * dub[static_cast<size_t> (t)];
                guideEnergy += x * x;
            }
            if (guideEnergy > 0.0 && dubEnergy > 0.0)
                scores[static_cast<size_t> (lag + maxLagSteps)] = sum / std::sqrt (guideEnergy * dubEnergy);
        }

        const auto best = std::max_element (scores.begin(), scores.end());
        const int bestLagSteps = static_cast<int> (best - scores.begin()) - maxLagSteps;
        double runnerUp = 0.0;
        for (int lag = -maxLagSteps; lag <= maxLagSteps; ++lag)
            if (std::abs (lag - bestLagSteps) > 25)
                runnerUp = std::max (runnerUp, scores[static_cast<size_t> (lag + maxLagSteps)]);
        // Wrong peaks on reverberant takes stood at most 1.09 times over the next; right ones
        // mostly 1.15 to 1.6.
        return { *best > 0.3 && *best > 1.1 * runnerUp, bestLagSteps };
    }

    // At its fastest (the 99.5th percentile), how far a take's loudness falls in 30 ms from its
    // loud frames: a dry voice falls some 30 dB at the end of a note, a reverberant one 8 to 11.
    float fastestFallDb (const std::vector<float>& loudnessDb, double frameSec)
    {
        const auto span = static_cast<size_t> (std::max (1L, std::lround (0.03 / frameSec)));
        const auto loudest = talign::percentile (loudnessDb, 0.98);
        std::vector<float> falls;
        for (size_t t = 0; t + span < loudnessDb.size(); ++t)
            if (loudnessDb[t] > loudest - 20.0f)
                falls.push_back (loudnessDb[t] - std::max (loudnessDb[t + span], loudest - 40.0f));
        return falls.empty() ? 0.0f : talign::percentile (falls, 0.995);
    }
} // namespace

TakeDistance measureDistance (const talign::Analysis& a)
{
    TakeDistance d;
    if (a.hop <= 0 || ! (a.sampleRate > 0.0) || a.firstSounding < 0 || a.lastSounding < a.firstSounding
        || a.dubLoudness.empty() || a.guideLoudness.empty())
        return d;

    const double frameSec = a.hop / a.sampleRate;
    const int framesPerStep = std::max (1, static_cast<int> (std::lround (0.01 / frameSec)));
    const double stepSec = framesPerStep * frameSec;
    const auto guide = blurredRisesOf (a.guideLoudness, framesPerStep);
    const auto dub = blurredRisesOf (a.dubLoudness, framesPerStep);
    const auto dubSteps = static_cast<int> (dub.size());
    const int windowSteps = static_cast<int> (std::lround (6.0 / stepSec));
    const int maxLagSteps = static_cast<int> (std::lround (lagSearchSec / stepSec));

    // From just before the first sound on, and up to just after the last.
    const int first = std::clamp (a.firstSounding / framesPerStep - 5, 0, dubSteps);
    const int last = std::clamp (a.lastSounding / framesPerStep + 5, 0, dubSteps);
    const auto start = bestLag (guide, dub, first, std::min (dubSteps, first + windowSteps), maxLagSteps);
    const auto end = bestLag (guide, dub, std::max (0, last - windowSteps), last, maxLagSteps);
    d.startMeasured = start.clear;
    d.startLagSec = start.steps * stepSec;
    d.endMeasured = end.clear;
    d.endLagSec = end.steps * stepSec;

    // Digital silence (a take padded with zeros) is not the take's noise.
    std::vector<float> sounding;
    for (int t = a.firstSounding; t <= std::min (a.lastSounding, static_cast<int> (a.dubLoudness.size()) - 1); ++t)
        if (a.dubLoudness[static_cast<size_t> (t)] > -140.0f)
            sounding.push_back (a.dubLoudness[static_cast<size_t> (t)]);
    if (! sounding.empty())
        d.noiseBelowVoiceDb = talign::percentile (sounding, 0.98) - talign::percentile (sounding, 0.10);
    d.dubFallDb = fastestFallDb (a.dubLoudness, frameSec);
    d.guideFallDb = fastestFallDb (a.guideLoudness, frameSec);
    return d;
}

namespace
{
    // The measured lags may exceed the distance followed by this much before they are beyond it:
    // the notes of a double lie up to some hundredths of a second off the guide's.
    constexpr double lagToleranceSec = 0.05;
    // Below this a double's noise floor lies close enough under its voice to blur its onsets: a
    // clean sung take measured 34 to 36 dB, one with white noise at -40 dBFS 20 to 22, at -35 15 to 18.
    constexpr double noisyBelowDb = 25.0;
    // Pairs of short takes (under the 8 s over which the analysis estimates their lag) 1.5 s apart
    // came out garbled while their measured lag lay within the distance followed.
    constexpr double nearEdgeFraction = 0.8;

    std::string format (const char* pattern, double a, double b = 0.0, double c = 0.0)
    {
        char text[200];
        std::snprintf (text, sizeof text, pattern, a, b, c);
        return text;
    }

    std::string wrapped (const std::string& paragraph)
    {
        constexpr size_t width = 100;
        std::string out, line;
        size_t from = 0;
        while (from < paragraph.size())
        {
            auto to = paragraph.find (' ', from);
            if (to == std::string::npos)
                to = paragraph.size();
            const auto word = paragraph.substr (from, to - from);
            if (! line.empty() && line.size() + 1 + word.size() > width)
            {
                out += line + "\n";
                line = "  ";
            }
            line += (line.empty() || line == "  " ? "" : " ") + word;
            from = to + 1;
        }
        out += line + "\n";
        // Numbers stay with their units: "~" held them together through the wrapping.
        std::replace (out.begin(), out.end(), '~', ' ');
        return out;
    }

    std::string lagText (double lagSec)
    {
        return format ("%.2f~s ", std::abs (lagSec)) + (lagSec >= 0.0 ? "after" : "before");
    }

    // "the double lies 1.72 s after the guide at its first phrases and 1.70 s after at its last"
    std::string lagsSeen (const TakeDistance& d)
    {
        if (d.startMeasured && d.endMeasured)
            return "the double lies " + lagText (d.startLagSec) + " the guide at its first phrases and "
                 + lagText (d.endLagSec) + " it at its last";
        return "the double lies " + lagText (d.startMeasured ? d.startLagSec : d.endLagSec) + " the guide at its "
             + (d.startMeasured ? "first" : "last") + " phrases (the other end could not be measured)";
    }

    std::string soundSeen (const TakeDistance& d)
    {
        return format ("its quietest passages lie %.0f~dB under its voice, and its notes fall %.0f~dB in 30~ms where the "
                       "guide's fall %.0f~dB", d.noiseBelowVoiceDb, d.dubFallDb, d.guideFallDb);
    }

    // Which of noise and reverb the double's loudness points to, and what to do about it.
    std::pair<std::string, std::string> soundCause (const TakeDistance& d)
    {
        if (d.noiseBelowVoiceDb < noisyBelowDb)
            return { "a noisy double", "reduce the double's noise (a noise gate or noise reduction) or use a cleaner take" };
        if (d.dubFallDb < 0.5 * d.guideFallDb)
            return { "a reverberant double", "use a drier take of the double (less room or reverb on it)" };
        return { "a noisy or reverberant double", "reduce the double's noise or reverb, or use a cleaner, drier take" };
    }
} // namespace

std::string distanceWarning (double agreement, const TakeDistance& d)
{
    const auto follows = corvane::dtwParams().bandSec;
    const auto beyond = [&] (bool measured, double lagSec) { return measured && std::abs (lagSec) > follows + lagToleranceSec; };
    const bool far = beyond (d.startMeasured, d.startLagSec) || beyond (d.endMeasured, d.endLagSec);
    const auto agreementSeen = format ("onset agreement %.2f", agreement);

    if (far)
    {
        // One lag for both ends when they agree: then the lead-in alone differs, and trimming mends it.
        const bool oneLag = d.startMeasured && d.endMeasured && std::abs (d.startLagSec - d.endLagSec) <= 0.3;
        const auto lagSec = oneLag ? 0.5 * (d.startLagSec + d.endLagSec) : 0.0;
        const auto seen = oneLag ? "the double lies " + lagText (lagSec) + " the guide (measured at its first and its last phrases)"
                                 : lagsSeen (d);
        const auto advice = ! oneLag ? std::string ("Cut the takes into parts that lie within about a second of each other and "
                                                    "align each part.")
                          : lagSec > 0.0 ? format ("Remove %.1f~s from the start of the double, or put as much silence before the "
                                                   "guide, and align again.", lagSec)
                                         : format ("Put %.1f~s of silence before the double, or remove as much from the start of "
                                                   "the guide, and align again.", -lagSec);
        return wrapped ("warning: " + seen + format (", farther than the %.1f~s the alignment can follow, so the aligned double "
                                                     "is likely garbled (", follows)
                        + agreementSeen + "). " + advice);
    }

    // Judged as shown: a warning never reads "0.78, below 0.78".
    if (! (std::round (agreement * 100.0) / 100.0 < farApartBelow))
        return {};

    // A lag measured well inside the distance followed rules the distance out; one near its edge
    // does not (the analysis centres its search on the lag it estimates, which short takes do
    // not give it).
    const auto inside = [&] (bool measured, double lagSec) { return measured && std::abs (lagSec) <= nearEdgeFraction * follows; };
    const bool nearEdge = (d.startMeasured && ! inside (true, d.startLagSec)) || (d.endMeasured && ! inside (true, d.endLagSec));
    const auto [cause, remedy] = soundCause (d);
    const auto poor = "warning: " + agreementSeen + format (", below %.2f: the aligned double may be off in places. ", farApartBelow);
    if ((d.startMeasured || d.endMeasured) && ! nearEdge)
        return wrapped (poor + format ("The takes lie within the %.1f~s the alignment can follow (", follows) + lagsSeen (d)
                        + "), so the likely cause is " + cause + ": " + soundSeen (d) + ". Listen to the aligned double; where "
                        "it is off, " + remedy + ", and align again.");
    const auto distanceSeen = d.startMeasured || d.endMeasured ? lagsSeen (d) : std::string ("their distance could not be measured");
    return wrapped (poor + "Two causes are likely. The takes may lie farther apart than the "
                    + format ("%.1f~s the alignment can follow (", follows) + distanceSeen + "): then make them start within "
                    "about a second of each other and align again. Or the double is noisy or reverberant (" + soundSeen (d)
                    + "): then " + remedy + ", and align again.");
}

PitchDeviation pitchDeviation (const corvane::RegionResult& result)
{
    PitchDeviation deviation;
    if (result.analysis == nullptr || result.guidePitch == nullptr || result.dubPitch == nullptr || result.renderedAudio == nullptr)
    {
        deviation.reason = "no pitch tracks";
        return deviation;
    }
    const auto& analysis = *result.analysis;
    const auto& rendered = *result.renderedAudio;
    const auto plan = [&] (const talign::PitchTrack& dubTrack, const std::vector<double>& positions)
    {
        return talign::planPitch (*result.guidePitch, dubTrack, positions, analysis.hop, analysis.sampleRate,
                                  rendered.getNumSamples(), corvane::pitchAlignParams());
    };

    if (! result.pitchOk)
    {
        deviation.reason = plan (*result.dubPitch, result.warp).error;
        return deviation;
    }
    deviation.measured = true;
    deviation.beforeCents = result.pitchDeviationCents;

    // The written audio lies on the guide's time line: its frames meet the guide's one to one.
    const auto mono = monoMixOver (rendered, rendered.getNumSamples());
    const auto writtenTrack = talign::trackPitch (mono->getReadPointer (0), mono->getNumSamples(), analysis.sampleRate,
                                                  corvane::pitchParams());
    std::vector<double> sameFrames (result.warp.size());
    for (size_t i = 0; i < sameFrames.size(); ++i)
        sameFrames[i] = static_cast<double> (i);
    const auto after = plan (writtenTrack, sameFrames);
    deviation.afterMeasured = after.ok;
    deviation.afterCents = after.medianCents;
    return deviation;
}

std::shared_ptr<juce::AudioBuffer<float>> monoMixOver (const juce::AudioBuffer<float>& audio, int length)
{
    // Summed in channel order from zero, as the region job mixes, so that the sums come out the same.
    auto mix = std::make_shared<juce::AudioBuffer<float>> (1, length);
    mix->clear();
    const auto numChannels = audio.getNumChannels();
    const auto gain = 1.0f / static_cast<float> (std::max (1, numChannels));
    auto* out = mix->getWritePointer (0);

    for (int i = 0; i < std::min (length, audio.getNumSamples()); ++i)
    {
        float mono = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            mono += audio.getSample (c, i) * gain;
        out[i] += mono;
    }
    return mix;
}

} // namespace alignreport
