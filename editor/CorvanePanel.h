// Everything the window shows: header, GUIDE and ALIGN TO GUIDE buttons, status line, the lane
// view, the TIGHTNESS and PITCH sliders and the BEFORE/AFTER toggle. The panel only draws the
// editor's state and turns presses into requests; the editor decides what a request does. Slider
// values reach the editor only when the mouse is released.
#pragma once

#include "EditorState.h"
#include "LaneView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace corvane
{

class CorvanePanel : public juce::Component
{
public:
    // What `hoverId` holds.
    enum Hover
    {
        hoverNone = 0,
        hoverGuideButton = 1,
        hoverAlignButton = 2,
        hoverBefore = 3,
        hoverAfter = 4
    };

    CorvanePanel();
    ~CorvanePanel() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static void drawBigButton (juce::Graphics&, juce::Rectangle<float> bounds, const juce::String& title,
                               const juce::String& subtitle, bool active, bool enabled, bool hovered,
                               juce::Colour accent, bool ringIcon);

    static void drawSlider (juce::Graphics&, juce::Rectangle<float> bounds, const juce::String& label,
                            double value, bool enabled, const juce::String& leftText,
                            const juce::String& rightText, juce::Colour accent, const juce::String& note);

    // Where the background picture goes: scaled so that its anchor point lands just beyond the
    // top-right corner and the picture covers the panel, but never enlarged so far that its
    // anchor detail grows wider than 90 pixels.
    static juce::AffineTransform backgroundTransform (int imageWidth, int imageHeight, float width, float height);

    // ---- requests to the editor; an empty one is never called
    std::function<void()> onGuide;
    std::function<void()> onAlign;
    std::function<void (double value)> onTightness;
    std::function<void (double value)> onPitch;
    std::function<void (bool before)> onBeforeAfter;
    std::function<void (juce::int64 track)> onSelectTrack;
    std::function<void (juce::int64 track)> onChooseGuide;
    std::function<void (double seconds, bool startPlayback)> onSeek;
    std::function<void (juce::int64 track)> onMute;
    std::function<void (juce::int64 track)> onSolo;
    std::function<void (juce::int64 region, double phraseStart, PhraseEdit edit)> onPhraseEdit;
    std::function<void (juce::int64 track)> onResetEdits;
    std::function<void (juce::int64 region, double phraseStart, double phraseEnd, double cutTime)> onCut;
    std::function<void (juce::int64 region, double leftPhraseStart, double cutTime)> onUncut;

    // ---- what the panel draws, replaced as a whole by the editor's refresh
    PanelState state;
    double pendingTightness = -1.0;     // the dragged TIGHTNESS value; -1 when no drag is under way
    double pendingPitch = -1.0;         // the dragged PITCH value; -1 when none
    juce::Image background;             // may be invalid: a star field is drawn instead
    LaneView laneView;

    // ---- the controls, as the last layout placed them
    juce::Rectangle<float> guideButtonBounds;
    juce::Rectangle<float> alignButtonBounds;
    juce::Rectangle<float> tightnessBounds;
    juce::Rectangle<float> pitchBounds;
    juce::Rectangle<float> beforeAfterBounds;

    int hoverId = hoverNone;
    bool draggingTightness = false;
    bool draggingPitch = false;

private:
    int controlAt (juce::Point<float>) const noexcept;
    void paintBackdrop (juce::Graphics&) const;
    void paintBackground (juce::Graphics&, float width, float height) const;
    void paintHeader (juce::Graphics&, float contentWidth, float contentHeight) const;
    void paintToggle (juce::Graphics&) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvanePanel)
};

// The texts and colours that painting takes from the state, one function per element.
namespace paneltext
{
    juce::String headerRightText (const PanelState&);
    juce::String guideSubtitle (const PanelState&);
    juce::String alignTitle (const PanelState&);
    juce::String alignSubtitle (const PanelState&);
    bool alignEnabled (const PanelState&);
    juce::String statusText (const PanelState&);
    juce::Colour statusColour (const PanelState&);
    juce::String pitchNote (const PanelState&);
    bool pitchSliderEnabled (const PanelState&);
    juce::String percentText (double value);
} // namespace paneltext

} // namespace corvane
