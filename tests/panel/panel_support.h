// Shared by the panel tests: a panel at a given size with every callback logged, mouse events
// made without a screen, and rendering into an image.
#pragma once

#include "CorvanePanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace paneltest
{

// Builds a mouse event at the local point (x, y) from the desktop's main mouse source, with no
// modifier keys and default pressure. The component is both the event's component and its
// originator. The press time and position equal the event's own, and the dragged flag is false, so
// the event reads as a fresh press with no drag. Pass clicks = 2 for a double-click.
inline juce::MouseEvent mouseAt (juce::Component& component, float x, float y, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, { x, y }, now, clicks, false);
}

inline void press (corvane::CorvanePanel& panel, float x, float y)
{
    // Only the press: the gesture stays open, so the test can follow it with mouseDrag or mouseUp
    // events of its own.
    panel.mouseDown (mouseAt (panel, x, y));
}

inline void click (corvane::CorvanePanel& panel, float x, float y)
{
    // Down and up at the same point with nothing between them, so the panel sees a click and never
    // a drag.
    panel.mouseDown (mouseAt (panel, x, y));
    panel.mouseUp (mouseAt (panel, x, y));
}

// A panel whose fourteen callbacks append one line each to `calls`.
struct LoggedPanel
{
    // The callbacks below capture this LoggedPanel, so every line they log lands in this object's
    // calls.
    std::unique_ptr<corvane::CorvanePanel> panel = std::make_unique<corvane::CorvanePanel>();
    // One line per callback in the order the panel fired them; tests compare the whole list.
    std::vector<std::string> calls;

    explicit LoggedPanel (int width = 980, int height = 560)
    {
        auto& p = *panel;
        p.onGuide = [this] { log ("guide"); };
        p.onAlign = [this] { log ("align"); };
        // Numbers go through num, so a value of 0.25 logs as "tightness 0.25".
        p.onTightness = [this] (double v) { log ("tightness " + num (v)); };
        p.onPitch = [this] (double v) { log ("pitch " + num (v)); };
        p.onBeforeAfter = [this] (bool before) { log (before ? "beforeAfter before" : "beforeAfter after"); };
        p.onSelectTrack = [this] (juce::int64 t) { log ("selectTrack " + std::to_string (t)); };
        p.onChooseGuide = [this] (juce::int64 t) { log ("chooseGuide " + std::to_string (t)); };
        // For example "seek 1.5 play", or "seek 1.5 stay" when play is false.
        p.onSeek = [this] (double s, bool play) { log ("seek " + num (s) + (play ? " play" : " stay")); };
        p.onMute = [this] (juce::int64 t) { log ("mute " + std::to_string (t)); };
        p.onSolo = [this] (juce::int64 t) { log ("solo " + std::to_string (t)); };
        p.onPhraseEdit = [this] (juce::int64 r, double start, corvane::PhraseEdit e)
        {
            // Region id, phrase start, then the edit's offset, head and tail, in that order.
            log ("phraseEdit " + std::to_string (r) + " " + num (start) + " " + num (e.offset) + " " + num (e.head) + " " + num (e.tail));
        };
        p.onResetEdits = [this] (juce::int64 t) { log ("resetEdits " + std::to_string (t)); };
        p.onCut = [this] (juce::int64 r, double a, double b, double c)
        {
            log ("cut " + std::to_string (r) + " " + num (a) + " " + num (b) + " " + num (c));
        };
        p.onUncut = [this] (juce::int64 r, double a, double c) { log ("uncut " + std::to_string (r) + " " + num (a) + " " + num (c)); };
        p.setSize (width, height);
    }

    // Lets tests write (*logged) and logged->member as if they held the panel itself.
    corvane::CorvanePanel& operator*() { return *panel; }
    corvane::CorvanePanel* operator->() { return panel.get(); }

    void log (std::string line) { calls.push_back (std::move (line)); }

    static std::string num (double v)
    {
        char text[64];
        // %g keeps six significant digits and drops trailing zeros: 2.0 gives "2", 0.5 gives
        // "0.5", and 1234567 gives "1.23457e+06".
        std::snprintf (text, sizeof (text), "%g", v);
        return text;
    }
};

// The panel's own painting (the lane view paints itself separately).
inline juce::Image render (corvane::CorvanePanel& panel)
{
    // The image is cleared to transparent black, so any pixel the panel leaves unpainted reads as
    // 0. Only paint is called, so child components draw nothing here.
    juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    juce::Graphics g (image);
    panel.paint (g);
    return image;
}

// A Double-role track "Vox 2" following the single guide "Vox 1", with two regions. numAligned of
// them are aligned; 0 gives a double with nothing aligned yet.
inline corvane::PanelState doubleState (int numAligned = 1)
{
    corvane::PanelState state;
    state.role = corvane::Role::Double;
    state.anyGuide = true;
    state.numGuides = 1;
    state.trackName = "Vox 2";
    state.guideName = "Vox 1";
    state.numRegions = 2;
    state.numAligned = numAligned;
    return state;
}

} // namespace paneltest
