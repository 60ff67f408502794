#include "SizeLog.h"

#include "NativeView.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

    // Closes the descriptor when the call is done, whichever way it returns.
    struct OpenFile
    {
        ~OpenFile()
        {
            if (fd >= 0)
                ::close (fd);
        }

        int fd = -1;
    };

    // Another user may have put something at the fixed path in the shared folder before us; only
    // a file of our own with no other name is ours to write.
    bool isOwnPlainFile (const struct stat& info)
    {
        return S_ISREG (info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
    }

    std::string withCrLf (const std::string& text)
    {
        std::string bytes;
        bytes.reserve (text.size() + 8);

        for (const auto c : text)
        {
            if (c == '\n')
                bytes += '\r';
            bytes += c;
        }

        return bytes;
    }

    // Starts the file afresh when the text would take it past its limit. Several writers may find
    // it full at once: the one that holds the lock restarts it, and one that comes after it finds
    // the file short again instead of wiping the new lines; one that finds the lock taken appends.
    bool makeRoom (int fd, const struct stat& info, size_t bytes)
    {
        const auto fits = [bytes] (off_t size) { return size + static_cast<long long> (bytes) <= maxLogBytes; };

        if (fits (info.st_size) || ::flock (fd, LOCK_EX | LOCK_NB) != 0)
            return true;

        struct stat now {};
        const auto roomMade = ::fstat (fd, &now) == 0 && (fits (now.st_size) || ::ftruncate (fd, 0) == 0);
        ::flock (fd, LOCK_UN);
        return roomMade;
    }

    Extent extentOf (const tview::Rect& r)
    {
        return { r.width, r.height };
    }

    NativeViews nativeViewsOf (const tview::NativeView& view)
    {
        NativeViews v;
        v.frame = extentOf (view.frame());
        v.visible = extentOf (view.visibleRect());

        if (const auto* container = view.superview())
        {
            v.superview = extentOf (container->frame);
            v.superviewClass = container->className;

            if (container->superview != nullptr)
                v.superSuperview = extentOf (container->superview->frame);
        }

        if (const auto* window = view.window())
        {
            v.window = extentOf (window->frame);
            v.backingScale = window->backingScaleFactor;
        }

        return v;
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

        if (tview::hasPeer (*top))
        {
            s.hasPeer = true;

            if (const auto view = tview::nativeViewOf (*top))
                s.native = nativeViewsOf (*view);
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
    // A FIFO planted at the path would hold the message thread until some reader came along.
    const auto flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    const OpenFile log { ::open (file.getFullPathName().toRawUTF8(), flags, S_IRUSR | S_IWUSR) };

    if (log.fd < 0)
        return false;

    struct stat info {};

    if (::fstat (log.fd, &info) != 0 || ! isOwnPlainFile (info))
        return false;

    const auto bytes = withCrLf (text);

    if (! makeRoom (log.fd, info, bytes.size()))
        return false;

    // The whole text in one write: with O_APPEND the lines of several writers never overlap.
    ssize_t written = 0;

    do
        written = ::write (log.fd, bytes.data(), bytes.size());
    while (written < 0 && errno == EINTR);

    return written == static_cast<ssize_t> (bytes.size());
}

} // namespace sizelog

void logSizes (juce::Component& editor, const char* tag)
{
    const auto snapshot = sizelog::takeSnapshot (editor, tag);
    sizelog::appendToFile (juce::File (sizelog::logPath), sizelog::formatLine (snapshot));
}

} // namespace corvane
