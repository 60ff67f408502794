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
        case AnalysisFailure::none:
        default: // a reason added to the engine after this was written
            break;
    }
    return "the analysis failed (reason " + std::to_string (static_cast<int> (failure)) + " of the engine)";
}

std::string analysisFailureText (const corvane::RegionRequest& request)
{
    const auto& guide = *request.guideMix;
    const auto dub = monoMixOver (*request.unaligned, request.unaligned->getNumSamples());
    const auto analysis = talign::analyze (guide.getReadPointer (0), guide.getNumSamples(), dub->getReadPointer (0),
                                           dub->getNumSamples(), request.sampleRate, corvane::alignParams(), {});
    return analysisFailureText (analysis.failure);
}

double onsetAgreement (const talign::Analysis& a)
{
    const auto frames = static_cast<int> (std::min (a.frameMap.size(), a.guideLoudness.size()));
    const auto dubFrames = static_cast<int> (a.dubLoudness.size());
    if (frames < 1 || dubFrames < 1 || a.hop <= 0 || ! (a.sampleRate > 0.0))
        return 1.0;

    // Quiet frames count at one floor, so that noise far below the voice does not count as change.
    const auto guideFloor = talign::percentile (a.guideLoudness, 0.98) - 40.0f;
    const auto dubFloor = talign::percentile (a.dubLoudness, 0.98) - 40.0f;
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
