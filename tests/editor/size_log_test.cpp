#include "SizeLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>

namespace
{
using namespace corvane::sizelog;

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

NativeViews viewOnly (double width, double height, double visibleWidth, double visibleHeight)
{
    NativeViews v;
    v.frame = { width, height };
    v.visible = { visibleWidth, visibleHeight };
    return v;
}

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
        s.native = viewOnly (-3.7, 0.4, -0.9, 2.0);
        cases.push_back ({ "NegativeSizesTruncateTowardZero", s,
                           "8:00:01  tick  editor=980x560  top=980x560 scale=1  view=-3x0 vis=0x2\n" });
    }
    {
        auto s = snapshotAt (12, 34, 56, "resized");
        s.hasPeer = true;
        s.topScale = 2.0;
        auto v = viewOnly (980.0, 560.0, 980.0, 560.0);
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
        cases.push_back ({ "MissingSuperviewLeavesOutBothAncestors", s,
                           "12:34:56  tick  editor=980x560  top=980x560 scale=1  view=980x560 vis=980x560"
                           "  window=1400x1000 backing=1.25\n" });
    }

    return cases;
}

INSTANTIATE_TEST_SUITE_P (Lines, SizeLogLine, ::testing::ValuesIn (lineCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

class SizeLogFile : public ::testing::Test
{
protected:
    juce::TemporaryFile temporary;
    juce::File file = temporary.getFile();
};

TEST_F (SizeLogFile, IsCreatedWithModeRwRR)
{
    ASSERT_FALSE (file.exists());
    ASSERT_TRUE (appendToFile (file, "first\n"));

    const auto mask = ::umask (0);
    ::umask (mask);

    struct stat info {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0644u & ~static_cast<unsigned> (mask));
}

TEST_F (SizeLogFile, AppendsLinesEndingInCrLfAndNeverTruncates)
{
    ASSERT_TRUE (appendToFile (file, "one\n"));
    ASSERT_TRUE (appendToFile (file, "two\nthree\n"));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "one\r\ntwo\r\nthree\r\n");
}

TEST_F (SizeLogFile, UnwritablePlaceWritesNothingAndReportsNothingToTheEditor)
{
    const auto inMissingFolder = file.getChildFile ("missing").getChildFile ("size.log");
    EXPECT_FALSE (appendToFile (inMissingFolder, "line\n"));
    EXPECT_FALSE (inMissingFolder.exists());
}

// logSizes itself always writes to the system's log; look for our own line there.
TEST (SizeLog, EditorWithoutPeerLogsItsTopLevelAndNoPeer)
{
    juce::Component top;
    juce::Component editor;
    top.setSize (500, 400);
    editor.setSize (300, 200);
    top.addAndMakeVisible (editor);

    const auto tag = "size-log-test-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    corvane::logSizes (editor, tag.toRawUTF8());

    const juce::File log ("/tmp/track-corvane-size.log");
    ASSERT_TRUE (log.existsAsFile());

    juce::MemoryBlock bytes;
    ASSERT_TRUE (log.loadFileAsData (bytes));
    const auto text = bytes.toString().toStdString();

    const std::regex line ("(^|\n)([0-9]|1[0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]  " + tag.toStdString()
                           + "  editor=300x200  top=500x400 scale=1  \\(no peer\\)\r\n");
    EXPECT_TRUE (std::regex_search (text, line));
}
} // namespace
