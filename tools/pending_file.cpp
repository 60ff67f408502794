#include "pending_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace audiofiles
{

namespace
{
    // What the signal handler reads: it may neither lock nor allocate, so the one pending file's
    // path and the tool's name wait for it in fixed buffers. A tool writes one file at a time.
    char pendingPath[4096];
    volatile std::sig_atomic_t hasPending = 0;
    char toolPrefix[64];

    // Keeps SIGINT and SIGTERM waiting while the pending file's record changes.
    class InterruptsHeld
    {
    public:
        InterruptsHeld()
        {
            sigset_t held;
            sigemptyset (&held);
            sigaddset (&held, SIGINT);
            sigaddset (&held, SIGTERM);
            pthread_sigmask (SIG_BLOCK, &held, &previous);
        }
        ~InterruptsHeld() { pthread_sigmask (SIG_SETMASK, &previous, nullptr); }

        InterruptsHeld (const InterruptsHeld&) = delete;
        InterruptsHeld& operator= (const InterruptsHeld&) = delete;

    private:
        sigset_t previous {};
    };

    void writeText (const char* text)
    {
        if (::write (STDERR_FILENO, text, std::strlen (text)) < 0)
            return; // nowhere left to say it
    }

    void onInterrupt (int signalNumber)
    {
        const bool removed = hasPending != 0 && ::unlink (pendingPath) == 0;
        writeText (toolPrefix);
        writeText (signalNumber == SIGINT ? ": stopped by SIGINT" : ": stopped by SIGTERM");
        writeText (removed ? "; the unfinished output file was removed\n" : "\n");
        // Ending by the signal itself tells a shell or a script that the run was interrupted.
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }

    // Writes through a buffer to a file descriptor and tells the pending file of every refusal;
    // after the first one it writes nothing more.
    class CheckedStream final : public juce::OutputStream
    {
    public:
        CheckedStream (int fileDescriptor, PendingFile& pending) : fd (fileDescriptor), owner (pending) {}
        ~CheckedStream() override { CheckedStream::flush(); }

        void flush() override
        {
            writeAll (buffer.data(), buffer.size());
            buffer.clear();
        }

        bool setPosition (juce::int64 newPosition) override
        {
            flush();
            if (failed || ::lseek (fd, static_cast<off_t> (newPosition), SEEK_SET) < 0)
                return fail (failed ? 0 : errno);
            position = newPosition;
            return true;
        }

        juce::int64 getPosition() override { return position; }

        bool write (const void* data, size_t numBytes) override
        {
            if (failed)
                return false;
            const auto* bytes = static_cast<const char*> (data);
            buffer.insert (buffer.end(), bytes, bytes + numBytes);
            position += static_cast<juce::int64> (numBytes);
            if (buffer.size() >= bufferBytes)
                flush();
            return ! failed;
        }

    private:
        static constexpr size_t bufferBytes = 1 << 16;

        bool fail (int errorNumber)
        {
            if (errorNumber != 0)
                owner.noteFailure (errorNumber);
            failed = true;
            return false;
        }

        void writeAll (const char* data, size_t numBytes)
        {
            while (numBytes > 0 && ! failed)
            {
                const auto written = ::write (fd, data, numBytes);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                {
                    fail (written < 0 ? errno : EIO);
                    return;
                }
                data += written;
                numBytes -= static_cast<size_t> (written);
            }
        }

        int fd;
        PendingFile& owner;
        std::vector<char> buffer;
        juce::int64 position = 0;
        bool failed = false;
    };

    juce::String reasonFor (int errorNumber)
    {
        return "writing it failed (" + juce::String (std::strerror (errorNumber)) + ")";
    }
} // namespace

PendingFile::PendingFile (const juce::File& target)
{
    const InterruptsHeld held;
    const auto folder = target.getParentDirectory().getFullPathName().toStdString();
    const auto name = target.getFileName().toStdString();
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        const auto candidate = folder + "/." + name + ".writing-"
                             + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()).toStdString();
        if (candidate.size() >= sizeof pendingPath)
        {
            failure = ENAMETOOLONG;
            return;
        }
        fd = ::open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        failure = fd < 0 ? errno : 0;
        if (fd >= 0)
        {
            std::memcpy (pendingPath, candidate.c_str(), candidate.size() + 1);
            hasPending = 1;
            path = juce::File (juce::String (candidate));
        }
        else if (failure != EEXIST)
        {
            return;
        }
    }
}

PendingFile::~PendingFile()
{
    const InterruptsHeld held;
    if (fd >= 0)
        ::close (fd);
    if (! placed && path != juce::File())
        ::unlink (path.getFullPathName().toRawUTF8());
    hasPending = 0;
}

std::unique_ptr<juce::OutputStream> PendingFile::createStream()
{
    return std::make_unique<CheckedStream> (fd, *this);
}

void PendingFile::noteFailure (int errorNumber)
{
    if (failure == 0)
        failure = errorNumber;
}

bool PendingFile::close (juce::String& error)
{
    if (fd < 0)
    {
        error = reasonFor (failure != 0 ? failure : EBADF);
        return false;
    }
    if (failure == 0 && ::fsync (fd) != 0)
        noteFailure (errno);
    if (::close (fd) != 0)
        noteFailure (errno);
    fd = -1;
    if (failure != 0)
        error = reasonFor (failure);
    return failure == 0;
}

bool PendingFile::replace (const juce::File& target, juce::String& error)
{
    const InterruptsHeld held;
    if (::rename (path.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) != 0)
    {
        error = juce::String (std::strerror (errno));
        return false;
    }
    placed = true;
    hasPending = 0;
    return true;
}

void removePendingFileOnInterrupt (const char* toolName)
{
    std::strncpy (toolPrefix, toolName, sizeof toolPrefix - 1);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset (&action.sa_mask);
    sigaddset (&action.sa_mask, SIGINT);
    sigaddset (&action.sa_mask, SIGTERM);
    sigaction (SIGINT, &action, nullptr);
    sigaction (SIGTERM, &action, nullptr);
}

} // namespace audiofiles
