// A trace of how the host sizes the plug-in window: one line per editor resize and per early
// timer tick, appended to "/tmp/track-corvane-size.log". Always on; nothing reads it back.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>
#include <string>

namespace corvane
{

// Appends one line about `editor`, its top-level component and the native views that hold it.
// Message thread only; never reports a failure.
void logSizes (juce::Component& editor, const char* tag);

namespace sizelog
{
    struct Extent
    {
        double width = 0.0; // native points
        double height = 0.0;
    };

    // What the windowing system tells about the view that shows the editor and its surroundings.
    struct NativeViews
    {
        Extent frame;
        Extent visible;
        std::optional<Extent> superview;
        std::string superviewClass;
        std::optional<Extent> superSuperview;
        std::optional<Extent> window;
        double backingScale = 1.0;
    };

    struct Snapshot
    {
        int hour = 0;   // local time of day
        int minute = 0;
        int second = 0;
        std::string tag;
        int editorWidth = 0;
        int editorHeight = 0;
        int topWidth = 0;
        int topHeight = 0;
        double topScale = 1.0;              // the top-level component's desktop scale factor
        bool hasPeer = false;
        std::optional<NativeViews> native;  // only when the peer gives a native view
    };

    // The line for one snapshot, ending in a line feed.
    std::string formatLine (const Snapshot&);

    // Appends text to the file in one write, each line feed written as CR LF. The file is created
    // readable and writable by its owner only when it is missing, and started afresh rather than
    // grown past maxLogBytes. A symbolic link, anything other than a regular file, a file of
    // another user and a file with further names are left alone. False when nothing was written.
    bool appendToFile (const juce::File&, const std::string& text);

    constexpr long long maxLogBytes = 1 << 20;
}

} // namespace corvane
