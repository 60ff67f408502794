// The pieces of the lane view's painting that are plain functions of numbers: the ruler's step and
// labels, the texts on chips, phrase blocks and drag tooltips, and where a drag preview lies.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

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

// An edit label's text box is this wide at most; labels of one lane keep this gap between them.
constexpr float maxEditLabelWidthPx = 150.0f;
constexpr float editLabelGapPx = 4.0f;

// The forms an edit label can take where room is short, longest first: the whole label; its first
// part alone (the offset with its unit, or the head); the offset's number alone. None for a phrase
// without an edit.
juce::StringArray phraseEditLabelForms (double offsetSec, double headSec, double tailSec);

// One phrase's edit label in a lane: the x where its text starts and the forms it can take.
struct EditLabelSlot
{
    float left = 0.0f;
    juce::StringArray forms;
};

// The text of each label of one lane, slots in drawing order, empty for a label left out. A label
// starts only clear of the last one placed in the lane (previousEndPx, which it then moves on), and
// takes the longest form that fits both maxEditLabelWidthPx and the room before the next label's
// start; where no form fits it is left out. Where every whole label fits, every slot gets it.
std::vector<juce::String> placeEditLabels (const std::vector<EditLabelSlot>& slots, float& previousEndPx,
                                           const std::function<float (const juce::String&)>& widthOf);

// What a phrase drag would make of the edited amount (valueSec: the amount with the drag added),
// with the stretch of the phrase for the edges.
juce::String dragTooltip (int zone, double valueSec, double stretch);

// Where the dragged phrase would lie: the block (x0, width w) moved by d pixels, or one of its
// edges moved, always keeping 4 pixels of phrase; over top .. top + height.
juce::Rectangle<float> dragPreview (int zone, float x0, float w, float d, float top, float height);

} // namespace corvane::lanepainting
