/*
 * Helpers for tool tests: temporary folders, audio writing and reading (including a handmade
 * 32-bit AIFF and AIFF-C writer), byte-level edits of WAV and Ogg files, and running a program in
 * a forked child. Every child runs inside the given folder, with its stderr (and usually its
 * stdout) sent to a log file beside that folder. Resource limits are set in the child before
 * `execv`. `finish` waits for the child, keeps its exit code and peak memory, reads the log and
 * deletes it. `runWatched` polls a running child until a caller's test says it is ready and then
 * acts on its pid. `interruptWhileWriting` and `interruptWhileWritingATake` build on it to send a
 * signal while a hidden file is being written.
 */
#include "tool_files.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 // Sanitized builds are marked so that `limit` caps memory through the sanitizer's allocation
 // options instead of `RLIMIT_AS`, since the sanitizer runtime reserves large address ranges of
 // its own.
 #define TANDRIX_TEST_SANITIZED 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define TANDRIX_TEST_SANITIZED 1
 #endif
#endif

namespace tooltest
{

// `getNonexistentChildFile` gives each object a fresh folder with the `tandrix_` prefix. The
// folder is created here and deleted with all its contents in the destructor, so it lasts exactly
// as long as the object.
TempFolder::TempFolder (const std::string& name)
    : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                  .getNonexistentChildFile ("tandrix_" + juce::String (name), {}, false))
{
    folder.createDirectory();
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

// Maps each file's path relative to the folder, searched recursively, to its whole contents.
// Comparing two snapshots shows whether anything in the folder was added, removed or changed.
std::map<std::string, juce::MemoryBlock> TempFolder::snapshot() const
{
    std::map<std::string, juce::MemoryBlock> files;
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles))
    {
        juce::MemoryBlock bytes;
        entry.getFile().loadFileAsData (bytes);
        files[entry.getFile().getRelativePathFrom (folder).toStdString()] = bytes;
    }
    return files;
}

namespace
{
    // Appends the low `size` bytes of `value`, most significant first. For example, `putBig(s,
    // 0x0102, 2)` appends the bytes 01 02.
    void putBig (std::string& bytes, uint64_t value, int size)
    {
        for (int i = size - 1; i >= 0; --i)
            bytes.push_back ((char) ((value >> (8 * i)) & 0xff));
    }

    // 32-bit AIFF, which JUCE's writer does not make: integer in plain AIFF, float in AIFF-C.
    bool writeAiff32 (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, bool floatingPoint)
    {
        const int channels = audio.getNumChannels(), frames = audio.getNumSamples();
        // Each sample takes 4 bytes, integer or float. For example, 2 channels × 1000 frames gives
        // 8000 sound bytes.
        const uint64_t soundBytes = (uint64_t) frames * (uint64_t) channels * 4;
        std::string comm;
        // The COMM body is channels (2 bytes), frames (4), bits (2) and the rate as an 80-bit
        // extended float, followed in AIFF-C by the compression type and name.
        putBig (comm, (uint64_t) channels, 2);
        putBig (comm, (uint64_t) frames, 4);
        putBig (comm, 32, 2);
        int exponent = 0;
        // `frexp` returns a mantissa in [0.5, 1), while the extended format stores an explicit
        // leading 1 in the top of 64 bits, with the exponent biased by 16383. For example, 44100 =
        // 0.6729 × 2^16 gives an exponent field of 16 − 1 + 16383 = 16398 and a mantissa with its
        // top bit set.
        const auto mantissa = std::frexp (sampleRate, &exponent);
        putBig (comm, (uint64_t) (exponent - 1 + 16383), 2);
        putBig (comm, (uint64_t) std::ldexp (mantissa, 64), 8);
        if (floatingPoint)
            comm += std::string ("fl32") + '\x0c' + "32-bit float" + '\0';

        std::string body = floatingPoint ? "AIFCFVER" : "AIFF";
        // AIFF-C requires an FVER chunk (here 4 bytes of version) before COMM.
        if (floatingPoint)
            putBig (body, 4, 4), putBig (body, 0xA2805140, 4);
        body += "COMM";
        putBig (body, comm.size(), 4);
        body += comm + "SSND";
        // The SSND size counts its 8 bytes of offset and block size, both written as zero, plus
        // the samples.
        putBig (body, soundBytes + 8, 4);
        putBig (body, 0, 8);
        // Samples are interleaved frame by frame. Integer samples are scaled by 2^31, rounded and
        // clamped, so 1.0 becomes 2147483647 and −1.0 becomes −2147483648. Float samples keep
        // their raw IEEE bits, stored big-endian.
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
            {
                const float sample = audio.getSample (c, i);
                uint32_t word = 0;
                if (floatingPoint)
                    std::memcpy (&word, &sample, 4);
                else
                    word = (uint32_t) (int32_t) std::clamp (std::round ((double) sample * 2147483648.0), -2147483648.0, 2147483647.0);
                putBig (body, word, 4);
            }
        std::string bytes = "FORM";
        // The FORM size counts everything after the FORM size field: the form type and all chunks.
        putBig (bytes, body.size(), 4);
        bytes += body;
        return file.replaceWithData (bytes.data(), bytes.size());
    }
} // namespace

// A 32-bit `.aiff` or `.aifc` file goes to the handmade writer; anything else goes to the JUCE
// basic format that claims the extension. Returns false when no format, stream or writer can be
// made, or when the writing fails.
bool writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
{
    if (bits == 32 && (file.hasFileExtension ("aiff") || file.hasFileExtension ("aifc")))
        return writeAiff32 (file, audio, sampleRate, file.hasFileExtension ("aifc"));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    // The old file is removed first, because JUCE's file output stream writes after any existing
    // contents.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (format == nullptr || stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer takes over the stream only once it exists. Until then the `unique_ptr` still owns
    // the stream and frees it on the early returns.
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// On a file no registered format can read, the result comes back with its defaults and an empty
// buffer. Otherwise all channels and all samples are read into a buffer sized from the reader.
ReadBack readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    ReadBack result;
    // By content, not by name: JUCE's AIFF reader reads AIFF-C but does not claim ".aifc".
    const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file.createInputStream()));
    if (reader == nullptr)
        return result;
    result.formatName = reader->getFormatName();
    result.sampleRate = reader->sampleRate;
    result.bits = (int) reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    result.ok = reader->read (&result.audio, 0, result.audio.getNumSamples(), 0, true, true);
    return result;
}

// Returns the whole file as bytes, or no bytes when it cannot be loaded.
Bytes bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    const auto* data = static_cast<const uint8_t*> (block.getData());
    return Bytes (data, data + block.getSize());
}

// Writes `value` little-endian over existing bytes. The caller must make sure that `at + size`
// lies within `bytes`.
void putLittle (Bytes& bytes, size_t at, uint64_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + (size_t) i] = (uint8_t) (value >> (8 * i));
}

// Converts a RIFF/WAVE byte image to RF64. It walks the chunks after the 12-byte RIFF header,
// drops JUNK chunks, copies the others with their pad bytes, sets the data chunk's size to
// 0xffffffff and puts the true size into the ds64 chunk.
Bytes rf64Of (const Bytes& wav)
{
    Bytes chunks;
    uint64_t dataBytes = 0;
    for (size_t at = 12; at + 8 <= wav.size();)
    {
        // The size is read little-endian. The top byte is made unsigned before its 24-bit shift so
        // the result keeps bit 31.
        const uint32_t size = wav[at + 4] | (wav[at + 5] << 8) | (wav[at + 6] << 16) | ((uint32_t) wav[at + 7] << 24);
        const bool data = std::memcmp (&wav[at], "data", 4) == 0;
        if (std::memcmp (&wav[at], "JUNK", 4) != 0)
        {
            const auto start = chunks.size();
            // A chunk that runs past the end of the input is copied only up to the end.
            chunks.insert (chunks.end(), wav.begin() + (long) at, wav.begin() + (long) std::min (wav.size(), at + 8 + size + (size & 1)));
            if (data)
            {
                dataBytes = size;
                putLittle (chunks, start + 4, 0xffffffffu, 4);
            }
        }
        at += 8 + size + (size & 1);
    }
    // 20 bytes of "RF64", size, "WAVE", "ds64" and its size, then a 28-byte ds64 body: RIFF size
    // (8 bytes), data size (8), sample count (8, left zero) and table length (4, zero).
    constexpr size_t headerBytes = 20 + 28;
    Bytes rf64 (headerBytes + chunks.size(), 0);
    std::memcpy (rf64.data(), "RF64\xff\xff\xff\xffWAVEds64", 16);
    putLittle (rf64, 16, 28, 4);
    // The RIFF size is 4 for "WAVE", plus 36 for the ds64 chunk with its header, plus the copied
    // chunks.
    putLittle (rf64, 20, 4 + 36 + chunks.size(), 8);
    putLittle (rf64, 28, dataBytes, 8);
    std::copy (chunks.begin(), chunks.end(), rf64.begin() + (long) headerBytes);
    return rf64;
}

namespace
{
    // The bytes of the Ogg page at byte at, or 0 where no whole page stands there.
    size_t oggPageBytes (const Bytes& bytes, size_t at)
    {
        // An Ogg page has a 27-byte header whose byte 26 is the segment count. The segment table
        // follows it, and the page's length is the header plus the table plus the sum of the
        // segment lengths.
        if (at + 27 > bytes.size() || std::memcmp (bytes.data() + at, "OggS", 4) != 0 || at + 27 + bytes[at + 26] > bytes.size())
            return 0;
        size_t length = 27 + (size_t) bytes[at + 26];
        for (size_t i = 0; i < bytes[at + 26]; ++i)
            length += bytes[at + 27 + i];
        return at + length <= bytes.size() ? length : 0;
    }
} // namespace

std::vector<size_t> oggPages (const Bytes& bytes)
{
    std::vector<size_t> pages;
    // Collects the offsets of consecutive whole pages from byte 0 onward, stopping at the first
    // byte where none stands.
    for (size_t at = 0, length = 0; (length = oggPageBytes (bytes, at)) > 0; at += length)
        pages.push_back (at);
    return pages;
}

// Recomputes a page's CRC after its bytes were edited. The CRC is taken over the whole page with
// its CRC field (bytes 22 to 25) zeroed, using polynomial 0x04c11db7 with no reflection and an
// initial value of 0. Where no whole page stands, the length is 0, so zero is written there.
void resealOggPage (Bytes& bytes, size_t at)
{
    const auto length = oggPageBytes (bytes, at);
    putLittle (bytes, at + 22, 0, 4);
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i)
    {
        crc ^= (uint32_t) bytes[at + i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    putLittle (bytes, at + 22, crc, 4);
}

// Demo takes with the default options except for the sample rate and the length.
demotakes::DemoTakes shortTakes (double sampleRate, double seconds)
{
    demotakes::DemoOptions options;
    options.sampleRate = sampleRate;
    options.durationSec = seconds;
    return demotakes::makeDemoTakes (options);
}

// Builds one channel per gain, each channel being the source scaled by its gain. For example,
// gains {1, 0.5} give a stereo buffer with the right channel at half level.
juce::AudioBuffer<float> channelsOf (const std::vector<float>& source, const std::vector<float>& gains)
{
    juce::AudioBuffer<float> audio ((int) gains.size(), (int) source.size());
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, source[(size_t) i] * gains[(size_t) c]);
    return audio;
}

namespace
{
    struct Child
    {
        // The pid stays −1 until `fork` runs, and `fork` returns −1 on failure. `waitFor` then
        // waits for nothing.
        pid_t pid = -1;
        juce::File log;
    };

    // Where the child's stdout goes: with its stderr into the log, onto a file, or nowhere (closed).
    struct Stdout
    {
        bool toLog = true;
        std::string path; // when not to the log; empty: closed
    };

    // In the child, before it runs the program.
    void limit (const Limits& limits)
    {
        // With SIGXFSZ ignored, a write beyond the size limit fails with an error instead of
        // killing the child.
        if (limits.fileSizeBytes >= 0)
        {
            signal (SIGXFSZ, SIG_IGN);
            const rlimit fileSize { (rlim_t) limits.fileSizeBytes, (rlim_t) limits.fileSizeBytes };
            setrlimit (RLIMIT_FSIZE, &fileSize);
        }
        if (limits.cpuSeconds >= 0)
        {
            const rlimit cpu { (rlim_t) limits.cpuSeconds, (rlim_t) limits.cpuSeconds };
            setrlimit (RLIMIT_CPU, &cpu);
            // RLIMIT_CPU counts only CPU time. The alarm, at twice those seconds of wall time,
            // also ends a child that blocks or sleeps, because SIGALRM's default action terminates
            // the process.
            alarm ((unsigned int) limits.cpuSeconds * 2);
        }
        if (limits.memoryBytes < 0)
            return;
#ifdef TANDRIX_TEST_SANITIZED
        // Any options already given are kept, and the cap is added in whole MiB. For example,
        // 268435456 bytes gives `max_allocation_size_mb=256`. With `allocator_may_return_null`, an
        // allocation over the cap returns null instead of aborting.
        for (const char* name : { "ASAN_OPTIONS", "TSAN_OPTIONS" })
        {
            const char* given = std::getenv (name);
            const auto options = std::string (given != nullptr ? given : "") + ":allocator_may_return_null=1:max_allocation_size_mb="
                               + std::to_string (limits.memoryBytes >> 20);
            setenv (name, options.c_str(), 1);
        }
#else
        const rlimit memory { (rlim_t) limits.memoryBytes, (rlim_t) limits.memoryBytes };
        setrlimit (RLIMIT_AS, &memory);
#endif
    }

    Child start (const juce::File& folder, const std::string& program, const std::vector<std::string>& args,
                 const Limits& limits, const Stdout& stdoutTo = {})
    {
        Child child;
        child.log = folder.getSiblingFile (folder.getFileName() + ".log");
        const auto logPath = child.log.getFullPathName().toStdString();
        const auto folderPath = folder.getFullPathName().toStdString();

        std::vector<char*> argv;
        // The argv pointers point into `program` and `args`, which outlive the `execv` call in the
        // child.
        argv.push_back (const_cast<char*> (program.c_str()));
        for (const auto& a : args)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);

        // All stdio buffers are flushed before `fork`, so output still buffered in the parent is
        // not written a second time by the child.
        std::fflush (nullptr);
        child.pid = fork();
        if (child.pid == 0)
        {
            // In the child, a log that cannot be opened or a folder that cannot be entered ends it
            // with 127, the same code as a failed `execv`.
            const int out = open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || chdir (folderPath.c_str()) != 0)
                _exit (127);
            // stderr always goes to the log. stdout follows `stdoutTo`.
            dup2 (out, STDERR_FILENO);
            if (stdoutTo.toLog)
                dup2 (out, STDOUT_FILENO);
            else if (stdoutTo.path.empty())
                close (STDOUT_FILENO);
            else
            {
                const int device = open (stdoutTo.path.c_str(), O_WRONLY);
                if (device < 0 || dup2 (device, STDOUT_FILENO) < 0)
                    _exit (127);
                close (device);
            }
            close (out);
            limit (limits);
            // `execv` returns only on failure.
            execv (program.c_str(), argv.data());
            _exit (127);
        }
        return child;
    }

    LimitedRun waitFor (pid_t pid)
    {
        LimitedRun run;
        int status = 0;
        rusage usage {};
        if (pid > 0 && wait4 (pid, &status, 0, &usage) == pid)
        {
            // The exit code follows the shell convention: the process's own status, or 128 plus
            // the signal number when a signal ended it. For example, SIGKILL gives 137.
            // `ru_maxrss` is taken as kilobytes.
            run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            run.peakBytes = (int64_t) usage.ru_maxrss * 1024;
        }
        return run;
    }

    LimitedRun finish (Child& child)
    {
        // Reaps the child, then reads and deletes its log, so the log is complete by the time it
        // is read.
        auto run = waitFor (child.pid);
        run.output = child.log.loadFileAsString().toStdString();
        child.log.deleteFile();
        return run;
    }

    std::set<std::string> hiddenNamesIn (const std::string& folder)
    {
        std::set<std::string> names;
        // Lists the names in the folder that start with a dot, leaving out "." and "..". An
        // unreadable folder gives an empty set.
        if (DIR* dir = opendir (folder.c_str()))
        {
            while (const dirent* entry = readdir (dir))
                if (entry->d_name[0] == '.' && std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
                    names.insert (entry->d_name);
            closedir (dir);
        }
        return names;
    }
} // namespace

Run runIn (const juce::File& folder, const std::string& program, const std::vector<std::string>& args,
           int64_t fileSizeLimitBytes)
{
    // Only the file-size limit is set here. The other `Limits` fields keep their defaults.
    auto child = start (folder, program, args, Limits { fileSizeLimitBytes });
    return finish (child);
}

LimitedRun runLimited (const juce::File& folder, const std::string& program, const std::vector<std::string>& args,
                       const Limits& limits)
{
    auto child = start (folder, program, args, limits);
    return finish (child);
}

InterruptedRun interruptWhileWriting (const juce::File& folder, const std::string& program,
                                      const std::vector<std::string>& args, int signalNumber)
{
    const auto folderPath = folder.getFullPathName().toStdString();
    // The hidden names before the run are the baseline. Any change to that set, whether a hidden
    // file appears or goes, counts as writing in progress.
    const auto before = hiddenNamesIn (folderPath);
    const auto watched = runWatched (folder, program, args,
                                     [&] (const juce::File&) { return hiddenNamesIn (folderPath) != before; },
                                     [signalNumber] (int pid) { return kill (pid, signalNumber) == 0; });
    InterruptedRun run;
    // `sentWhileWriting` is true only if the signal was actually delivered before the child ended.
    static_cast<Run&> (run) = watched;
    run.sentWhileWriting = watched.acted;
    return run;
}

// Runs `body` in a forked child under the limits, with its return value as the exit code. No log
// is captured.
LimitedRun runForked (const Limits& limits, const std::function<int()>& body)
{
    std::fflush (nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        limit (limits);
        _exit (body());
    }
    return waitFor (pid);
}

InterruptedTakeRun interruptWhileWritingATake (const std::string& name, const std::function<void (const TempFolder&, double seconds)>& prepare,
                                               const std::string& program, const std::vector<std::string>& args, int signalNumber)
{
    InterruptedTakeRun run;
    // Takes of 8, 20 and 40 seconds are tried in turn, each in a fresh folder. The loop stops at
    // the first nonzero exit, so the result comes from that attempt, or from the 40-second one if
    // none exits nonzero.
    for (const double seconds : { 8.0, 20.0, 40.0 })
    {
        const TempFolder folder (name);
        prepare (folder, seconds);
        const auto before = folder.snapshot();
        static_cast<InterruptedRun&> (run) = interruptWhileWriting (folder.root(), program, args, signalNumber);
        run.hiddenFilesLeft = hiddenFilesIn (folder.root());
        // True only if every file in the folder, by path and contents, is exactly as `prepare`
        // left it.
        run.folderKept = folder.snapshot() == before;
        if (run.exitCode != 0)
            break;
    }
    return run;
}

WatchedRun runWatched (const juce::File& folder, const std::string& program, const std::vector<std::string>& args,
                       const std::function<bool (const juce::File& printedSoFar)>& ready,
                       const std::function<bool (int processId)>& act)
{
    auto child = start (folder, program, args, {});

    // An ended child is not reaped here (WNOWAIT), so that finish() still reads its status.
    const auto running = [&child]
    {
        siginfo_t info {};
        // With WNOHANG, `si_pid` stays 0 when the child has not yet ended.
        return waitid (P_PID, (id_t) child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    };
    bool acted = false;
    // The loop polls every 100 µs until `act` has succeeded or the child has ended. A child that
    // ends before `ready` returns true leaves `acted` false.
    while (! acted && child.pid > 0 && running())
    {
        if (ready (child.log))
            acted = act ((int) child.pid);
        else
            usleep (100);
    }

    WatchedRun run;
    static_cast<Run&> (run) = finish (child);
    run.acted = acted;
    return run;
}

Run runWithStdout (const juce::File& folder, const std::string& program, const std::vector<std::string>& args,
                   const std::string& stdoutPath)
{
    auto child = start (folder, program, args, {}, Stdout { false, stdoutPath });
    return finish (child);
}

// Each line's start is compared with the prefix, and a last line without a newline still counts.
// An empty prefix counts every line.
int countLinesStartingWith (const std::string& text, const std::string& prefix)
{
    int count = 0;
    for (size_t at = 0; at < text.size();)
    {
        count += text.compare (at, prefix.size(), prefix) == 0 ? 1 : 0;
        const auto end = text.find ('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

std::set<std::string> hiddenFilesIn (const juce::File& folder)
{
    return hiddenNamesIn (folder.getFullPathName().toStdString());
}

float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // A difference in channel count or length is reported as infinity. Otherwise the result is the
    // largest absolute sample difference over all channels.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return std::numeric_limits<float>::infinity();
    float largest = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

} // namespace tooltest
