/*
 * Texts and rectangles for painting lanes: ruler ticks and their labels, role and chip texts,
 * phrase-edit labels, and drag feedback. Every function here works only from its arguments. The
 * one exception is placeEditLabels, which also advances the caller's previousEndPx so that one
 * call continues where the last label ended. Phrase-edit labels come in several forms, longest
 * first, and placeEditLabels keeps the first form that fits.
 */
#include "LanePainting.h"

#include "LaneView.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace corvane::lanepainting
{
namespace
{
    // Offsets, heads and tails under half a millisecond count as unedited; for example, 0.0004 s
    // shows no label, and showsEdit is false for it.
    constexpr double editEpsilonSec = 0.0005;
    // Ruler ticks are kept at least this many pixels apart.
    constexpr double minTickSpacingPx = 70.0;

    juce::String fixed (double value, int decimals)
    {
        char text[64];
        std::snprintf (text, sizeof (text), "%.*f", decimals, value);
        return text;
    }

    // A plus sign is added for zero and positive values; a negative sign comes from printf itself.
    juce::String signedFixed (double value, int decimals)
    {
        return (value >= 0.0 ? "+" : "") + fixed (value, decimals);
    }

    bool isEdit (double seconds) noexcept
    {
        return std::abs (seconds) >= editEpsilonSec;
    }
}

// Returns the smallest listed step whose tick count, view length divided by step, fits in the lane
// width over 70 px. Example: 700 px showing 10 s allows 10 ticks; 0.5 s would need 20, so the
// result is 1.0 s. If even 30 s is too dense, the step is 60 s.
double rulerStepSeconds (double laneWidthPx, double viewLengthSec)
{
    static constexpr double steps[] = { 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0 };

    for (const auto step : steps)
        if (laneWidthPx / minTickSpacingPx >= viewLengthSec / step)
            return step;

    return 60.0;
}

juce::String rulerLabel (double seconds, double stepSeconds)
{
    // Rounded to the shown precision before splitting off the minutes, so a tick time accumulated to
    // just below a whole minute carries into it ("1:00.0") instead of showing 60 seconds.
    const auto decimals = stepSeconds >= 1.0 ? 0 : (stepSeconds < 0.1 ? 2 : 1);
    // Units are whole seconds, tenths or hundredths. Example: 75.5 s at a 0.5 s step gives 755
    // tenths; minus 600 per minute leaves 155, so the label is "1:15.5".
    const auto unitsPerSecond = decimals == 0 ? 1 : (decimals == 1 ? 10 : 100);
    const auto units = std::llround (seconds * unitsPerSecond);
    const auto unitsPerMinute = 60LL * unitsPerSecond;
    const auto minutes = units / unitsPerMinute;
    const auto rest = units - minutes * unitsPerMinute;

    // Whole-second labels pad the seconds to two digits, so 65 s shows as "1:05".
    if (decimals == 0)
        return juce::String (minutes) + ":" + juce::String (rest).paddedLeft ('0', 2);

    // The pad width 3+decimals keeps a leading zero, so 5.5 s shows as "0:05.5".
    return juce::String (minutes) + ":" + fixed (static_cast<double> (rest) / unitsPerSecond, decimals).paddedLeft ('0', 3 + decimals);
}

juce::String roleText (bool isGuide, bool isDouble, bool isHost)
{
    // GUIDE wins over ALIGNED when both flags are set.
    const juce::String role = isGuide ? "GUIDE" : (isDouble ? "ALIGNED" : "NOT ALIGNED");
    return isHost ? role + "   (this event)" : role;
}

juce::String guideChipText (const juce::String& guideName)
{
    return guideName.isEmpty() ? juce::String ("-> choose a guide") : "-> " + guideName;
}

juce::String resetChipText (int editCount)
{
    // Only a count of exactly one is singular.
    return "RESET " + juce::String (editCount) + (editCount == 1 ? " EDIT" : " EDITS");
}

bool showsEdit (double offsetSec, double headSec, double tailSec)
{
    return isEdit (offsetSec) || isEdit (headSec) || isEdit (tailSec);
}

// Offset in ms, head after an opening bracket, tail before a closing one, with parts joined by two
// spaces. Example: offset 0.012 s and tail -0.003 s give "+12.0 ms  -3.0]".
juce::String phraseEditLabel (double offsetSec, double headSec, double tailSec)
{
    juce::String text;

    if (isEdit (offsetSec))
        text << signedFixed (offsetSec * 1000.0, 1) << " ms";

    if (isEdit (headSec))
        text << (text.isEmpty() ? "" : "  ") << "[" << signedFixed (headSec * 1000.0, 1);

    if (isEdit (tailSec))
        text << (text.isEmpty() ? "" : "  ") << signedFixed (tailSec * 1000.0, 1) << "]";

    return text;
}

juce::StringArray phraseEditLabelForms (double offsetSec, double headSec, double tailSec)
{
    juce::StringArray forms;

    if (! showsEdit (offsetSec, headSec, tailSec))
        return forms;

    forms.add (phraseEditLabel (offsetSec, headSec, tailSec));

    if (isEdit (offsetSec))
    {
        forms.addIfNotAlreadyThere (phraseEditLabel (offsetSec, 0.0, 0.0));
        forms.add (signedFixed (offsetSec * 1000.0, 1));
    }
    else if (isEdit (headSec))
    {
        forms.addIfNotAlreadyThere (phraseEditLabel (0.0, headSec, 0.0));
    }

    return forms;
}

// Slots are walked in order, and the result holds an empty string for each slot that gets no
// label.
std::vector<juce::String> placeEditLabels (const std::vector<EditLabelSlot>& slots, float& previousEndPx,
                                           const std::function<float (const juce::String&)>& widthOf)
{
    std::vector<juce::String> placed (slots.size());
    auto nextLabelled = size_t { 0 };

    for (size_t i = 0; i < slots.size(); ++i)
    {
        if (slots[i].forms.isEmpty())
            continue;

        // nextLabelled only moves forward, to the first slot after i that has forms.
        nextLabelled = std::max (nextLabelled, i + 1);
        while (nextLabelled < slots.size() && slots[nextLabelled].forms.isEmpty())
            ++nextLabelled;

        const auto left = slots[i].left;

        // A slot starting within the gap after the last placed label gets no label, and
        // previousEndPx stays where it was.
        if (left < previousEndPx + editLabelGapPx)
            continue;

        // The next label keeps its start free.
        auto room = maxEditLabelWidthPx;
        if (nextLabelled < slots.size())
            room = std::min (room, slots[nextLabelled].left - editLabelGapPx - left);

        // The first form within room wins. If none fits, the slot stays unlabelled.
        for (const auto& form : slots[i].forms)
        {
            const auto width = widthOf (form);

            if (width <= room)
            {
                placed[i] = form;
                previousEndPx = left + width;
                break;
            }
        }
    }

    return placed;
}

juce::String dragTooltip (int zone, double valueSec, double stretch)
{
    const auto ms = valueSec * 1000.0;
    // Head and tail drags are prefixed and add the stretch factor; for example, "HEAD -4.0 ms
    // x1.05". Other zones show only the shift.
    juce::String text = zone == LaneView::headZone ? "HEAD " : (zone == LaneView::tailZone ? "TAIL " : "");
    text << signedFixed (ms, 1) << " ms";

    if (zone == LaneView::headZone || zone == LaneView::tailZone)
        text << "  x" << fixed (stretch, 2);

    return text;
}

// A head drag moves the left edge and a tail drag moves the right edge; each keeps at least 4 px.
// Example: x0 100, w 50, head d 60 gives x = min(160, 146) = 146 with width 4. Any other zone
// shifts the whole block by d.
juce::Rectangle<float> dragPreview (int zone, float x0, float w, float d, float top, float height)
{
    if (zone == LaneView::headZone)
    {
        const auto x = std::min (x0 + d, x0 + w - 4.0f);
        return { x, top, std::max (x0 + w - x, 0.0f), height };
    }

    if (zone == LaneView::tailZone)
    {
        const auto end = std::max (x0 + w + d, x0 + 4.0f);
        return { x0, top, std::max (end - x0, 0.0f), height };
    }

    return { x0 + d, top, w, height };
}

} // namespace corvane::lanepainting
