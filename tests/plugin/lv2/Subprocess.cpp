/*
 * Starts external programs for the real-host tests and tracks each one until it is reaped. start
 * finds the program on PATH, merges the extra entries into a copy of this process's environment,
 * points the child's output and error at a log file or /dev/null and its input at /dev/null or a
 * pipe, then forks and execs. reap, reached through isRunning and waitForExit, polls waitpid and
 * clears pid once the child is gone, so later calls see it as ended. stop and the destructor end a
 * child still running, and runCommand builds on all of this to capture one command's output
 * through a temporary file.
 */
#include "Subprocess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace plugintest
{

namespace
{
// An entry without '=' is its own name: find gives npos and substr then keeps the whole string.
std::string variableName (const std::string& entry)
{
    return entry.substr (0, entry.find ('='));
}

// This process's environment with the given entries added or replacing those of the same name.
std::vector<std::string> mergedEnvironment (const std::vector<std::string>& additions)
{
    std::vector<std::string> result;

    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string existing (*entry);
        bool replaced = false;

        // An addition replaces an inherited entry of the same name: adding
        // "JACK_NO_START_SERVER=1" drops any inherited JACK_NO_START_SERVER, and the additions are
        // then appended in their own order.
        for (const auto& addition : additions)
            replaced = replaced || variableName (addition) == variableName (existing);

        if (! replaced)
            result.push_back (existing);
    }

    result.insert (result.end(), additions.begin(), additions.end());
    return result;
}

// The pointers point into the strings' own buffers, so the strings must outlive them and stay
// unchanged; the final nullptr ends the list as execve requires.
std::vector<char*> pointersTo (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;

    for (auto& s : strings)
        pointers.push_back (s.data());

    pointers.push_back (nullptr);
    return pointers;
}
} // namespace

std::string findProgram (const std::string& name)
{
    // A name containing a slash is taken as a path and only checked for being executable.
    if (name.find ('/') != std::string::npos)
        return access (name.c_str(), X_OK) == 0 ? name : std::string();

    const char* path = std::getenv ("PATH");
    std::stringstream directories (path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string directory;

    while (std::getline (directories, directory, ':'))
    {
        // An empty PATH element, as in "a::b", stands for the current directory.
        const auto candidate = (directory.empty() ? std::string (".") : directory) + "/" + name;

        if (access (candidate.c_str(), X_OK) == 0)
            return candidate;
    }

    return {};
}

Subprocess::~Subprocess()
{
    stop (2.0);
}

bool Subprocess::start (const Options& options, std::string& error)
{
    if (options.arguments.empty())
    {
        error = "no command";
        return false;
    }

    const auto program = findProgram (options.arguments.front());

    if (program.empty())
    {
        error = options.arguments.front() + " not found on PATH";
        return false;
    }

    // argv and envp are built before fork because the child may only make async-signal-safe calls,
    // and allocating memory is not one of them.
    auto arguments = options.arguments;
    auto environment = mergedEnvironment (options.environment);
    auto argv = pointersTo (arguments);
    auto envp = pointersTo (environment);

    const auto outputFd = options.logPath.empty()
                              ? open ("/dev/null", O_WRONLY | O_CLOEXEC)
                              : open (options.logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int pipeFds[2] = { -1, -1 };

    if (options.keepStandardInputOpen && pipe2 (pipeFds, O_CLOEXEC) != 0)
        pipeFds[0] = pipeFds[1] = -1;

    // Without a pipe, whether none was asked for or pipe2 failed, the child reads from /dev/null.
    const auto inputFdForChild = pipeFds[0] >= 0 ? pipeFds[0] : open ("/dev/null", O_RDONLY | O_CLOEXEC);

    if (outputFd < 0 || inputFdForChild < 0)
    {
        error = "cannot open the child's standard streams";
        return false;
    }

    // Taken before fork: if the parent died before prctl ran, no death signal would ever come, so
    // the child compares getppid with it and quits.
    const auto parent = getpid();
    pid = fork();

    if (pid == 0)
    {
        // Only async-signal-safe calls from here on: the test process has other threads.
        prctl (PR_SET_PDEATHSIG, SIGKILL);

        if (getppid() != parent)
            _exit (127);

        // The dup2 copies do not carry O_CLOEXEC, so of these descriptors only 0, 1 and 2 survive
        // execve.
        dup2 (inputFdForChild, 0);
        dup2 (outputFd, 1);
        dup2 (outputFd, 2);
        execve (program.c_str(), argv.data(), envp.data());
        _exit (127);
    }

    // The parent closes its copies of the child's ends, keeping only the pipe's write end; closing
    // that later ends the child's input.
    close (outputFd);
    close (inputFdForChild);
    inputFd = pipeFds[1];

    if (pid < 0)
    {
        closeInput();
        error = std::string ("fork failed: ") + std::strerror (errno);
        return false;
    }

    return true;
}

bool Subprocess::reap (bool block)
{
    // pid is -1 before start and after a reap, so a process never started counts as ended.
    if (pid <= 0)
        return true;

    int status = 0;
    const auto result = waitpid (pid, &status, block ? 0 : WNOHANG);

    // With WNOHANG, 0 means the child is still running.
    if (result == 0)
        return false;

    // If waitpid fails it returns -1; pid is still cleared but exitStatus keeps its old value.
    if (result == pid)
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : -1;

    pid = -1;
    return true;
}

bool Subprocess::isRunning()
{
    return ! reap (false);
}

bool Subprocess::waitForExit (double timeoutSec)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (timeoutSec);

    while (! reap (false))
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return true;
}

void Subprocess::closeInput()
{
    if (inputFd >= 0)
        close (inputFd);

    inputFd = -1;
}

void Subprocess::stop (double graceSec)
{
    // Closing the input first lets a child that quits at the end of its input, as jalv does, leave
    // during the grace period even before SIGTERM takes effect.
    closeInput();

    if (! isRunning())
        return;

    kill (pid, SIGTERM);

    if (! waitForExit (graceSec))
    {
        kill (pid, SIGKILL);
        reap (true);
    }
}

int runCommand (const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                double timeoutSec, std::string& output)
{
    const char* tmp = std::getenv ("TMPDIR");
    auto logPath = std::string (tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/tandrix-command-XXXXXX";
    // mkstemp only reserves a unique name; the child reopens the file with O_TRUNC as its log.
    const auto fd = mkstemp (logPath.data());

    if (fd < 0)
        return -1;

    close (fd);

    Subprocess process;
    std::string error;
    auto code = -1;

    if (process.start ({ arguments, environment, logPath, false }, error))
    {
        // On time-out the child is stopped and code stays -1, yet whatever it logged is still
        // returned in output.
        if (process.waitForExit (timeoutSec))
            code = process.exitCode();
        else
            process.stop (1.0);
    }

    std::ifstream log (logPath);
    std::stringstream text;
    text << log.rdbuf();
    output = text.str();
    unlink (logPath.c_str());
    return code;
}

} // namespace plugintest
