#include "SizeLog.h"

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

namespace corvane
{
namespace sizelog
{
namespace
{
    const char* const logPath = "/tmp/track-corvane-size.log";
    constexpr int logBufferBytes = 16384;

    // Native sizes are truncated toward zero, as C casts do; values no window has are held at the
    // integer range instead of being undefined.
    long long truncated (double v)
    {
        if (std::isnan (v))
            return 0;

        constexpr auto limit = 9.0e18;
        return static_cast<long long> (std::max (-limit, std::min (v, limit)));
    }

    std::string scaleText (double scale)
    {
        std::ostringstream out;
        out.imbue (std::locale::classic());
        out << scale;
        return out.str();
    }

    std::string twoDigitsAfterColon (int value)
    {
        return (value < 10 ? ":0" : ":") + std::to_string (value);
    }

    std::string nativeSize (const Extent& e)
    {
        return std::to_string (truncated (e.width)) + "x" + std::to_string (truncated (e.height));
    }

    Snapshot takeSnapshot (juce::Component& editor, const char* tag)
    {
        Snapshot s;

        const auto nowMs = juce::Time::currentTimeMillis();
        const juce::Time now (nowMs);
        s.hour = now.getHours();
        s.minute = now.getMinutes();
        s.second = static_cast<int> ((nowMs / 1000) % 60);
        s.tag = tag != nullptr ? tag : "";

        auto* top = &editor;
        while (auto* parent = top->getParentComponent())
            top = parent;

        s.editorWidth = editor.getWidth();
        s.editorHeight = editor.getHeight();
        s.topWidth = top->getWidth();
        s.topHeight = top->getHeight();
        s.topScale = static_cast<double> (top->getDesktopScaleFactor());

        if (auto* peer = top->getPeer())
        {
            s.hasPeer = true;

            // JUCE's public API names the peer's own window and nothing around it here, so only the
            // view and its visible part are known; the ancestors and the window stay out of the line.
            if (peer->getNativeHandle() != nullptr)
            {
                const auto bounds = peer->getBounds();
                NativeViews views;
                views.frame = { static_cast<double> (bounds.getWidth()), static_cast<double> (bounds.getHeight()) };
                views.visible = views.frame;
                s.native = views;
            }
        }

        return s;
    }
}

std::string formatLine (const Snapshot& s)
{
    auto line = std::to_string (s.hour) + twoDigitsAfterColon (s.minute) + twoDigitsAfterColon (s.second);
    line += "  " + s.tag;
    line += "  editor=" + std::to_string (s.editorWidth) + "x" + std::to_string (s.editorHeight);
    line += "  top=" + std::to_string (s.topWidth) + "x" + std::to_string (s.topHeight);
    line += " scale=" + scaleText (s.topScale);

    if (! s.hasPeer)
    {
        line += "  (no peer)";
    }
    else if (s.native)
    {
        const auto& v = *s.native;
        line += "  view=" + nativeSize (v.frame) + " vis=" + nativeSize (v.visible);

        if (v.superview)
            line += "  super=" + nativeSize (*v.superview) + " (" + v.superviewClass + ")";

        if (v.superview && v.superSuperview)
            line += "  super2=" + nativeSize (*v.superSuperview);

        if (v.window)
            line += "  window=" + nativeSize (*v.window) + " backing=" + scaleText (v.backingScale);
    }

    return line + "\n";
}

bool appendToFile (const juce::File& file, const std::string& text)
{
    juce::FileOutputStream out (file, logBufferBytes);

    if (out.failedToOpen())
        return false;

    std::string bytes;
    bytes.reserve (text.size() + 8);

    for (const auto c : text)
    {
        if (c == '\n')
            bytes += '\r';
        bytes += c;
    }

    return out.write (bytes.data(), bytes.size());
}

} // namespace sizelog

void logSizes (juce::Component& editor, const char* tag)
{
    const auto snapshot = sizelog::takeSnapshot (editor, tag);
    sizelog::appendToFile (juce::File (sizelog::logPath), sizelog::formatLine (snapshot));
}

} // namespace corvane
