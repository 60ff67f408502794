// A file being written beside the one it is to replace. It exists from the first byte on and is
// removed whatever happens unless it is put in place whole: when writing fails, when its owner
// gives up, and when SIGINT or SIGTERM ends the process (once the tool has asked for that).
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace audiofiles
{

class PendingFile
{
public:
    // Creates a new hidden file in target's folder; check isOpen().
    explicit PendingFile (const juce::File& target);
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

    // Renames the closed file onto target; from then on it is no longer removed.
    bool replace (const juce::File& target, juce::String& error);

    void noteFailure (int errorNumber);

private:
    juce::File path;
    int fd = -1;
    int failure = 0; // errno of the first failure
    bool placed = false;
};

// From now on, SIGINT and SIGTERM remove a pending file, print "<toolName>: stopped by SIGINT"
// (or SIGTERM) and end the process with the signal's usual status.
void removePendingFileOnInterrupt (const char* toolName);

} // namespace audiofiles
