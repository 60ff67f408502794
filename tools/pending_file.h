// A file being written beside the one it is to replace. It exists from the first byte on and is
// removed whatever happens unless it is put in place whole: when writing fails, when its owner
// gives up, and when a signal ends the process (once the tool has asked for that). It replaces
// what the target names: through a symbolic link, the file at the link's end, so the link stays.
// An existing file lends it its permissions, and its owner and group where the process may give
// them, so the new file is of the same kind as the one it replaces.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace audiofiles
{

class PendingFile
{
public:
    // Creates a new hidden file beside the file that target names; check isOpen(). Its name is
    // ".NAME.writing-XXXXXXXX", with NAME shortened where that would not fit the folder.
    explicit PendingFile (const juce::File& target);

    // Whether the file that target names may be replaced, without writing anything: its folder
    // exists and may be written, and it is not a folder, not a device or other special file,
    // not read-only and not forbidden to this process.
    static bool mayReplace (const juce::File& target, juce::String& error);
    ~PendingFile();

    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    const juce::File& file() const { return path; }

    // A stream that writes to the file and notes the first failure of any write, seek or flush
    // here; it flushes when it is deleted. It must be gone before close().
    std::unique_ptr<juce::OutputStream> createStream();

    // Puts the written bytes on the disk and closes the file; false with the reason when the
    // system refuses any of it, or when a stream failed before.
    bool close (juce::String& error);

    // Gives the closed file the replaced file's permissions, owner and group, and renames it
    // onto that file; from then on it is no longer removed, and an ending signal tells that it
    // was written.
    bool replace (juce::String& error);

    void noteFailure (int errorNumber);

private:
    juce::File path;
    juce::File destination; // target, or the file at the end of its links
    int fd = -1;
    int failure = 0; // errno of the first failure
    bool placed = false;
};

// From now on, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU and
// SIGVTALRM remove a pending file and print "<toolName>: stopped by SIGINT" (or the signal's
// name), with "; the unfinished output file was removed" when there was one. Until a file has
// been put in place the process then ends by the signal itself (status 128 + its number); once
// one has, the line adds "; it had written PATH in full" and the process exits with
// statusOnceWritten. A signal the process was started with ignored (nohup, a script's background
// job) stays ignored. SIGXFSZ is ignored, so that a write beyond the file size limit fails and is
// reported as such.
void removePendingFileOnInterrupt (const char* toolName, int statusOnceWritten);

} // namespace audiofiles
