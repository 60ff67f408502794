// What the plug-in knows about one aligned double region, and the rendering that makes it.
// A result is built on a pool thread, published once on the message thread and never changed
// afterwards: everything else holds it as a pointer to const.
#pragma once

#include "ARA.h"
#include "PhraseEdit.h"
#include "talign.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace corvane
{

using SharedBuffer = std::shared_ptr<const juce::AudioBuffer<float>>;

// A region's phrase edits and cuts, seconds from the region's start.
struct ManualShifts
{
    std::vector<std::pair<double, PhraseEdit>> edits; // ascending keys, down to -0.05
    std::vector<double> cuts;                         // strictly inside the region, ascending
};

struct RegionResult
{
    // One phrase piece of the aligned double; seconds from the region's start.
    struct Phrase
    {
        double outStart = 0.0;    // where the piece begins on the aligned output
        double outEnd = 0.0;      // where it ends on the aligned output
        double sourceStart = 0.0; // its first frame in the double's own audio (the edit key, relative)
        double offset = 0.0;      // move of the whole piece as applied
        double head = 0.0;        // move of its start edge (as requested when it starts at a cut)
        double tail = 0.0;        // move of its end edge (as requested when it ends at a cut)
        double sourceEnd = 0.0;   // end of its last frame in the double's own audio
        bool startsAtCut = false;
        bool endsAtCut = false;
    };

    std::shared_ptr<talign::Analysis> analysis; // null when the analysis failed
    SharedBuffer unalignedAudio;                // the region's own audio, all channels
    SharedBuffer guideAudio;                    // mono mix of the guide over the same span
    SharedBuffer renderedAudio;                 // the aligned audio; null when the analysis failed
    int64_t playStart = 0;                      // playback sample where sample 0 of every buffer plays
    double sampleRate = 0.0;
    double timingAmount = 1.0;
    double avgCorrectionMs = 0.0;
    double maxCorrectionMs = 0.0;
    juce::String signature;                     // the request signature the result was made for
    const ara::ARAPlaybackRegion* region = nullptr; // the playback region, identity only
    std::vector<Phrase> phrases;
    std::vector<double> warp;                   // per output frame, the double frame that plays there
    double frameSeconds = 0.0;
    std::shared_ptr<talign::PitchTrack> guidePitch;
    std::shared_ptr<talign::PitchTrack> dubPitch;
    double pitchAmount = 0.0;
    bool pitchOk = false;
    double pitchFrameSeconds = 0.0;
    std::vector<float> guidePitchCurve;         // cents, NaN where unvoiced
    std::vector<float> dubPitchCurve;           // cents with the applied correction, NaN where unvoiced
    double pitchDeviationCents = 0.0;
    ManualShifts manual;                        // the phrase edits and cuts this render applied

    // The time in the double's own audio that plays at t on the aligned output (seconds from the region start).
    double dubTimeAt (double t) const;
};

} // namespace corvane
