#include "AudacityHarness.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace AudacityHarness
{
namespace
{
constexpr const char* scriptModule = "/usr/lib/audacity/modules/mod-script-pipe.so";

// Audacity loads a module without asking only when its settings give it as enabled and name
// the module file's own date (local time, to the second).
std::string moduleDate (const char* file)
{
    struct stat info {};
    if (stat (file, &info) != 0)
        return {};
    std::tm local {};
    localtime_r (&info.st_mtime, &local);
    char text[32];
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::string readText (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The scripting pipe is one pair of FIFOs a user, named after the user's id.
std::string pipeName (const char* direction)
{
    return "/tmp/audacity_script_pipe." + std::string (direction) + "." + std::to_string (getuid());
}

bool replyComplete (const std::string& text)
{
    const auto at = text.rfind ("BatchCommand finished: ");
    return at != std::string::npos && text.size() >= 2 && text.compare (text.size() - 2, 2, "\n\n") == 0;
}
} // namespace

Audacity::Audacity (const std::string& root, const std::vector<Format>& formats, int timeLimitSeconds)
    : rootDir (root)
{
    fs::remove_all (rootDir);
    const auto config = rootDir + "/.config/audacity";
    fs::create_directories (config);
    fs::create_directories (rootDir + "/tmp");
    std::vector<std::string> environment { "HOME=" + rootDir, "XDG_CONFIG_HOME=" + rootDir + "/.config",
                                           "XDG_CACHE_HOME=" + rootDir + "/.cache", "XDG_DATA_HOME=" + rootDir + "/.local/share",
                                           "QT_QPA_PLATFORM", "GTK_MODULES" };
    for (const auto& format : formats)
    {
        const auto folder = rootDir + "/" + format.homeFolder;
        fs::create_directories (folder);
        fs::copy (format.bundle, folder + "/" + fs::path (format.bundle).filename().string(), fs::copy_options::recursive);
        // Only the private copy: an installed pedal is not seen.
        environment.push_back (format.pathVariable + "=" + folder);
    }

    // The scripting module enabled; projects' scratch files in the private home; WAV exports
    // as 32-bit float (libsndfile's encoding 6), so that a take is compared without dither.
    std::ofstream cfg (config + "/audacity.cfg");
    cfg << "[Module]\nmod-script-pipe=1\n"
        << "[ModulePath]\nmod-script-pipe=" << scriptModule << "\n"
        << "[ModuleDateTime]\nmod-script-pipe=" << moduleDate (scriptModule) << "\n"
        << "[Directories]\nTempDir=" << rootDir << "/tmp\n"
        << "[FileFormats/ExportFormat_SF1_Type]\nWAV_10000=6\n";
    cfg.close();

    // Another Audacity of this user would answer in its place.
    if (const int other = open (pipeName ("to").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); other >= 0)
    {
        close (other);
        stacks = "--- another Audacity of this user holds the scripting pipe " + pipeName ("to") + " ---\n";
        return;
    }

    // Xvfb picks a free display itself and writes its number (-displayfd), which no other
    // test's X server can take in between; Audacity then replaces the shell, in the group of
    // its X server, so that stopping the group stops both.
    const auto start = "exec 3>\"$0/display\"; Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp & exec 3>&-; "
                       "i=0; while [ ! -s \"$0/display\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done; "
                       "DISPLAY=:$(cat \"$0/display\") exec audacity";
    process = std::make_unique<ChildProcess> (std::vector<std::string> { "sh", "-c", start, rootDir }, environment,
                                              rootDir + "/audacity.log");
    isReady = openPipes (timeLimitSeconds);
    if (! isReady)
    {
        const int pid = audacityPid();
        stacks = pid > 0 ? "--- no pipe after " + std::to_string (timeLimitSeconds) + " s: Audacity's threads ---\n"
                               + TakeTools::threadStacks (pid)
                         : "--- no pipe, and no Audacity running ---\n";
    }
}

Audacity::~Audacity()
{
    if (toPipe >= 0)
        close (toPipe);
    if (fromPipe >= 0)
        close (fromPipe);
    // Stopped, not asked to quit: a closing Audacity may ask whether to save the project.
    if (process)
        process->stop (std::chrono::seconds (2));
}

bool Audacity::openPipes (int timeLimitSeconds)
{
    // The pipe's writing end opens once Audacity reads it: until then, open fails (ENXIO) or
    // the FIFO is not there yet.
    const auto limit = std::chrono::seconds (timeLimitSeconds);
    const bool opened = waitFor ([this]
                                 {
                                     if (! process->isRunning())
                                         return true;
                                     toPipe = open (pipeName ("to").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                                     return toPipe >= 0;
                                 },
                                 limit);
    if (! opened || toPipe < 0)
        return false;
    fromPipe = open (pipeName ("from").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fromPipe < 0)
        return false;
    // A command that every Audacity answers shows the pipe works both ways. Until its main
    // window is up, Audacity answers a command with an empty line only: it is asked again.
    Reply probe;
    const bool answered = waitFor ([&]
                                   {
                                       probe = exchange ("Help: Command=Help", 10);
                                       return probe.ok || (! probe.text.empty() && probe.text != "\n")
                                              || ! process->isRunning();
                                   },
                                   limit);
    return answered && probe.ok;
}

Reply Audacity::exchange (const std::string& line, int timeLimitSeconds)
{
    Reply reply;
    const auto sent = line + "\n";
    if (write (toPipe, sent.data(), sent.size()) != (ssize_t) sent.size())
        return reply;
    reply.answered = waitFor ([&]
                              {
                                  char chunk[4096];
                                  for (ssize_t n; (n = read (fromPipe, chunk, sizeof (chunk))) > 0;)
                                      reply.text.append (chunk, (size_t) n);
                                  return replyComplete (reply.text) || reply.text == "\n" || ! process->isRunning();
                              },
                              std::chrono::seconds (timeLimitSeconds))
                     && replyComplete (reply.text);
    reply.ok = reply.answered && reply.text.find ("BatchCommand finished: OK") != std::string::npos;
    return reply;
}

Reply Audacity::command (const std::string& line, int timeLimitSeconds)
{
    if (toPipe < 0 || fromPipe < 0)
        return {};
    const auto reply = exchange (line, timeLimitSeconds);
    if (! reply.answered && stacks.empty())
    {
        const int pid = audacityPid();
        stacks = "--- no answer to \"" + line + "\" after " + std::to_string (timeLimitSeconds) + " s: Audacity's threads ---\n"
                 + (pid > 0 ? TakeTools::threadStacks (pid) : std::string ("(Audacity has ended)\n"));
        process->stop (std::chrono::seconds (2));
        close (toPipe);
        close (fromPipe);
        toPipe = fromPipe = -1;
    }
    return reply;
}

int Audacity::audacityPid() const
{
    const auto pid = process->processId();
    return pid > 0 && readText ("/proc/" + std::to_string (pid) + "/comm").rfind ("audacity", 0) == 0 ? pid : -1;
}

std::string Audacity::registryEntry (const std::string& symbol) const
{
    const auto registry = readText (rootDir + "/.config/audacity/pluginregistry.cfg");
    const auto at = registry.find ("\nSymbol=" + symbol + "\n");
    if (at == std::string::npos)
        return {};
    const auto start = registry.rfind ("\n[", at);
    const auto end = registry.find ("\n[", at);
    return registry.substr (start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

std::string Audacity::report() const
{
    auto output = process ? process->output() : std::string();
    if (output.size() > 4000)
        output = output.substr (output.size() - 4000);
    return "--- Audacity's output (end) ---\n" + output + stacks;
}
} // namespace AudacityHarness
