/*
 * Aligns a double ("unaligned") to a guide mix and renders the result, checking the stop query
 * between stages and returning null once it answers true. alignRegion mixes the double to mono,
 * analyses it against the guide's first channel, and tracks both pitches into a shared
 * RegionResult. renderAligned then turns the analysis into per-frame warp positions and applies
 * the manual phrase edits. It renders the warped audio, applies pitch correction when a plan
 * succeeds, and measures the timing moved. Progress runs from 0 to 0.6 during analysis, then 0.6
 * for pitch, 0.75 for render and 1.0 once done.
 */
#include "RegionRendering.h"

#include "EngineSettings.h"

#include <algorithm>
#include <cmath>

namespace corvane
{

namespace
{
    // Least distance kept between phrase pieces, seconds.
    constexpr double phraseGapSec = 0.02;

    // Seconds become analysis frames by dividing by frameSeconds. With frameSeconds 0.01, an
    // offset of 0.05 s becomes 5 frames, and the map's key, also in seconds, becomes a frame
    // position.
    std::vector<talign::PhraseShift> phraseShiftsInFrames (const ManualShifts& manual, double frameSeconds)
    {
        std::vector<talign::PhraseShift> shifts;
        shifts.reserve (manual.edits.size());

        for (const auto& [key, edit] : manual.edits)
            shifts.push_back ({ key / frameSeconds, edit.offset / frameSeconds,
                                edit.head / frameSeconds, edit.tail / frameSeconds });
        return shifts;
    }

    std::vector<double> cutsInFrames (const ManualShifts& manual, double frameSeconds)
    {
        std::vector<double> cuts;
        cuts.reserve (manual.cuts.size());

        for (auto cut : manual.cuts)
            cuts.push_back (cut / frameSeconds);
        return cuts;
    }

    // The inverse of phraseShiftsInFrames: frames are multiplied back by frameSeconds.
    RegionResult::Phrase phraseInSeconds (const talign::PhraseSpan& span, double frameSeconds)
    {
        RegionResult::Phrase phrase;
        phrase.outStart = span.outStart * frameSeconds;
        phrase.outEnd = span.outEnd * frameSeconds;
        phrase.sourceStart = span.start * frameSeconds;
        phrase.offset = span.offset * frameSeconds;
        // At a cut the user's own edge move is what the editor shows; elsewhere what was applied.
        phrase.head = (span.startsAtCut ? span.requestedHead : span.head) * frameSeconds;
        phrase.tail = (span.endsAtCut ? span.requestedTail : span.tail) * frameSeconds;
        // span.end is the last frame included, so +1 gives an exclusive end. An end of 99 at 0.01
        // s per frame gives 1.0 s.
        phrase.sourceEnd = (span.end + 1) * frameSeconds;
        phrase.startsAtCut = span.startsAtCut;
        phrase.endsAtCut = span.endsAtCut;
        return phrase;
    }

    // Once the query has answered true it keeps doing so: asked after a stage, it tells whether
    // that stage may have been cut short.
    bool askedToStop (const talign::StopQuery& stop)
    {
        return stop && stop();
    }

    // Samples copied or mixed between two looks at the stop query: a few milliseconds of work,
    // where a whole take would hold a stop back for a pass over all of its samples.
    constexpr int blockSamples = 1 << 20;

    // Calls work (begin, end) for the blocks of numSamples in order; false when asked to stop
    // before the last one.
    template <typename Work>
    bool inBlocks (int numSamples, const talign::StopQuery& stop, Work&& work)
    {
        // The query is asked before every block, including the first, so a stop already asked does
        // no work. numSamples 0 calls nothing and returns true. Example: 2,500,000 samples give
        // [0, 1048576), [1048576, 2097152) and [2097152, 2500000).
        for (int begin = 0; begin < numSamples; begin += blockSamples)
        {
            if (askedToStop (stop))
                return false;

            work (begin, std::min (numSamples, begin + blockSamples));
        }

        return true;
    }

    bool copyChannels (const juce::AudioBuffer<float>& buffer, talign::Channels& channels, const talign::StopQuery& stop)
    {
        // assign drops anything the vector held before. reserve lets the per-block inserts append
        // without reallocating.
        channels.assign (static_cast<size_t> (buffer.getNumChannels()), {});

        for (auto& channel : channels)
            channel.reserve (static_cast<size_t> (buffer.getNumSamples()));

        return inBlocks (buffer.getNumSamples(), stop, [&] (int begin, int end)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                const auto* samples = buffer.getReadPointer (c);
                auto& channel = channels[static_cast<size_t> (c)];
                channel.insert (channel.end(), samples + begin, samples + end);
            }
        });
    }

    // Each channel cut or padded with zeros to numSamples; null when asked to stop.
    std::shared_ptr<juce::AudioBuffer<float>> bufferOf (const talign::Channels& channels, int numSamples,
                                                        const talign::StopQuery& stop)
    {
        auto buffer = std::make_shared<juce::AudioBuffer<float>> (static_cast<int> (channels.size()), numSamples);

        const auto copied = inBlocks (numSamples, stop, [&] (int begin, int end)
        {
            for (size_t c = 0; c < channels.size(); ++c)
            {
                auto* out = buffer->getWritePointer (static_cast<int> (c), begin);
                // A channel may be shorter or longer than numSamples. Example: a 900-sample
                // channel and a block [0, 1000) copy 900 samples and clear 100. A block starting
                // past the channel's end clamps to 0 and is all zeros.
                const auto available = std::clamp (static_cast<int> (channels[c].size()) - begin, 0, end - begin);

                juce::FloatVectorOperations::copy (out, channels[c].data() + begin, available);
                juce::FloatVectorOperations::clear (out + available, end - begin - available);
            }
        });

        return copied ? buffer : nullptr;
    }

    void planPitchCorrection (const talign::Analysis& analysis, int64_t numSamples, double pitchAmount,
                              RegionResult& result, talign::PitchPlan& plan, const talign::StopQuery& stop)
    {
        // The curves and deviation are stored before ok is checked, so a failed plan still leaves
        // them in the result.
        plan = talign::planPitch (*result.guidePitch, *result.dubPitch, result.warp, analysis.hop,
                                  analysis.sampleRate, numSamples, pitchAlignParams(), stop);
        result.pitchOk = plan.ok;
        result.pitchFrameSeconds = plan.hopSec;
        result.pitchDeviationCents = plan.medianCents;
        result.guidePitchCurve = plan.guideCents;
        result.dubPitchCurve = plan.dubCents;

        if (! plan.ok)
            return;

        // The display curve shows the double as it will sound after the correction.
        const auto n = std::min (plan.correction.size(), result.dubPitchCurve.size());
        // Only the shorter of the two lengths is adjusted, and NaN frames stay NaN. At pitchAmount
        // 0 the curve is unchanged.
        for (size_t i = 0; i < n; ++i)
            if (! std::isnan (result.dubPitchCurve[i]))
                result.dubPitchCurve[i] += static_cast<float> (plan.correction[i] * pitchAmount);
    }

    // Timing correction over the trusted output frames: how far the aligned output has moved the
    // double's audio. Frames beyond the confidence curve count; untrusted frames do not.
    void measureCorrection (const talign::Analysis& analysis, RegionResult& result)
    {
        // Example: hop 256 at 48000 Hz gives about 5.333 ms per frame. If frame 10 warps to 12.5,
        // that is 2.5 frames, or about 13.3 ms. The negated test also skips NaN confidence. An
        // empty warp gives zero for both.
        const auto msPerFrame = analysis.hop / analysis.sampleRate * 1000.0;
        double sum = 0.0, largest = 0.0;
        size_t counted = 0;

        for (size_t i = 0; i < result.warp.size(); ++i)
        {
            if (i < analysis.confidence.size() && ! (analysis.confidence[i] > 0.0f))
                continue;

            const auto shiftMs = std::abs (result.warp[i] - static_cast<double> (i)) * msPerFrame;
            sum += shiftMs;
            largest = std::max (largest, shiftMs);
            ++counted;
        }

        result.avgCorrectionMs = counted > 0 ? sum / static_cast<double> (counted) : 0.0;
        result.maxCorrectionMs = counted > 0 ? largest : 0.0;
    }

    // The channels' mean, in channel order; false when asked to stop.
    bool mixToMono (const juce::AudioBuffer<float>& buffer, std::vector<float>& mono, const talign::StopQuery& stop)
    {
        const int channels = buffer.getNumChannels();
        // max (1, channels) keeps the division defined for a buffer with no channels. mono then
        // stays all zeros at the buffer's length.
        const auto gain = 1.0f / static_cast<float> (std::max (1, channels));
        mono.clear();
        mono.reserve (static_cast<size_t> (buffer.getNumSamples()));

        return inBlocks (buffer.getNumSamples(), stop, [&] (int begin, int end)
        {
            // Each block grows mono with zeros up to its end, and the channels are summed into it
            // in order.
            mono.resize (static_cast<size_t> (end), 0.0f);

            for (int c = 0; c < channels; ++c)
            {
                const auto* samples = buffer.getReadPointer (c);
                for (auto i = static_cast<size_t> (begin); i < static_cast<size_t> (end); ++i)
                    mono[i] += samples[i] * gain;
            }
        });
    }
}

// Interpolates the warp linearly between frames and clamps at both ends. Example: frameSeconds
// 0.01, t 0.125 gives u 12.5; with warp[12] = 10 and warp[13] = 12 that is 11 frames, so 0.11 s.
// An empty warp or a non-positive frameSeconds returns t unchanged.
double RegionResult::dubTimeAt (double t) const
{
    if (warp.empty() || frameSeconds <= 0.0)
        return t;

    const auto u = t / frameSeconds;
    const auto last = static_cast<double> (warp.size() - 1);

    if (u <= 0.0)
        return frameSeconds * warp.front();

    if (u >= last)
        return frameSeconds * warp.back();

    const auto i = static_cast<size_t> (u);
    return frameSeconds * (warp[i] + (warp[i + 1] - warp[i]) * (u - static_cast<double> (i)));
}

std::shared_ptr<juce::AudioBuffer<float>> renderAligned (const talign::Analysis& analysis,
                                                         const juce::AudioBuffer<float>& source,
                                                         double timingAmount,
                                                         double pitchAmount,
                                                         RegionResult& result,
                                                         const ManualShifts& manual,
                                                         const talign::StopQuery& stop)
{
    // result.warp and result.phrases are written before any stop check, so a stopped call leaves
    // them updated while returning null.
    const auto params = alignParams();
    const auto frameSeconds = analysis.hop / analysis.sampleRate;
    const auto numSamples = static_cast<int64_t> (source.getNumSamples());

    const auto positions = talign::warpPositions (analysis, timingAmount, params);
    std::vector<talign::PhraseSpan> spans;
    // The least gap is given in frames: 0.02 s at 0.01 s per frame is 2 frames.
    result.warp = talign::applyPhraseShifts (positions, analysis, phraseShiftsInFrames (manual, frameSeconds),
                                             phraseGapSec / frameSeconds, &spans, cutsInFrames (manual, frameSeconds));
    result.frameSeconds = frameSeconds;

    result.phrases.clear();
    for (const auto& span : spans)
        result.phrases.push_back (phraseInSeconds (span, frameSeconds));

    talign::Channels out;

    {
        talign::Channels sourceChannels;

        if (! copyChannels (source, sourceChannels, stop))
            return nullptr;

        out = talign::renderWarped (sourceChannels, analysis.sampleRate, result.warp, analysis.hop,
                                    numSamples, stretchParams(), {}, nullptr, stop);
    }

    // renderWarped may return output that a stop cut short; this check keeps it from being used.
    if (askedToStop (stop))
        return nullptr;

    result.pitchAmount = pitchAmount;
    // Reset first, so a run without both pitch tracks leaves no curves from an earlier render.
    result.pitchOk = false;
    result.guidePitchCurve.clear();
    result.dubPitchCurve.clear();

    if (result.guidePitch != nullptr && result.dubPitch != nullptr)
    {
        talign::PitchPlan plan;
        planPitchCorrection (analysis, numSamples, pitchAmount, result, plan, stop);

        if (askedToStop (stop))
            return nullptr;

        // When the plan failed or pitchAmount is 0, only timing is corrected.
        if (plan.ok && pitchAmount > 0.0)
            out = talign::applyPitchCorrection (out, analysis.sampleRate, plan, pitchAmount, stop);

        if (askedToStop (stop))
            return nullptr;
    }

    measureCorrection (analysis, result);
    result.timingAmount = timingAmount;
    result.manual = manual;
    // The output is cut or padded to the source's length.
    return bufferOf (out, source.getNumSamples(), stop);
}

std::shared_ptr<RegionResult> alignRegion (const RegionRequest& request, talign::AnalysisFailure* analysisFailure)
{
    auto result = std::make_shared<RegionResult>();
    const auto& guide = *request.guideMix;
    std::vector<float> dub;

    if (! mixToMono (*request.unaligned, dub, request.stop))
        return nullptr;

    // Wraps the optional progress callback so each stage can report without a null check.
    const auto report = [&request] (double fraction, const char* stage)
    {
        if (request.progress)
            request.progress (fraction, stage);
    };
    talign::ProgressCallback analysisProgress;
    // Analysis progress is scaled into 0 to 0.6. Its own 0.5, for instance, reports 0.3.
    if (request.progress)
        analysisProgress = [&report] (double fraction, const char* stage) { report (0.6 * fraction, stage); };

    // Only channel 0 of the guide is analysed.
    auto analysis = talign::analyze (guide.getReadPointer (0), guide.getNumSamples(),
                                     dub.data(), static_cast<long> (dub.size()),
                                     request.sampleRate, alignParams(), analysisProgress, request.stop);

    if (askedToStop (request.stop))
        return nullptr;

    // When analysis fails, a result is still returned, carrying the request's fields but no
    // analysis or rendered audio. The failure is written only when a pointer was given.
    if (analysis.ok)
    {
        result->analysis = std::make_shared<talign::Analysis> (std::move (analysis));
        report (0.6, "pitch");
        result->guidePitch = std::make_shared<talign::PitchTrack> (
            talign::trackPitch (guide.getReadPointer (0), guide.getNumSamples(), request.sampleRate, pitchParams(),
                                request.stop));

        if (askedToStop (request.stop))
            return nullptr;

        result->dubPitch = std::make_shared<talign::PitchTrack> (
            talign::trackPitch (dub.data(), static_cast<int64_t> (dub.size()), request.sampleRate, pitchParams(),
                                request.stop));

        if (askedToStop (request.stop))
            return nullptr;

        report (0.75, "render");
        result->renderedAudio = renderAligned (*result->analysis, *request.unaligned, request.timingAmount,
                                               request.pitchAmount, *result, request.manual, request.stop);

        // renderAligned returns null only when asked to stop, so this is treated like the other
        // stop checks.
        if (result->renderedAudio == nullptr)
            return nullptr;
    }
    else if (analysisFailure != nullptr)
    {
        *analysisFailure = analysis.failure;
    }

    result->region = request.region;
    result->unalignedAudio = request.unaligned;
    result->guideAudio = request.guideMix;
    result->playStart = request.playStart;
    result->sampleRate = request.sampleRate;
    result->signature = request.signature;
    report (1.0, "done");
    return result;
}

} // namespace corvane
