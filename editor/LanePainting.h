// The pieces of the lane view's painting that are plain functions of numbers: the ruler's step and
// labels, the texts on chips, phrase blocks and drag tooltips, and where a drag preview lies.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace corvane::lanepainting
{

// The shortest tick step that keeps ticks at least 70 pixels apart; 60 s when none does.
double rulerStepSeconds (double laneWidthPx, double viewLengthSec);

// m:ss for whole-second steps, m:ss.s or m:ss.ss below them.
juce::String rulerLabel (double seconds, double stepSeconds);

// "GUIDE", "ALIGNED" or "NOT ALIGNED", marked when the lane is this instance's own track.
juce::String roleText (bool isGuide, bool isDouble, bool isHost);

juce::String guideChipText (const juce::String& guideName);
juce::String resetChipText (int editCount);

// An edit that moves nothing by at least half a millisecond is no edit to show.
bool showsEdit (double offsetSec, double headSec, double tailSec);

// "+12.3 ms  [+4.0  -2.5]": the offset with its unit, then the head after "[" and the tail before
// "]", each only when it is an edit.
juce::String phraseEditLabel (double offsetSec, double headSec, double tailSec);

// What a phrase drag would make of the edited amount (valueSec: the amount with the drag added),
// with the stretch of the phrase for the edges.
juce::String dragTooltip (int zone, double valueSec, double stretch);

// Where the dragged phrase would lie: the block (x0, width w) moved by d pixels, or one of its
// edges moved, always keeping 4 pixels of phrase; over top .. top + height.
juce::Rectangle<float> dragPreview (int zone, float x0, float w, float d, float top, float height);

} // namespace corvane::lanepainting
