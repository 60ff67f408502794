#include "pending_file.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace audiofiles
{

namespace
{
    // What the signal handler reads: it may neither lock nor allocate, so the one pending file's
    // path, the last placed file's path and the tool's name wait for it in fixed buffers. A tool
    // writes one file at a time.
    char pendingPath[4096];
    volatile std::sig_atomic_t hasPending = 0;
    char placedPath[4096];
    volatile std::sig_atomic_t hasPlaced = 0;
    volatile std::sig_atomic_t exitOnceWritten = 1;
    char toolPrefix[64];

    // The signals whose default action ends the process and that a user or the system sends to
    // stop it. Faults (SIGSEGV, SIGABRT, ...) are left to their defaults and to the sanitizers;
    // SIGPROF to profilers.
    struct EndingSignal
    {
        int number;
        const char* name;
    };

    constexpr EndingSignal endingSignals[] = {
        { SIGHUP, "SIGHUP" },   { SIGINT, "SIGINT" },   { SIGQUIT, "SIGQUIT" }, { SIGPIPE, "SIGPIPE" },
        { SIGALRM, "SIGALRM" }, { SIGTERM, "SIGTERM" }, { SIGUSR1, "SIGUSR1" }, { SIGUSR2, "SIGUSR2" },
        { SIGXCPU, "SIGXCPU" }, { SIGVTALRM, "SIGVTALRM" },
    };

    sigset_t endingSignalSet()
    {
        sigset_t set;
        sigemptyset (&set);
        for (const auto& s : endingSignals)
            sigaddset (&set, s.number);
        return set;
    }

    // Keeps the ending signals waiting while the pending file's record changes.
    class InterruptsHeld
    {
    public:
        InterruptsHeld()
        {
            const auto held = endingSignalSet();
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
        const char* name = "a signal";
        for (const auto& s : endingSignals)
            if (s.number == signalNumber)
                name = s.name;
        writeText (toolPrefix);
        writeText (": stopped by ");
        writeText (name);
        if (removed)
            writeText ("; the unfinished output file was removed");
        if (hasPlaced != 0)
        {
            // What is in place stays: the status must not say that nothing was left.
            writeText ("; it had written ");
            writeText (placedPath);
            writeText (" in full\n");
            ::_exit (exitOnceWritten);
        }
        writeText ("\n");
        // Ending by the signal itself tells a shell or a script that the run was interrupted.
        std::signal (signalNumber, SIG_DFL);
        std::raise (signalNumber);
    }

    // A signal the process was started with ignored (SIGHUP under nohup, SIGINT and SIGQUIT in a
    // script's background job) was meant not to end it, and stays ignored.
    bool inheritedAsIgnored (int signalNumber)
    {
        struct sigaction current {};
        return sigaction (signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    }

    // The file that target names: the end of its chain of symbolic links, which need not exist.
    // Empty with errno ELOOP when the chain does not end.
    std::string namedFile (const std::string& target)
    {
        auto path = target;
        for (int hop = 0; hop < 40; ++hop)
        {
            struct stat info {};
            if (::lstat (path.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
                return path;
            std::vector<char> link (static_cast<size_t> (std::max<off_t> (info.st_size, 255)) + 2);
            const auto length = ::readlink (path.c_str(), link.data(), link.size() - 1);
            if (length < 0)
                return path;
            const std::string next (link.data(), static_cast<size_t> (length));
            path = next.front() == '/' ? next : path.substr (0, path.find_last_of ('/') + 1) + next;
        }
        errno = ELOOP;
        return {};
    }

    // The longest start of name that takes at most maxBytes and does not split a UTF-8 character.
    std::string startOf (const std::string& name, size_t maxBytes)
    {
        if (name.size() <= maxBytes)
            return name;
        auto length = maxBytes;
        while (length > 0 && (static_cast<unsigned char> (name[length]) & 0xC0) == 0x80)
            --length;
        return name.substr (0, length);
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

bool PendingFile::mayReplace (const juce::File& target, juce::String& error)
{
    const auto named = namedFile (target.getFullPathName().toStdString());
    if (named.empty())
    {
        error = "it is a symbolic link that leads round in a loop";
        return false;
    }
    const juce::File file (juce::String::fromUTF8 (named.c_str()));
    const auto folder = file.getParentDirectory();
    struct stat info {};
    const bool exists = ::stat (named.c_str(), &info) == 0;
    if (exists && S_ISDIR (info.st_mode))
        error = "it is a folder";
    else if (! folder.isDirectory())
        error = "the folder " + folder.getFullPathName() + " does not exist";
    else if (::access (folder.getFullPathName().toRawUTF8(), W_OK | X_OK) != 0)
        error = "the folder " + folder.getFullPathName() + " cannot be written";
    else if (exists && ! S_ISREG (info.st_mode))
        error = "it is not a regular file (a device, a pipe or a socket)";
    // A file made read-only is refused even where the process could override its mode.
    else if (exists && (info.st_mode & 0222) == 0)
        error = "it is read-only";
    else if (exists && ::faccessat (AT_FDCWD, named.c_str(), W_OK, AT_EACCESS) != 0)
        error = "this user may not write it (" + juce::String (std::strerror (errno)) + ")";
    else
        return true;
    return false;
}

PendingFile::PendingFile (const juce::File& target)
{
    const InterruptsHeld held;
    const auto named = namedFile (target.getFullPathName().toStdString());
    if (named.empty())
    {
        failure = ELOOP;
        return;
    }
    destination = juce::File (juce::String::fromUTF8 (named.c_str()));
    const auto folder = destination.getParentDirectory().getFullPathName().toStdString();
    const auto name = destination.getFileName().toStdString();

    // The hidden name may not be longer than the folder takes: NAME is cut to make room.
    const auto nameMax = ::pathconf (folder.c_str(), _PC_NAME_MAX);
    constexpr size_t suffixBytes = std::char_traits<char>::length (".writing-") + 8;
    const auto room = static_cast<size_t> (nameMax > 0 ? nameMax : 255);
    const auto shownName = startOf (name, room > suffixBytes + 1 ? room - suffixBytes - 1 : 0);
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt)
    {
        char suffix[32];
        std::snprintf (suffix, sizeof suffix, ".writing-%08x", static_cast<unsigned int> (juce::Random::getSystemRandom().nextInt()));
        const auto candidate = folder + "/." + shownName + suffix;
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
            path = juce::File (juce::String::fromUTF8 (candidate.c_str()));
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

bool PendingFile::replace (juce::String& error)
{
    const InterruptsHeld held;
    const auto from = path.getFullPathName().toStdString();
    const auto onto = destination.getFullPathName().toStdString();

    // The replaced file's kind carries over: its owner and group as far as this process may give
    // them (a user may give a group of theirs, never another owner), then its permissions, which
    // a change of owner may have cleared.
    struct stat replaced {};
    if (::stat (onto.c_str(), &replaced) == 0 && S_ISREG (replaced.st_mode))
    {
        if (::chown (from.c_str(), replaced.st_uid, replaced.st_gid) != 0 && ::chown (from.c_str(), static_cast<uid_t> (-1), replaced.st_gid) != 0)
            errno = 0; // the runner's own group then; the file is theirs either way
        if (::chmod (from.c_str(), replaced.st_mode & 07777) != 0)
        {
            error = juce::String (std::strerror (errno));
            return false;
        }
    }
    if (::rename (from.c_str(), onto.c_str()) != 0)
    {
        error = juce::String (std::strerror (errno));
        return false;
    }
    placed = true;
    hasPending = 0;
    if (onto.size() < sizeof placedPath)
    {
        std::memcpy (placedPath, onto.c_str(), onto.size() + 1);
        hasPlaced = 1;
    }
    return true;
}

void removePendingFileOnInterrupt (const char* toolName, int statusOnceWritten)
{
    std::strncpy (toolPrefix, toolName, sizeof toolPrefix - 1);
    exitOnceWritten = statusOnceWritten;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    action.sa_mask = endingSignalSet();
    for (const auto& s : endingSignals)
        if (! inheritedAsIgnored (s.number))
            sigaction (s.number, &action, nullptr);
    std::signal (SIGXFSZ, SIG_IGN);
}

} // namespace audiofiles
