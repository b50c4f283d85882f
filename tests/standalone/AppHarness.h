#pragma once

// What the app's tests share: a private home, the app started in it on a virtual screen, and a
// JACK server of the test's own, so that no test meets another's settings, display or server.

#include "VirtualScreen.h"

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <memory>
#include <string>
#include <vector>

/** The window's parts, top to bottom: the preset bar, the pedal, the tuner and meters, the
    recorder and file player, and the status bar. */
constexpr int windowWidth = 720, pedalTop = 32, pedalHeight = 270, rigPanelTop = pedalTop + pedalHeight, takeBarTop = rigPanelTop + 96,
              statusBarTop = takeBarTop + 32;
/** A pixel of the footswitch's LED, red while the pedal is on, in window coordinates. */
constexpr int ledX = 548, ledY = pedalTop + 107;

inline std::string uniqueName (const char* stem) { return std::string (stem) + std::to_string (getpid()); }

/** A private home, so the app starts with its first-run settings and leaves the user's alone. */
struct TemporaryHome
{
    juce::TemporaryFile holder;
    juce::File folder = holder.getFile();
    TemporaryHome() { folder.createDirectory(); }
    ~TemporaryHome() { folder.deleteRecursively(); }
    std::string path() const { return folder.getFullPathName().toStdString(); }
    std::string file (const char* name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }
    juce::File settings() const { return folder.getChildFile (".config/TorvaFuzz.settings"); }
    /** Writes the settings file byte for byte. */
    bool writeSettings (const std::string& text) const
    {
        settings().getParentDirectory().createDirectory();
        return settings().replaceWithData (text.data(), text.size());
    }
};

/** The app in a private home on the given display ("" for none at all); JACK_DEFAULT_SERVER
    picks the server. Without ALSA an empty ALSA configuration hides any sound card the machine
    may have. */
inline std::unique_ptr<ChildProcess> startApp (const std::string& display, const TemporaryHome& home, const std::string& jackServer,
                                               bool withAlsa, const char* log = "app.log", const std::vector<std::string>& arguments = {})
{
    std::vector<std::string> environment { display.empty() ? "DISPLAY" : "DISPLAY=" + display, "HOME=" + home.path(),
                                           "JACK_DEFAULT_SERVER=" + jackServer };
    if (! withAlsa)
    {
        juce::File (home.file ("empty-alsa.conf")).replaceWithText ({});
        environment.push_back ("ALSA_CONFIG_PATH=" + home.file ("empty-alsa.conf"));
    }
    juce::File (home.file (log)).deleteFile(); // so that no line of an earlier run is read as this one's
    std::vector<std::string> command { TORVAFUZZ_STANDALONE_APP };
    command.insert (command.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess> (command, environment, home.file (log));
}

/** How often a line occurs in the app's output. */
inline int countOf (const std::string& output, const std::string& line)
{
    int n = 0;
    for (auto at = output.find (line); at != std::string::npos; at = output.find (line, at + 1))
        ++n;
    return n;
}

/** Waits for the app to print a line that holds the text (at least `times` of them). */
inline bool waitForOutput (ChildProcess& app, const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds (30),
                           int times = 1)
{
    return waitFor ([&] { return countOf (app.output(), text) >= times || ! app.isRunning(); }, timeout) && countOf (app.output(), text) >= times;
}

/** Waits until the app's window is mapped and painted (the pedal's LED lit), so it takes clicks. */
inline bool waitUntilShown (VirtualScreen& screen, ChildProcess& app)
{
    return waitFor ([&] {
        if (! app.isRunning())
            return true;
        const auto shot = screen.captureWindow ("TorvaFuzz");
        return shot.isValid() && shot.width == windowWidth && shot.height > statusBarTop && shot.at (ledX, ledY) == 0xffff3b2au;
    }, std::chrono::seconds (30)) && app.isRunning();
}

/** Clicks "Muto ingresso" in the status bar once the window takes clicks. */
inline bool clickMute (VirtualScreen& screen, ChildProcess& app)
{
    return waitUntilShown (screen, app) && screen.click ("TorvaFuzz", 440, statusBarTop + 17);
}

/** A JACK server on the dummy driver, under a name of its own (JACK_DEFAULT_SERVER is set in
    this process for the test's own clients). */
class JackServer
{
public:
    JackServer (std::string serverName, std::string logFile, int period)
        : name (std::move (serverName)), log (std::move (logFile)), frames (period)
    {
        setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
        start();
    }

    bool start()
    {
        process = std::make_unique<ChildProcess> (
            std::vector<std::string> { "jackd", "--no-realtime", "-n", name, "-d", "dummy", "-r", "48000", "-p", std::to_string (frames) },
            std::vector<std::string> {}, log);
        return waitFor ([&] { return ! process->isRunning() || isAnswering(); }, std::chrono::seconds (60)) && process->isRunning();
    }

    bool stop() { return process->stop(); }
    bool isRunning() { return process->isRunning(); }
    std::string output() const { return process->output(); }
    const std::string& getName() const { return name; }

    /** True if a client can join it now. */
    static bool isAnswering()
    {
        auto* probe = jack_client_open ("torvafuzz-probe", JackNoStartServer, nullptr);
        if (probe != nullptr)
            jack_client_close (probe);
        return probe != nullptr;
    }

    /** True if the server has a port of that full name ("TorvaFuzz:in_1"). */
    static bool hasPort (const char* port)
    {
        auto* probe = jack_client_open ("torvafuzz-probe", JackNoStartServer, nullptr);
        if (probe == nullptr)
            return false;
        const bool found = jack_port_by_name (probe, port) != nullptr;
        jack_client_close (probe);
        return found;
    }

private:
    std::string name, log;
    int frames;
    std::unique_ptr<ChildProcess> process;
};
