#include "align_report.h"

#include "EngineSettings.h"

#include <algorithm>
#include <cmath>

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
