#pragma once

// Debian's Audacity under Xvfb, driven through its scripting pipe (mod-script-pipe): a private
// home that holds the built bundles and a configuration with the pipe enabled, and commands
// that each wait for Audacity's answer under a time limit. A command that gets no answer in
// time is a hang: the threads' stacks of Audacity go into the failure message, and Audacity is
// stopped.

#include "../daw/TakeTools.h"
#include "../standalone/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace AudacityHarness
{
/** A plug-in format the host offers: where the built bundle is, where Audacity looks for it
    (a folder of the private home), and the variable that names that folder. */
struct Format
{
    std::string name, bundle, homeFolder, pathVariable;
};

/** One answer on the pipe: whether it came in time, Audacity's verdict, and its text. */
struct Reply
{
    bool answered = false;
    bool ok = false;
    std::string text;
};

class Audacity
{
public:
    /** Makes the private home under root and starts Audacity in it; ready() tells if its pipe
        answered in time. */
    Audacity (const std::string& root, const std::vector<Format>& formats, int timeLimitSeconds);
    ~Audacity();

    bool ready() const { return isReady; }

    /** Sends one scripting command ("Import2: Filename=...") and waits for its answer. */
    Reply command (const std::string& line, int timeLimitSeconds);

    /** Audacity's plug-in registry as written at its start: one "[section]" with its settings. */
    std::string registryEntry (const std::string& symbol) const;

    /** What went wrong, for failure messages: Audacity's output and, after a hang, its stacks. */
    std::string report() const;

private:
    bool openPipes (int timeLimitSeconds);
    Reply exchange (const std::string& line, int timeLimitSeconds);
    int audacityPid() const;

    std::string rootDir, stacks;
    std::unique_ptr<ChildProcess> process;
    int toPipe = -1, fromPipe = -1;
    bool isReady = false;
};
} // namespace AudacityHarness
