#pragma once

// Programs the Standalone tests start (Xvfb, jackd, the app): each in its own process group,
// stopped with SIGTERM and, if it does not go within a few seconds, SIGKILL, so no test leaves
// a process behind.

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class ChildProcess
{
public:
    /** Starts the program with extra VAR=value settings (a bare VAR removes it); stdout and
        stderr go to logFile. */
    ChildProcess (const std::vector<std::string>& args, const std::vector<std::string>& environment, const std::string& logFile)
        : log (logFile)
    {
        pid = fork();
        if (pid == 0)
        {
            setpgid (0, 0);
            const int fd = open (logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0)
            {
                dup2 (fd, 1);
                dup2 (fd, 2);
                close (fd);
            }
            const int devNull = open ("/dev/null", O_RDONLY);
            if (devNull >= 0)
                dup2 (devNull, 0);
            for (const auto& e : environment)
                if (e.find ('=') == std::string::npos)
                    unsetenv (e.c_str());
                else
                    putenv (const_cast<char*> (e.c_str()));
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));
            argv.push_back (nullptr);
            execvp (argv[0], argv.data());
            _exit (127);
        }
        if (pid > 0)
            setpgid (pid, pid);
    }

    ~ChildProcess() { stop(); }
    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    bool isRunning()
    {
        if (pid <= 0 || exited)
            return false;
        if (waitpid (pid, &status, WNOHANG) == pid)
            exited = true;
        return ! exited;
    }

    /** Sends a signal to the program itself (not the programs it started). */
    void signal (int number)
    {
        if (isRunning())
            kill (pid, number);
    }

    /** Waits for the program to end by itself; false if it is still running after the timeout. */
    bool waitForExit (std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (isRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        return ! isRunning();
    }

    /** How it ended, once it has: "exit 0", "signal 11". */
    std::string ending() const
    {
        if (! exited)
            return "running";
        return WIFEXITED (status) ? "exit " + std::to_string (WEXITSTATUS (status)) : "signal " + std::to_string (WTERMSIG (status));
    }

    /** Asks the whole process group to stop, and makes sure it has; true if it went on SIGTERM. */
    bool stop (std::chrono::milliseconds patience = std::chrono::seconds (5))
    {
        if (pid <= 0)
            return true;
        if (isRunning())
            kill (-pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (isRunning() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        const bool gentle = ! isRunning();
        kill (-pid, SIGKILL); // anything the group started
        if (! exited && waitpid (pid, &status, 0) == pid)
            exited = true;
        pid = -pid; // remember it is gone
        return gentle;
    }

    /** The program's process id (negative once it has been stopped). */
    pid_t processId() const { return pid; }

    std::string output() const
    {
        std::ifstream in (log);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    pid_t pid = -1;
    int status = 0;
    bool exited = false;
    std::string log;
};

/** Polls a condition until it holds or the time is up. */
template <typename Condition>
bool waitFor (Condition&& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
    return true;
}
