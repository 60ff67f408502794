// Child processes for the real-host tests: started with their output in a log file, killed with
// the test process if it dies, and always reaped.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace plugintest
{

class Subprocess
{
public:
    struct Options
    {
        std::vector<std::string> arguments;   // arguments[0] is looked up on PATH
        std::vector<std::string> environment; // "NAME=value" entries added to this process's
        std::string logPath;                  // standard output and error; empty: discarded
        bool keepStandardInputOpen = false;   // a pipe that stays open until closeInput()
    };

    Subprocess() = default;
    ~Subprocess();

    Subprocess (const Subprocess&) = delete;
    Subprocess& operator= (const Subprocess&) = delete;

    // False (with the reason in `error`) when the process could not be started.
    bool start (const Options& options, std::string& error);

    bool isRunning();

    // Waits for the process to end by itself; false on time-out. The exit code is -1 when it
    // ended on a signal.
    bool waitForExit (double timeoutSec);
    int exitCode() const { return exitStatus; }

    void closeInput();

    // Ends the process: closes its input, asks with SIGTERM, insists with SIGKILL after graceSec.
    void stop (double graceSec = 5.0);

private:
    bool reap (bool block);

    pid_t pid = -1;
    int inputFd = -1;
    int exitStatus = -1;
};

// Runs a command to its end (up to timeoutSec) and gives its exit code (-1 on failure or time-out)
// and its standard output.
int runCommand (const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                double timeoutSec, std::string& output);

// Full path of a program on PATH, or empty.
std::string findProgram (const std::string& name);

} // namespace plugintest
