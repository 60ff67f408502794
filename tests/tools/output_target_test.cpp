// The aligner's output as a file among others: what it leaves when a signal, a file size limit or a
// closed stdout ends or cuts its run, and what it does to a file already at the target.
#include "tool_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using tooltest::TempFolder;

const std::string alignTakes = TANDRIX_ALIGN_TAKES;

const std::vector<std::string> takesArgs { "--guide", "guide.wav", "--double", "double.wav" };

std::vector<std::string> withOut (const std::string& target)
{
    auto args = takesArgs;
    args.insert (args.end(), { "--out", target });
    return args;
}

// Mono float takes of the given length, and an earlier output at the target when one is named.
void prepareTakes (const TempFolder& folder, double seconds, const std::string& target = {})
{
    const auto takes = tooltest::shortTakes (44100.0, seconds);
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("guide.wav"), tooltest::channelsOf (takes.guide, { 1.0f }), 44100.0, 32));
    ASSERT_TRUE (tooltest::writeAudio (folder.file ("double.wav"), tooltest::channelsOf (takes.dub, { 1.0f }), 44100.0, 32));
    if (! target.empty())
    {
        ASSERT_TRUE (tooltest::writeAudio (folder.file (target), tooltest::channelsOf (takes.guide, { 0.5f }), 44100.0, 16));
    }
}

mode_t modeOf (const juce::File& file)
{
    struct stat info {};
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_mode : 0;
}

gid_t groupOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_gid : (gid_t) -1;
}

// The aligned double as a run into a fresh file writes it: what a replaced target must hold.
juce::AudioBuffer<float> alignedAudio (const TempFolder& folder)
{
    const auto run = tooltest::runIn (folder.root(), alignTakes, withOut ("reference.wav"));
    EXPECT_EQ (run.exitCode, 0) << run.output;
    auto audio = tooltest::readAudio (folder.file ("reference.wav")).audio;
    folder.file ("reference.wav").deleteFile();
    return audio;
}

//==============================================================================
// A signal while the output is written: the folder as it was, the signal's own status

struct SignalCase
{
    const char* name;
    int signalNumber;
    const char* target;
    const char* line;
    const char* ignored = ""; // signals the run is started with ignored, by their shell names
};

void PrintTo (const SignalCase& c, std::ostream* os) { *os << c.name; }

// The program and arguments that start the aligner with the given signals ignored, as nohup
// ("HUP") or a script's background job ("INT QUIT") starts it; the process stays the aligner's.
std::pair<std::string, std::vector<std::string>> startedIgnoring (const std::string& signalNames, const std::vector<std::string>& args)
{
    if (signalNames.empty())
        return { alignTakes, args };
    std::vector<std::string> shellArgs { "-c", "trap '' " + signalNames + "; exec \"$0\" \"$@\"", alignTakes };
    shellArgs.insert (shellArgs.end(), args.begin(), args.end());
    return { "/bin/sh", shellArgs };
}

class EndingSignal : public testing::TestWithParam<SignalCase> {};

TEST_P (EndingSignal, WhileWritingRemovesTheUnfinishedFileAndEndsByTheSignal)
{
    const auto& c = GetParam();
    const auto [program, args] = startedIgnoring (c.ignored, withOut (c.target));
    const auto run = tooltest::interruptWhileWritingATake (
        c.name, [&c] (const TempFolder& folder, double seconds) { prepareTakes (folder, seconds, c.target); }, program,
        args, c.signalNumber);
    ASSERT_NE (run.exitCode, 0) << "the run always ended before the signal reached it";
    EXPECT_TRUE (run.sentWhileWriting);
    EXPECT_EQ (run.exitCode, 128 + c.signalNumber) << run.output;
    EXPECT_NE (run.output.find (c.line), std::string::npos) << run.output;
    EXPECT_EQ (tooltest::countLinesStartingWith (run.output, "align_takes: "), 1) << run.output;
    EXPECT_TRUE (run.hiddenFilesLeft.empty());
    EXPECT_TRUE (run.folderKept) << "the folder changed";
}

const SignalCase signalCases[] = {
    { "SigintWritingFlac", SIGINT, "aligned.flac", "align_takes: stopped by SIGINT; the unfinished output file was removed" },
    { "SigtermWritingWav", SIGTERM, "aligned.wav", "align_takes: stopped by SIGTERM; the unfinished output file was removed" },
    { "Sighup", SIGHUP, "aligned.wav", "align_takes: stopped by SIGHUP; the unfinished output file was removed" },
    { "Sigpipe", SIGPIPE, "aligned.wav", "align_takes: stopped by SIGPIPE; the unfinished output file was removed" },
    { "Sigquit", SIGQUIT, "aligned.wav", "align_takes: stopped by SIGQUIT; the unfinished output file was removed" },
    { "SigtermInAScriptsBackgroundJob", SIGTERM, "aligned.wav",
      "align_takes: stopped by SIGTERM; the unfinished output file was removed", "INT QUIT" },
};

INSTANTIATE_TEST_SUITE_P (AlignTakes, EndingSignal, testing::ValuesIn (signalCases),
                          [] (const auto& info) { return std::string (info.param.name); });

class IgnoredSignal : public testing::TestWithParam<SignalCase> {};

TEST_P (IgnoredSignal, WhileWritingIsIgnoredAndTheRunWritesItsFile)
{
    const auto& c = GetParam();
    const auto [program, args] = startedIgnoring (c.ignored, withOut (c.target));
    bool sent = false;
    for (const double seconds : { 8.0, 20.0, 40.0 })
    {
        const TempFolder folder (c.name);
        prepareTakes (folder, seconds, c.target);
        const auto expected = alignedAudio (folder);
        const auto run = tooltest::interruptWhileWriting (folder.root(), program, args, c.signalNumber);
        if (! run.sentWhileWriting)
            continue; // the run wrote its file before the signal could be sent
        sent = true;
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_NE (run.output.find (c.line), std::string::npos) << run.output;
        EXPECT_EQ (run.output.find ("stopped by"), std::string::npos) << run.output;
        EXPECT_EQ (tooltest::maxDifference (tooltest::readAudio (folder.file (c.target)).audio, expected), 0.0f);
        EXPECT_TRUE (tooltest::hiddenFilesIn (folder.root()).empty());
        break;
    }
    EXPECT_TRUE (sent) << "the run always ended before the signal";
}

const SignalCase ignoredSignalCases[] = {
    { "SighupUnderNohup", SIGHUP, "aligned.wav", "Wrote aligned.wav", "HUP" },
    { "SigintInAScriptsBackgroundJob", SIGINT, "aligned.wav", "Wrote aligned.wav", "INT QUIT" },
};

INSTANTIATE_TEST_SUITE_P (AlignTakes, IgnoredSignal, testing::ValuesIn (ignoredSignalCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (AlignTakesOutput, AFileSizeLimitAsAShellSetsItFailsTheWriteAndLeavesTheTarget)
{
    // `ulimit -f` in a shell leaves SIGXFSZ at its default, which would end the run at the limit.
    const TempFolder folder ("ulimit");
    prepareTakes (folder, 6.0, "aligned.wav");
    const auto before = folder.snapshot();
    auto args = withOut ("aligned.wav");
    args.insert (args.begin(), { "-c", "ulimit -f 200 && exec \"$0\" \"$@\"", alignTakes });
    const auto run = tooltest::runIn (folder.root(), "/bin/bash", args);
    EXPECT_EQ (run.exitCode, 1) << run.output;
    EXPECT_NE (run.output.find ("align_takes: cannot write aligned.wav: writing it failed (File too large)"), std::string::npos)
        << run.output;
    EXPECT_TRUE (folder.snapshot() == before) << "the folder changed";
}

//==============================================================================
// Once the output is in place, nothing says it is not

TEST (AlignTakesOutput, ASignalAfterTheOutputIsInPlaceSaysItWasWritten)
{
    bool caught = false;
    for (const double seconds : { 20.0, 40.0, 80.0 })
    {
        const TempFolder folder ("late-signal");
        prepareTakes (folder, seconds, "aligned.wav");
        const auto expected = alignedAudio (folder);
        // The report's last measurement (the pitch of the written audio) runs after "Wrote".
        const auto run = tooltest::runWatched (folder.root(), alignTakes, withOut ("aligned.wav"),
                                               [] (const juce::File& printed) { return printed.loadFileAsString().contains ("Wrote "); },
                                               [] (int pid) { return kill (pid, SIGINT) == 0; });
        if (! run.acted || run.exitCode == 0)
            continue;
        caught = true;
        EXPECT_EQ (run.exitCode, 3) << run.output;
        EXPECT_NE (run.output.find ("align_takes: stopped by SIGINT; it had written "
                                    + folder.file ("aligned.wav").getFullPathName().toStdString() + " in full"),
                   std::string::npos) << run.output;
        EXPECT_EQ (tooltest::countLinesStartingWith (run.output, "align_takes: "), 1) << run.output;
        EXPECT_EQ (tooltest::maxDifference (tooltest::readAudio (folder.file ("aligned.wav")).audio, expected), 0.0f);
        EXPECT_TRUE (tooltest::hiddenFilesIn (folder.root()).empty());
        break;
    }
    EXPECT_TRUE (caught) << "the run always ended before the signal";
}

struct StdoutCase
{
    const char* name;
    const char* stdoutPath; // empty: closed
    const char* reason;
};

void PrintTo (const StdoutCase& c, std::ostream* os) { *os << c.name; }

class ReportLost : public testing::TestWithParam<StdoutCase> {};

TEST_P (ReportLost, IsAnErrorThatKeepsTheWrittenFile)
{
    const auto& c = GetParam();
    const TempFolder folder (c.name);
    prepareTakes (folder, 5.0);
    const auto expected = alignedAudio (folder);
    const auto run = tooltest::runWithStdout (folder.root(), alignTakes, withOut ("aligned.wav"), c.stdoutPath);
    EXPECT_EQ (run.exitCode, 3) << run.output;
    EXPECT_EQ (run.output, std::string ("align_takes: wrote aligned.wav, but its report could not be printed (") + c.reason + ")\n");
    EXPECT_EQ (tooltest::maxDifference (tooltest::readAudio (folder.file ("aligned.wav")).audio, expected), 0.0f);
}

const StdoutCase stdoutCases[] = {
    { "FullDevice", "/dev/full", "No space left on device" },
    { "Closed", "", "stdout is closed" },
};

INSTANTIATE_TEST_SUITE_P (AlignTakes, ReportLost, testing::ValuesIn (stdoutCases),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// The file is checked before it is put in place

// Whether the file holds these bytes at this position.
bool holdsBytesAt (const juce::File& file, int64_t position, const std::vector<char>& bytes)
{
    juce::FileInputStream in (file);
    std::vector<char> found (bytes.size());
    return in.openedOk() && in.setPosition (position)
        && in.read (found.data(), (int) found.size()) == (int) found.size() && found == bytes;
}

TEST (AlignTakesOutput, AFileChangedWhileWrittenIsNotPutInPlace)
{
    // Another program writes into the hidden file while the aligner writes it: bytes it has
    // already written, far behind where it writes. Only reading the file back shows it.
    bool changed = false;
    for (const double seconds : { 20.0, 40.0, 80.0 })
    {
        const TempFolder folder ("changed");
        prepareTakes (folder, seconds, "aligned.wav");
        const auto before = folder.snapshot();
        const auto hiddenBefore = tooltest::hiddenFilesIn (folder.root());
        juce::File hidden;
        const auto run = tooltest::runWatched (
            folder.root(), alignTakes, withOut ("aligned.wav"),
            [&] (const juce::File&)
            {
                for (const auto& name : tooltest::hiddenFilesIn (folder.root()))
                    if (hiddenBefore.count (name) == 0)
                        hidden = folder.file (name);
                return hidden.getSize() > 400000;
            },
            [&] (int)
            {
                // Never made anew: the file may have been renamed in the meantime.
                const int fd = ::open (hidden.getFullPathName().toRawUTF8(), O_WRONLY);
                const std::vector<char> bytes (1000, 0x55);
                const bool written = fd >= 0 && ::pwrite (fd, bytes.data(), bytes.size(), 100000) == (ssize_t) bytes.size();
                if (fd >= 0)
                    ::close (fd);
                return written;
            });
        if (! run.acted)
            continue;

        // On a loaded machine the change can land after the file was read back: the file put in
        // place then does not hold it, and a longer run gets another chance.
        if (run.exitCode == 0 && ! holdsBytesAt (folder.file ("aligned.wav"), 100000, std::vector<char> (1000, 0x55)))
            continue;

        changed = true;
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_NE (run.output.find ("align_takes: cannot write aligned.wav: the written file does not read back as written"),
                   std::string::npos) << run.output;
        EXPECT_TRUE (folder.snapshot() == before) << "the folder changed";
        break;
    }
    EXPECT_TRUE (changed) << "the run always ended before its file could be changed";
}

//==============================================================================
// A file at the target keeps its kind

TEST (AlignTakesOutput, AnExistingTargetKeepsItsModeAndGroup)
{
    const TempFolder folder ("mode");
    prepareTakes (folder, 5.0, "aligned.wav");
    const auto target = folder.file ("aligned.wav");
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0664), 0);
    // Another group than the runner's where the runner may give it (root may give any).
    const auto* other = ::getgrnam ("daemon");
    const bool otherGroup = getuid() == 0 && other != nullptr;
    if (otherGroup)
    {
        ASSERT_EQ (::chown (target.getFullPathName().toRawUTF8(), (uid_t) -1, other->gr_gid), 0);
    }
    const auto groupBefore = groupOf (target);
    const auto expected = alignedAudio (folder);

    const auto run = tooltest::runIn (folder.root(), alignTakes, withOut ("aligned.wav"));
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (modeOf (target) & 07777, 0664u);
    EXPECT_EQ (groupOf (target), groupBefore) << (otherGroup ? "daemon" : "the runner's");
    EXPECT_EQ (tooltest::maxDifference (tooltest::readAudio (target).audio, expected), 0.0f);
}

TEST (AlignTakesOutput, ASymbolicLinkStaysALinkAndTheFileItNamesGetsTheAudio)
{
    // The link is relative to its own folder, mix/, and the run works in another one, which has
    // a file of the same relative name: only the file beside the link may change.
    const TempFolder folder ("link");
    prepareTakes (folder, 5.0);
    ASSERT_TRUE (folder.file ("mix/takes").createDirectory());
    ASSERT_TRUE (folder.file ("takes").createDirectory());
    const auto named = folder.file ("mix/takes/aligned.wav");
    ASSERT_TRUE (named.replaceWithText ("an older take"));
    const auto unrelated = folder.file ("takes/aligned.wav");
    ASSERT_TRUE (unrelated.replaceWithText ("another take"));
    ASSERT_EQ (::symlink ("takes/aligned.wav", folder.path ("mix/link.wav").c_str()), 0);
    const auto expected = alignedAudio (folder);

    const auto run = tooltest::runIn (folder.root(), alignTakes, withOut ("mix/link.wav"));
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (S_ISLNK (modeOf (folder.file ("mix/link.wav"))));
    EXPECT_EQ (folder.file ("mix/link.wav").getLinkedTarget(), named);
    EXPECT_EQ (tooltest::maxDifference (tooltest::readAudio (named).audio, expected), 0.0f);
    EXPECT_EQ (unrelated.loadFileAsString(), "another take");
    for (const char* sub : { "", "mix", "mix/takes", "takes" })
        EXPECT_TRUE (tooltest::hiddenFilesIn (folder.file (sub)).empty()) << sub;
}

TEST (AlignTakesOutput, ATargetThatMayNotBeWrittenIsRefusedAsCpRefusesIt)
{
    const TempFolder folder ("refused");
    prepareTakes (folder, 3.0, "aligned.wav");
    const auto target = folder.file ("aligned.wav");
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0444), 0);
    const auto before = folder.snapshot();

    const auto readOnly = tooltest::runIn (folder.root(), alignTakes, withOut ("aligned.wav"));
    EXPECT_EQ (readOnly.exitCode, 1) << readOnly.output;
    EXPECT_NE (readOnly.output.find ("align_takes: cannot write aligned.wav: it is read-only"), std::string::npos) << readOnly.output;
    EXPECT_EQ (tooltest::countLinesStartingWith (readOnly.output, "align_takes: "), 1) << readOnly.output;
    EXPECT_TRUE (folder.snapshot() == before) << "the folder changed";

    // Another user's file in a folder everyone may write: the folder's mode would let a rename
    // through, the file's owner does not.
    if (getuid() != 0)
        GTEST_SKIP() << "running as another user needs root";
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0644), 0);
    ASSERT_EQ (::chmod (folder.root().getFullPathName().toRawUTF8(), 0777), 0);
    const auto snapshot = folder.snapshot();
    auto args = withOut ("aligned.wav");
    args.insert (args.begin(), { "--reuid=65534", "--regid=65534", "--clear-groups", alignTakes });
    const auto otherUser = tooltest::runIn (folder.root(), "/usr/bin/setpriv", args);
    EXPECT_EQ (otherUser.exitCode, 1) << otherUser.output;
    EXPECT_NE (otherUser.output.find ("align_takes: cannot write aligned.wav: this user may not write it (Permission denied)"),
               std::string::npos) << otherUser.output;
    EXPECT_TRUE (folder.snapshot() == snapshot) << "the folder changed";
}

TEST (AlignTakesOutput, ANameAsLongAsTheFolderTakesIsWritten)
{
    const TempFolder folder ("longname");
    prepareTakes (folder, 3.0);
    for (const size_t length : { 240, 250, 255 })
    {
        SCOPED_TRACE (length);
        const auto name = std::string (length - 4, 'n') + ".wav";
        const auto run = tooltest::runIn (folder.root(), alignTakes, withOut (name));
        EXPECT_EQ (run.exitCode, 0) << run.output;
        EXPECT_TRUE (tooltest::readAudio (folder.file (name)).ok);
        EXPECT_TRUE (tooltest::hiddenFilesIn (folder.root()).empty());
    }
}

} // namespace
