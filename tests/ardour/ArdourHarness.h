#pragma once

// Debian's Ardour, headless: a private home that holds the built bundles where Ardour looks for
// them, sessions made and changed by ardour7-lua scripts (the session tool on Ardour's dummy
// backend), each run under a time limit so that a hang fails with a name, and the test audio
// placed on a track as a region.

#include "../daw/TakeTools.h"

#include <string>
#include <vector>

namespace ArdourHarness
{
/** Where the built pedal and the tools are; set once from the build's definitions. */
struct Build
{
    std::string vst3Bundle, lv2Bundle, vst3Presets, renderTool, luaDir;
};

/** One run of a script: whether it ended in time, and its "TF ..." answer lines. */
struct Run
{
    bool timedOut = false;
    int exitCode = -1;
    std::vector<std::string> answers; // the lines after "TF "
    std::string output;               // everything, for failure messages

    /** The answers that start with a word, without it. */
    std::vector<std::string> answersFor (const std::string& word) const;
    bool has (const std::string& line) const;
};

/** A private HOME (and XDG folders) with ~/.vst3/TorvaFuzz.vst3, its presets and ~/.lv2/TorvaFuzz.lv2,
    and Ardour's VST3 cache filled by its scanner. */
class Home
{
public:
    Home (const Build& build, const std::string& root);

    const std::string& root() const { return rootDir; }
    std::string userPresetFolder() const;

    /** Runs tests/ardour/lua/<script> with the session settings and extra VAR=value settings. */
    Run lua (const std::string& script, const std::string& sessionDir, const std::vector<std::string>& settings,
             int timeLimitSeconds) const;

    /** Renders the session's range (or a snapshot of it) from the master bus with ardour7-export, as
        32-bit float WAV; no channels if it fails (the reason in exportOutput). */
    AudioFile::Audio exportSession (const std::string& sessionDir, const std::string& snapshot, const std::string& file,
                                    int timeLimitSeconds);

    std::string scannerOutput, exportOutput;

private:
    std::vector<std::string> environment() const;

    Build build;
    std::string rootDir;
};

/** Puts the audio on the named track of a saved, closed session as one region at the start,
    without fades, the way an imported file lies there, and makes the session's range the
    region's (if the session had none). */
bool placeRegion (const std::string& sessionDir, const std::string& sessionName, const std::string& trackName,
                  const AudioFile::Audio& audio);

/** Renders a file through a bundle with torvafuzz-render, with --set ID=VALUE settings. */
AudioFile::Audio render (const Build& build, const std::string& bundle, const std::string& input,
                         const std::string& output, const std::vector<std::string>& settings);

using TakeTools::allFinite;
using TakeTools::bestLag;
using TakeTools::largestDifference;
using TakeTools::pluckedStrings;
} // namespace ArdourHarness
