/*
 * Runs a command through the shell and returns what it prints on stdout and stderr together, with
 * its exit status. Each argument and environment value is single-quoted, the command ends with
 * 2>&1, and the output is read from popen in 4096-byte chunks until end of file.
 */
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace Subprocess
{
struct Result
{
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

inline std::string quoted (const std::string& s)
{
    std::string q = "'";
    // Each quote becomes '\'' (close, escaped quote, reopen), so it's turns into 'it'\''s'.
    for (char c : s)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

/** Runs a program with arguments through the shell, with optional VAR=value settings. */
inline Result run (const std::vector<std::string>& args, const std::vector<std::string>& environment = {})
{
    std::string command;
    for (const auto& e : environment)
        command += e.substr (0, e.find ('=') + 1) + quoted (e.substr (e.find ('=') + 1)) + " ";
    for (const auto& a : args)
        command += quoted (a) + " ";
    command += "2>&1";
    Result result;
    FILE* pipe = popen (command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    std::array<char, 4096> chunk {};
    size_t n;
    while ((n = fread (chunk.data(), 1, chunk.size(), pipe)) > 0)
        result.output.append (chunk.data(), n);
    const int status = pclose (pipe);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}
} // namespace Subprocess
