// The work of one double region on a pool thread: alignment analysis, pitch tracking and the
// rendering of the aligned audio. Touches nothing but its arguments.
#pragma once

#include "RegionResult.h"

namespace corvane
{

// What a request for one region hands to the pool thread.
struct RegionRequest
{
    SharedBuffer unaligned;  // the region's own audio
    SharedBuffer guideMix;   // one channel, as long as unaligned
    double sampleRate = 0.0;
    double timingAmount = 1.0;
    double pitchAmount = 0.0;
    ManualShifts manual;
    int64_t playStart = 0;
    juce::String signature;
    const ara::ARAPlaybackRegion* region = nullptr; // identity only
    talign::ProgressCallback progress; // empty in the plug-in; the command-line job shows it
    talign::StopQuery stop;            // asked during and between the stages; empty: never stops
};

// Analyses the region against its guide, tracks both pitches and renders the aligned audio.
// A failed analysis gives a result without analysis, pitch tracks and rendered audio; why it failed
// goes to analysisFailure when that is given. Null when request.stop asked it to stop: nothing of
// what it had done is kept.
std::shared_ptr<RegionResult> alignRegion (const RegionRequest& request,
                                           talign::AnalysisFailure* analysisFailure = nullptr);

// Renders the aligned audio of a region from a successful analysis at the given amounts, and
// fills the render fields of result (its pitch tracks must already be set, or null). Null when
// stop asked it to stop; result may then hold some of its render fields.
std::shared_ptr<juce::AudioBuffer<float>> renderAligned (const talign::Analysis& analysis,
                                                         const juce::AudioBuffer<float>& source,
                                                         double timingAmount,
                                                         double pitchAmount,
                                                         RegionResult& result,
                                                         const ManualShifts& manual,
                                                         const talign::StopQuery& stop = {});

} // namespace corvane
