/*
 * Checks the size log at three levels: formatLine turns one Snapshot into a line of text,
 * appendToFile writes text into a file, and logSizes measures a live component and appends its
 * line to a fixed log file that loggedLine reads back. The formatting cases and the hosted cases
 * are tables of named rows fed to parameterised tests, and each row's name becomes its test's
 * name. Each file test gets a fresh folder of its own, where a case can plant a link, a hard link,
 * a FIFO or a folder at the log's path and then check that appendToFile refuses it and leaves the
 * planted target as it was.
 */
#include "NativeView.h"
#include "SizeLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace corvane::sizelog;

// Builds a snapshot at the given time with the editor and its top level both 980x560, so each case
// below changes only what it tests. Fields left unset print as scale=1 and "(no peer)" in the
// expected lines.
Snapshot snapshotAt (int hour, int minute, int second, const char* tag)
{
    Snapshot s;
    s.hour = hour;
    s.minute = minute;
    s.second = second;
    s.tag = tag;
    s.editorWidth = 980;
    s.editorHeight = 560;
    s.topWidth = 980;
    s.topHeight = 560;
    return s;
}

// Sets only the view's frame and visible extents; superview, window and backing stay unset, so a
// line built from this ends right after "vis=".
NativeViews viewOnly (double width, double height, double visibleWidth, double visibleHeight)
{
    NativeViews v;
    v.frame = { width, height };
    v.visible = { visibleWidth, visibleHeight };
    return v;
}

// One row of the formatting table; name is also used as the test's name by the instantiation
// below.
struct LineCase
{
    const char* name;
    Snapshot snapshot;
    std::string expected;
};

class SizeLogLine : public ::testing::TestWithParam<LineCase> {};

TEST_P (SizeLogLine, IsFormattedItemByItem)
{
    EXPECT_EQ (formatLine (GetParam().snapshot), GetParam().expected);
}

std::vector<LineCase> lineCases()
{
    std::vector<LineCase> cases;

    // Time 9:05:07 shows the hour unpadded while the minute and second keep their leading zero.
    cases.push_back ({ "NoPeer", snapshotAt (9, 5, 7, "tick"),
                       "9:05:07  tick  editor=980x560  top=980x560 scale=1  (no peer)\n" });

    cases.push_back ({ "Midnight", snapshotAt (0, 0, 0, "resized"),
                       "0:00:00  resized  editor=980x560  top=980x560 scale=1  (no peer)\n" });

    {
        auto s = snapshotAt (14, 30, 59, "resized");
        s.editorWidth = 640;
        s.editorHeight = 400;
        s.topWidth = 700;
        s.topHeight = 450;
        s.topScale = 1.5;
        cases.push_back ({ "OtherTopLevelAndFractionalScale", s,
                           "14:30:59  resized  editor=640x400  top=700x450 scale=1.5  (no peer)\n" });
    }
    {
        auto s = snapshotAt (23, 10, 10, "tick");
        s.topScale = 1.0 / 3.0;
        // A peer without native views: the line stops after the scale, with neither "(no peer)"
        // nor any view fields.
        s.hasPeer = true;
        cases.push_back ({ "PeerWithoutNativeViewEndsAfterScale", s,
                           "23:10:10  tick  editor=980x560  top=980x560 scale=0.333333\n" });
    }
    {
        auto s = snapshotAt (8, 0, 1, "tick");
        s.hasPeer = true;
        s.native = viewOnly (979.6, 560.9, 979.6, 300.2);
        cases.push_back ({ "NativeSizesTruncate", s,
                           "8:00:01  tick  editor=980x560  top=980x560 scale=1  view=979x560 vis=979x300\n" });
    }
    {
        auto s = snapshotAt (8, 0, 1, "tick");
        s.hasPeer = true;
        // Truncation, not rounding or flooring: -3.7 becomes -3 and -0.9 becomes 0, while 0.4
        // becomes 0.
        s.native = viewOnly (-3.7, 0.4, -0.9, 2.0);
        cases.push_back ({ "NegativeSizesTruncateTowardZero", s,
                           "8:00:01  tick  editor=980x560  top=980x560 scale=1  view=-3x0 vis=0x2\n" });
    }
    {
        auto s = snapshotAt (12, 34, 56, "resized");
        s.hasPeer = true;
        s.topScale = 2.0;
        auto v = viewOnly (980.0, 560.0, 980.0, 560.0);
        // 1200.5 prints as 1200 and 900.99 as 900; the superview's class name follows its size in
        // parentheses.
        v.superview = Extent { 1200.5, 800.0 };
        v.superviewClass = "HostContainerView";
        v.superSuperview = Extent { 1300.0, 900.99 };
        v.window = Extent { 1400.0, 1000.0 };
        v.backingScale = 2.0;
        s.native = v;
        cases.push_back ({ "EverythingNative", s,
                           "12:34:56  resized  editor=980x560  top=980x560 scale=2  view=980x560 vis=980x560"
                           "  super=1200x800 (HostContainerView)  super2=1300x900  window=1400x1000 backing=2\n" });
    }
    {
        auto s = snapshotAt (12, 34, 56, "tick");
        s.hasPeer = true;
        auto v = viewOnly (980.0, 560.0, 980.0, 560.0);
        v.superSuperview = Extent { 1300.0, 900.0 }; // cannot stand without a superview
        v.window = Extent { 1400.0, 1000.0 };
        v.backingScale = 1.25;
        s.native = v;
        // The expected line goes from vis= straight to window=, so window and backing are still
        // printed even though super and super2 are both dropped.
        cases.push_back ({ "MissingSuperviewLeavesOutBothAncestors", s,
                           "12:34:56  tick  editor=980x560  top=980x560 scale=1  view=980x560 vis=980x560"
                           "  window=1400x1000 backing=1.25\n" });
    }

    return cases;
}

// The lambda turns each row's name into the test's name, so a failing row is reported as, for
// example, Lines/SizeLogLine.IsFormattedItemByItem/NoPeer.
INSTANTIATE_TEST_SUITE_P (Lines, SizeLogLine, ::testing::ValuesIn (lineCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

// The log's file in a folder of the test's own, so that what the test plants there is all there is.
class SizeLogFile : public ::testing::Test
{
protected:
    // mkdtemp overwrites the XXXXXX in place and creates a folder with a unique name, so the
    // pattern has to be a writable char array rather than a string literal.
    SizeLogFile()
    {
        char pattern[] = "/tmp/size-log-test-XXXXXX";
        folder = juce::File (::mkdtemp (pattern));
        file = folder.getChildFile ("size.log");
    }

    // With false, deleteRecursively does not follow symbolic links, so links planted in the folder
    // are removed without touching whatever they point at.
    ~SizeLogFile() override { folder.deleteRecursively (false); }

    // Reads the whole file as bytes. A missing or unreadable file gives an empty string, which
    // then fails any comparison with expected content.
    std::string contentOf (const juce::File& f) const
    {
        juce::MemoryBlock bytes;
        return f.loadFileAsData (bytes) ? bytes.toString().toStdString() : std::string();
    }

    // Replaces the file's content wholesale and fails the test if the write fails.
    void plant (const juce::File& f, const std::string& content) const
    {
        ASSERT_TRUE (f.replaceWithData (content.data(), content.size()));
    }

    juce::File folder;
    juce::File file;
};

// umask(0) leaves only the mode that appendToFile itself asks for, and the old mask is restored
// before any assertion can end the test. 0600 means read and write for the owner and nothing for
// anyone else.
TEST_F (SizeLogFile, IsCreatedForItsOwnerOnly)
{
    // Even a process that lets everyone read what it creates.
    const auto mask = ::umask (0);
    const auto written = appendToFile (file, "first\n");
    ::umask (mask);
    ASSERT_TRUE (written);

    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
}

// Each "\n" in the text comes out as "\r\n", and the second call adds to the first call's content
// instead of replacing it.
TEST_F (SizeLogFile, AppendsLinesEndingInCrLfAndNeverTruncates)
{
    ASSERT_TRUE (appendToFile (file, "one\n"));
    ASSERT_TRUE (appendToFile (file, "two\nthree\n"));
    EXPECT_EQ (contentOf (file), "one\r\ntwo\r\nthree\r\n");
}

// appendToFile does not create missing folders: it returns false and no file appears.
TEST_F (SizeLogFile, UnwritablePlaceWritesNothingAndReportsNothingToTheEditor)
{
    const auto inMissingFolder = folder.getChildFile ("missing").getChildFile ("size.log");
    EXPECT_FALSE (appendToFile (inMissingFolder, "line\n"));
    EXPECT_FALSE (inMissingFolder.exists());
}

// Something another user may have put at the log's path in a shared folder. `plant` makes it and
// gives the file that must stay untouched (with "kept\n" in it, when it exists at all).
struct PlantedCase
{
    const char* name;
    // Returns the file that must stay untouched, or an empty File when this user could not set the
    // case up, which makes the test skip.
    std::function<juce::File (const juce::File& log, const juce::File& folder)> plant;
};

void PrintTo (const PlantedCase& c, std::ostream* out)
{
    *out << c.name;
}

class PlantedAtThePath : public SizeLogFile, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P (PlantedAtThePath, IsNotWritten)
{
    const auto victim = GetParam().plant (file, folder);

    if (victim == juce::File())
        GTEST_SKIP() << "this user cannot arrange it";

    // Taken before the write, so that a link pointing at nothing can afterwards be checked for not
    // having created its target.
    const auto existed = victim.exists();
    EXPECT_FALSE (appendToFile (file, "line\n"));

    // A FIFO is not read back: that would wait for a writer.
    struct stat info {};
    const auto isPlainFile = ::stat (victim.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);

    // A regular file must still hold exactly "kept\n". A target that did not exist before must
    // still not exist, because a write through a dangling link would have created it.
    if (isPlainFile)
    {
        EXPECT_EQ (contentOf (victim), "kept\n");
    }
    else if (! existed)
    {
        EXPECT_FALSE (victim.exists());
    }
}

// Passing false, false and "\n" writes plain text with no byte-order mark and "\n" line endings,
// so the file holds exactly the five bytes "kept\n".
juce::File keptFileIn (const juce::File& folder, const char* name)
{
    const auto victim = folder.getChildFile (name);
    victim.replaceWithText ("kept\n", false, false, "\n");
    return victim;
}

INSTANTIATE_TEST_SUITE_P (Cases, PlantedAtThePath, ::testing::Values (
    PlantedCase { "LinkToAFile", [] (const juce::File& log, const juce::File& folder)
    {
        const auto victim = keptFileIn (folder, "victim");
        // symlink(target, linkpath) turns the log's path into a symbolic link to the victim.
        return ::symlink (victim.getFullPathName().toRawUTF8(), log.getFullPathName().toRawUTF8()) == 0 ? victim : juce::File();
    } },
    PlantedCase { "LinkToNothingYet", [] (const juce::File& log, const juce::File& folder)
    {
        // The link's target does not exist yet, so a write that followed the link would create it.
        const auto victim = folder.getChildFile ("created-through-the-link");
        return ::symlink (victim.getFullPathName().toRawUTF8(), log.getFullPathName().toRawUTF8()) == 0 ? victim : juce::File();
    } },
    PlantedCase { "SecondNameOfAFile", [] (const juce::File& log, const juce::File& folder)
    {
        const auto victim = keptFileIn (folder, "victim");
        // A hard link makes the log's path a second name for the victim's own data, so no link is
        // visible in the path itself.
        return ::link (victim.getFullPathName().toRawUTF8(), log.getFullPathName().toRawUTF8()) == 0 ? victim : juce::File();
    } },
    PlantedCase { "WorldWritableFileOfAnotherUser", [] (const juce::File& log, const juce::File&)
    {
        // Only the superuser can give a file away; "nobody" stands for the other user.
        log.replaceWithText ("kept\n", false, false, "\n");
        const auto path = log.getFullPathName().toRawUTF8();
        // The && chain stops at the first failure, so a non-root user gets an empty File and the
        // case is skipped.
        return ::geteuid() == 0 && ::chmod (path, 0666) == 0 && ::chown (path, 65534, 65534) == 0 ? log : juce::File();
    } },
    PlantedCase { "Fifo", [] (const juce::File& log, const juce::File&)
    {
        // Nothing reads it: an open that waited for a reader would hang here.
        return ::mkfifo (log.getFullPathName().toRawUTF8(), 0666) == 0 ? log : juce::File();
    } },
    PlantedCase { "Folder", [] (const juce::File& log, const juce::File&)
    {
        // A directory stands where the log file belongs.
        return log.createDirectory() ? log : juce::File();
    } }),
    [] (const auto& info) { return std::string (info.param.name); });

// Four threads each append 500 lines to the same file, 2000 in all. Every line read back must be
// whole, and each writer must be counted exactly 500 times.
TEST_F (SizeLogFile, ConcurrentWritersLoseNoLine)
{
    constexpr int writers = 4, linesEach = 500;
    std::vector<std::thread> threads;

    for (int w = 0; w < writers; ++w)
        threads.emplace_back ([this, w]
        {
            for (int i = 0; i < linesEach; ++i)
                appendToFile (file, "writer " + std::to_string (w) + " line " + std::to_string (i) + "\n");
        });

    for (auto& t : threads)
        t.join();

    const auto text = contentOf (file);
    std::vector<int> seen (writers, 0);
    // getline splits on "\n" and leaves the "\r" on the line, so a whole line ends in "\r".
    // regex_match must cover the entire line, so a line with pieces of two writes fails.
    const std::regex whole ("writer ([0-9]) line ([0-9]+)\r");
    std::istringstream lines (text);
    std::string line;

    while (std::getline (lines, line))
    {
        std::smatch m;
        ASSERT_TRUE (std::regex_match (line, m, whole)) << "torn line: " << line;
        // Group 1 is the single-digit writer number, 0 to 3, used directly as an index into seen.
        ++seen[(size_t) std::stoi (m[1])];
    }

    EXPECT_EQ (seen, std::vector<int> (writers, linesEach));
}

// limit is 1 << 20 = 1048576 bytes. The planted 1048570 bytes plus "line\r\n" bring the file to
// exactly the limit, which is allowed. The next six bytes would make 1048582, so the file is
// started over with just the new line, 6 bytes.
TEST_F (SizeLogFile, StartsAfreshRatherThanGrowPastOneMebibyte)
{
    constexpr size_t limit = 1 << 20;
    const std::string line = "line\n"; // six bytes as written

    // Up to the limit it grows...
    plant (file, std::string (limit - 6, 'x'));
    ASSERT_TRUE (appendToFile (file, line));
    EXPECT_EQ (file.getSize(), (juce::int64) limit);

    // ...one byte past it, it starts afresh with the new line.
    ASSERT_TRUE (appendToFile (file, line));
    ASSERT_EQ (file.getSize(), 6);
    EXPECT_EQ (contentOf (file), "line\r\n");
}

//==============================================================================
// logSizes itself always writes to the system's log; each call has a tag of its own, by which the
// test finds its line there. The line without its time of day; empty when none was written.
std::string loggedLine (juce::Component& editor)
{
    // A random 64-bit value in hex makes the tag unique, so lines left in the shared log by
    // earlier calls or runs cannot match.
    const auto tag = "size-log-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    corvane::logSizes (editor, tag.toRawUTF8());

    juce::MemoryBlock bytes;
    juce::File ("/tmp/track-corvane-size.log").loadFileAsData (bytes);
    const auto text = bytes.toString().toStdString();

    // The match starts at the start of the text or just after a "\n". It accepts an hour from 0 to
    // 23 without padding and two-digit minutes and seconds, then the tag. Group 3 captures from
    // the two spaces after the tag up to the "\r\n", and that group is what the function returns.
    const std::regex line ("(^|\n)([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  " + tag.toStdString() + "(  [^\r\n]*)\r\n");
    std::smatch found;
    return std::regex_search (text, found, line) ? found[3].str() : std::string();
}

TEST (SizeLog, EditorWithoutPeerLogsItsTopLevelAndNoPeer)
{
    juce::Component top;
    juce::Component editor;
    top.setSize (500, 400);
    editor.setSize (300, 200);
    top.addAndMakeVisible (editor);

    // The editor is a child of a 500x400 component that has no peer, so top reports the parent's
    // size, and the line ends with "(no peer)".
    EXPECT_EQ (loggedLine (editor), "  editor=300x200  top=500x400 scale=1  (no peer)");
}

// The editor in a host's container: the line reports the views around it as far as they exist.
struct HostedCase
{
    const char* name;
    // Links the hosted view, both containers and the window as a case needs. Anything left
    // unlinked is absent from the expected line.
    std::function<void (tview::HostedView&, tview::ContainerView&, tview::ContainerView&, tview::Window&)> arrange;
    std::string expected;
};

void PrintTo (const HostedCase& c, std::ostream* out)
{
    *out << c.name;
}

class SizeLogInAHost : public ::testing::TestWithParam<HostedCase> {};

TEST_P (SizeLogInAHost, ReportsTheViewsThatExist)
{
    juce::Component editor;
    editor.setSize (640, 400);
    tview::HostedView hosted;
    // The editor is embedded in the hosted view, so in every row top equals the editor's own
    // 640x400 and the view fields come from the hosted view.
    hosted.embed (editor);

    tview::ContainerView container, outer;
    // The frame's third and fourth values are the size: 1200.7x800.2 prints as 1200x800, and 900.9
    // in outer prints as 900.
    container.frame = { 10.0, 20.0, 1200.7, 800.2 };
    container.className = "HostContainerView";
    outer.frame = { 0.0, 0.0, 1300.0, 900.9 };
    // The window is 1400x1000 with a backing scale of 2, which a case can change before the line
    // is logged.
    tview::Window window { { 0.0, 0.0, 1400.0, 1000.0 }, 2.0 };

    GetParam().arrange (hosted, container, outer, window);
    EXPECT_EQ (loggedLine (editor), GetParam().expected);
    // Detaches the editor from the hosted view before the locals are destroyed.
    hosted.removeAllChildren();
}

INSTANTIATE_TEST_SUITE_P (Cases, SizeLogInAHost, ::testing::Values (
    HostedCase { "ViewAlone", [] (auto& hosted, auto&, auto&, auto&)
    {
        // A visible width of 500.5 prints as 500; with no superview or window linked, the line
        // ends after vis=.
        hosted.visibleRect = tview::Rect { 0.0, 0.0, 500.5, 300.0 };
    }, "  editor=640x400  top=640x400 scale=1  view=640x400 vis=500x300" },
    HostedCase { "PeerWithoutView", [] (auto& hosted, auto&, auto&, auto&)
    {
        // With no native view the line stops after the scale, as it does for a peer with no view
        // in the formatting table.
        hosted.hasNativeView = false;
    }, "  editor=640x400  top=640x400 scale=1" },
    HostedCase { "ContainerInAWindow", [] (auto& hosted, auto& container, auto&, auto& window)
    {
        // The container has no superview of its own, so super2 is left out while window and
        // backing still appear.
        hosted.superview = &container;
        hosted.window = &window;
    }, "  editor=640x400  top=640x400 scale=1  view=640x400 vis=640x400  super=1200x800 (HostContainerView)"
       "  window=1400x1000 backing=2" },
    HostedCase { "ContainerInsideAnotherView", [] (auto& hosted, auto& container, auto& outer, auto& window)
    {
        container.superview = &outer;
        hosted.superview = &container;
        hosted.window = &window;
        // The window's backing scale is set to 1.5 here, and the expected line shows backing=1.5.
        window.backingScaleFactor = 1.5;
    }, "  editor=640x400  top=640x400 scale=1  view=640x400 vis=640x400  super=1200x800 (HostContainerView)"
       "  super2=1300x900  window=1400x1000 backing=1.5" }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
