// Files and processes for the tool suites: takes written and read through JUCE's own writers and
// readers (not the tools' code), and the tools run as a user runs them, in a folder of their own.
#pragma once

#include "demo_takes.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tooltest
{

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder
{
public:
    explicit TempFolder (const std::string& name);
    ~TempFolder();

    juce::File file (const std::string& name) const { return folder.getChildFile (juce::String (name)); }
    std::string path (const std::string& name) const { return file (name).getFullPathName().toStdString(); }
    const juce::File& root() const { return folder; }

    // Every file in the folder with its bytes, to show that a failed run left it as it was.
    std::map<std::string, juce::MemoryBlock> snapshot() const;

private:
    juce::File folder;
};

// Writes the audio with JUCE's writer for the extension's format; false when it cannot. At 32
// bits a ".aiff" is written by hand as integer AIFF and a ".aifc" as float AIFF-C, which JUCE's
// writer does not make.
bool writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits);

struct ReadBack
{
    bool ok = false;
    juce::String formatName;
    double sampleRate = 0.0;
    int bits = 0;
    bool floatingPoint = false;
    juce::AudioBuffer<float> audio;
};

// Reads a whole file with the JUCE reader that recognises its content.
ReadBack readAudio (const juce::File& file);

using Bytes = std::vector<uint8_t>;

Bytes bytesOf (const juce::File& file);
void putLittle (Bytes& bytes, size_t at, uint64_t value, int size);

// A WAV's chunks rewrapped as RF64 (its "JUNK" chunk left out): a "ds64" chunk with the 64-bit
// sizes at bytes 20 (the container's) and 28 (the audio's), the data chunk's own size 0xFFFFFFFF.
Bytes rf64Of (const Bytes& wav);

// Where each Ogg page begins, up to the end or the first that is not a whole page.
std::vector<size_t> oggPages (const Bytes& bytes);

// The checksum of the Ogg page at byte at made good for what it now holds.
void resealOggPage (Bytes& bytes, size_t at);

// Short demo takes (a phrase or two) at the given rate, for runs of a fraction of a second.
demotakes::DemoTakes shortTakes (double sampleRate, double seconds = 5.0);

// A buffer of the given channels; channel c is source scaled by gains[c].
juce::AudioBuffer<float> channelsOf (const std::vector<float>& source, const std::vector<float>& gains);

struct Run
{
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs a program with arguments in the given folder and waits for it. With a file size limit
// the program can make no file larger than that (RLIMIT_FSIZE, with SIGXFSZ ignored, so that
// a write beyond it fails as on a full disk).
Run runIn (const juce::File& folder, const std::string& program, const std::vector<std::string>& args,
           int64_t fileSizeLimitBytes = -1);

// What a program may take before it is stopped; below zero, no limit.
struct Limits
{
    int64_t fileSizeBytes = -1; // as runIn's
    int cpuSeconds = -1;        // SIGXCPU beyond them (a program that spins); SIGALRM after twice as
                                // many seconds of any kind (one that waits)
    int64_t memoryBytes = -1;   // its address space; under a sanitizer, which reserves terabytes of
                                // it, the largest single allocation instead
};

struct LimitedRun : Run
{
    int64_t peakBytes = 0; // resident
};

// Runs a program as runIn does within the limits (exitCode is 128 + the signal that stopped it).
LimitedRun runLimited (const juce::File& folder, const std::string& program, const std::vector<std::string>& args,
                       const Limits& limits);

// Runs body in a fork of this process within the limits; exitCode is what body returns (or
// 128 + the signal that stopped it), output is empty.
LimitedRun runForked (const Limits& limits, const std::function<int()>& body);

struct InterruptedRun : Run
{
    bool sentWhileWriting = false; // the signal went while a new hidden file stood in the folder
};

// Runs a program as runIn does and sends it the signal as soon as a new hidden file (a name
// beginning with '.') appears in the folder, that is while it writes its output.
InterruptedRun interruptWhileWriting (const juce::File& folder, const std::string& program,
                                      const std::vector<std::string>& args, int signalNumber);

struct InterruptedTakeRun : InterruptedRun
{
    std::set<std::string> hiddenFilesLeft;
    bool folderKept = false; // the folder held after the run what it held before
};

// Interrupts a program as interruptWhileWriting does, in a fresh folder that prepare fills with
// takes of 8 s; again with takes of 20 and then 40 s while the run still ends with exit 0 (it
// wrote its output whole before the signal reached it).
InterruptedTakeRun interruptWhileWritingATake (const std::string& name, const std::function<void (const TempFolder&, double seconds)>& prepare,
                                               const std::string& program, const std::vector<std::string>& args, int signalNumber);

struct WatchedRun : Run
{
    bool acted = false; // act was called while the program ran and said it did its part
};

// Runs a program as runIn does and, while it runs, calls act with the program's process id
// as soon as ready, given the file that holds what it has printed so far, says so (asked about
// every 0.1 ms).
WatchedRun runWatched (const juce::File& folder, const std::string& program, const std::vector<std::string>& args,
                       const std::function<bool (const juce::File& printedSoFar)>& ready,
                       const std::function<bool (int processId)>& act);

// Runs a program as runIn does with its stdout on the given file (a device such as /dev/full)
// or, given an empty path, closed; output then holds its stderr alone.
Run runWithStdout (const juce::File& folder, const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdoutPath);

int countLinesStartingWith (const std::string& text, const std::string& prefix);

// The names of the hidden files (a name beginning with '.') in a folder.
std::set<std::string> hiddenFilesIn (const juce::File& folder);

// The largest difference between two buffers of the same shape (infinity when the shapes differ).
float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

} // namespace tooltest
