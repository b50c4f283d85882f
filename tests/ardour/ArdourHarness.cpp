#include "ArdourHarness.h"

#include "../lv2/Subprocess.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace ArdourHarness
{
namespace
{
// Ardour 7's timeline counts superclock ticks: 282240000 a second.
constexpr long long superclockRate = 282240000;

std::string readText (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool writeText (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool (out);
}

// Inserts text just before the first occurrence of a marker; false if the marker is missing.
bool insertBefore (std::string& text, const std::string& marker, const std::string& insert)
{
    const auto at = text.find (marker);
    if (at == std::string::npos)
        return false;
    text.insert (at, insert);
    return true;
}

std::string regionXml (const std::string& name, long long id, const std::vector<long long>& sources, long long length,
                       bool wholeFile)
{
    std::string xml = "<Region name=\"" + name + "\" muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" automatic=\"0\""
                      " whole-file=\"" + std::string (wholeFile ? "1" : "0") + "\" import=\"1\" external=\"0\" sync-marked=\"0\""
                      " left-of-split=\"0\" right-of-split=\"0\" hidden=\"0\" position-locked=\"0\" valid-transients=\"0\""
                      " start=\"a0\" length=\"a" + std::to_string (length) + "@a0\" sync-position=\"a0\""
                      " ancestral-start=\"a0\" ancestral-length=\"a0@a0\" stretch=\"1\" shift=\"1\" layering-index=\"0\""
                      " tags=\"\" contents=\"0\" envelope-active=\"0\" default-fade-in=\"0\" default-fade-out=\"0\""
                      " fade-in-active=\"0\" fade-out-active=\"0\" scale-amplitude=\"1\" id=\"" + std::to_string (id) + "\""
                      " type=\"audio\" first-edit=\"nothing\"";
    for (size_t c = 0; c < sources.size(); ++c)
        xml += " source-" + std::to_string (c) + "=\"" + std::to_string (sources[c]) + "\" master-source-"
               + std::to_string (c) + "=\"" + std::to_string (sources[c]) + "\"";
    return xml + " channels=\"" + std::to_string (sources.size()) + "\"/>\n";
}
// Runs a program under a time limit; when the limit passes, the stacks of all its threads are
// added to the output (gdb, batch mode) before it is killed, so that a hang says where it hangs.
Subprocess::Result runWatched (const std::vector<std::string>& args, const std::vector<std::string>& environment,
                               int timeLimitSeconds)
{
    std::string command;
    for (const auto& a : args)
        command += Subprocess::quoted (a) + " ";
    const auto watchdog = command + "& pid=$!; waited=0; while kill -0 $pid 2>/dev/null; do "
                          "if [ $waited -ge " + std::to_string (timeLimitSeconds) + " ]; then "
                          "echo \"--- no answer after " + std::to_string (timeLimitSeconds) + " s: the threads' stacks ---\"; "
                          "gdb -p $pid -batch -ex 'thread apply all bt 25' 2>&1 | grep -v '^\\[New LWP' | tail -n 250; "
                          "kill -9 $pid; exit 124; fi; sleep 1; waited=$((waited + 1)); done; wait $pid";
    return Subprocess::run ({ "sh", "-c", watchdog }, environment);
}
} // namespace

std::vector<std::string> Run::answersFor (const std::string& word) const
{
    std::vector<std::string> found;
    for (const auto& a : answers)
        if (a.rfind (word + " ", 0) == 0)
            found.push_back (a.substr (word.size() + 1));
    return found;
}

bool Run::has (const std::string& line) const
{
    return std::find (answers.begin(), answers.end(), line) != answers.end();
}

Home::Home (const Build& b, const std::string& root) : build (b), rootDir (root)
{
    fs::remove_all (rootDir);
    const auto vst3 = rootDir + "/.vst3";
    fs::create_directories (vst3);
    fs::create_directories (rootDir + "/.lv2");
    fs::create_directories (userPresetFolder());
    fs::copy (build.vst3Bundle, vst3 + "/TorvaFuzz.vst3", fs::copy_options::recursive);
    fs::copy (build.lv2Bundle, rootDir + "/.lv2/TorvaFuzz.lv2", fs::copy_options::recursive);
    for (const auto& preset : fs::directory_iterator (build.vst3Presets))
        fs::copy (preset.path(), userPresetFolder() + "/" + preset.path().filename().string());

    // Headless Ardour takes VST3 plug-ins from its scan cache only, and trusts an entry only
    // while the module is clearly older than the cache file (a copy made in the same second as
    // the scan is not taken): the copy is dated an hour back before the scan.
    const auto anHourAgo = fs::file_time_type::clock::now() - std::chrono::hours (1);
    for (const auto& entry : fs::recursive_directory_iterator (vst3 + "/TorvaFuzz.vst3"))
        fs::last_write_time (entry.path(), anHourAgo);
    fs::last_write_time (vst3 + "/TorvaFuzz.vst3", anHourAgo);
    auto env = environment();
    env.push_back ("LD_LIBRARY_PATH=/usr/lib/ardour7");
    const auto scan = Subprocess::run ({ "timeout", "--kill-after=10", "120", "/usr/lib/ardour7/ardour-vst3-scanner", "-f",
                                         vst3 + "/TorvaFuzz.vst3" },
                                       env);
    scannerOutput = scan.output;
}

std::string Home::userPresetFolder() const
{
    return rootDir + "/.vst3/presets/Lorenzo Brambati/TorvaFuzz";
}

std::vector<std::string> Home::environment() const
{
    // Only the private copies: an installed pedal (/usr/lib/lv2, /usr/lib/vst3) is not seen.
    return { "HOME=" + rootDir, "XDG_CONFIG_HOME=" + rootDir + "/.config", "XDG_CACHE_HOME=" + rootDir + "/.cache",
             "XDG_DATA_HOME=" + rootDir + "/.local/share", "LV2_PATH=" + rootDir + "/.lv2" };
}

AudioFile::Audio Home::exportSession (const std::string& sessionDir, const std::string& snapshot, const std::string& file,
                                      int timeLimitSeconds)
{
    fs::create_directories (fs::path (file).parent_path());
    const std::vector<std::string> command { "ardour7-export", "-b", "float", "-o", file, sessionDir, snapshot };
    // Ardour 7.3's export now and then corrupts its own heap as it starts ("free(): invalid next
    // size", "munmap_chunk(): invalid pointer", or a hang), with the VST3 and the LV2 alike and
    // in sessions without the pedal too: seen in about one run of twenty on a loaded machine.
    // An export that dies or never ends gets two more goes; every run's output is kept.
    exportOutput.clear();
    Subprocess::Result result;
    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        result = runWatched (command, environment(), timeLimitSeconds);
        exportOutput += "--- run " + std::to_string (attempt) + ", exit " + std::to_string (result.exitCode) + " ---\n" + result.output;
        if (result.exitCode == 0)
            break;
    }
    if (result.exitCode != 0)
        return {};
    return AudioFile::read (file);
}

Run Home::lua (const std::string& script, const std::string& sessionDir, const std::vector<std::string>& settings,
                int timeLimitSeconds) const
{
    auto env = environment();
    env.push_back ("TF_LUA_DIR=" + build.luaDir);
    env.push_back ("TF_SESSION_DIR=" + sessionDir);
    env.insert (env.end(), settings.begin(), settings.end());
    const auto result = runWatched ({ "ardour7-lua", build.luaDir + "/" + script }, env, timeLimitSeconds);
    Run run;
    run.exitCode = result.exitCode;
    run.timedOut = result.exitCode == 124;
    run.output = result.output;
    std::istringstream lines (result.output);
    for (std::string line; std::getline (lines, line);)
        if (line.rfind ("TF ", 0) == 0)
            run.answers.push_back (line.substr (3));
    return run;
}

bool placeRegion (const std::string& sessionDir, const std::string& sessionName, const std::string& trackName,
                  const AudioFile::Audio& audio)
{
    const auto sessionFile = sessionDir + "/" + sessionName + ".ardour";
    auto xml = readText (sessionFile);
    const auto audioFolder = sessionDir + "/interchange/" + sessionName + "/audiofiles";
    fs::create_directories (audioFolder);

    // Ardour keeps one mono file a channel; the IDs lie far above any the session has used.
    static long long nextId = 9000000;
    std::vector<long long> sources;
    std::string sourceXml;
    for (int c = 0; c < audio.numChannels(); ++c)
    {
        const auto file = trackName + "-" + std::to_string (c) + ".wav";
        AudioFile::Audio channel;
        channel.sampleRate = audio.sampleRate;
        channel.channels.push_back (audio.channels[(size_t) c]);
        if (! AudioFile::writeFloat (audioFolder + "/" + file, channel))
            return false;
        sources.push_back (++nextId);
        sourceXml += "<Source name=\"" + file + "\" type=\"audio\" flags=\"\" id=\"" + std::to_string (sources.back())
                     + "\" captured-for=\"\" channel=\"0\" origin=\"\" gain=\"1\"/>\n";
    }
    const auto length = (long long) audio.numSamples() * superclockRate / (long long) audio.sampleRate;
    if (xml.find ("<Sources/>") != std::string::npos)
        xml.replace (xml.find ("<Sources/>"), 10, "<Sources>\n</Sources>");
    if (xml.find ("<Regions/>") != std::string::npos)
        xml.replace (xml.find ("<Regions/>"), 10, "<Regions>\n</Regions>");
    if (! insertBefore (xml, "</Sources>", sourceXml)
        || ! insertBefore (xml, "</Regions>", regionXml (trackName, ++nextId, sources, length, true)))
        return false;
    if (xml.find ("IsSessionRange") == std::string::npos)
    {
        if (xml.find ("<Locations/>") != std::string::npos)
            xml.replace (xml.find ("<Locations/>"), 12, "<Locations>\n</Locations>");
        if (! insertBefore (xml, "</Locations>", "<Location id=\"" + std::to_string (++nextId) + "\" name=\"session\" start=\"a0\" end=\"a"
                                                        + std::to_string (length) + "\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/>\n"))
            return false;
    }

    // The track's playlist is the one named after it; an empty one is written self-closed.
    auto at = xml.find ("<Playlist ", xml.find ("<Playlists>"));
    while (at != std::string::npos
           && xml.substr (at, xml.find ('>', at) - at).find (" name=\"" + trackName + "\"") == std::string::npos)
        at = xml.find ("<Playlist ", at + 1);
    if (at == std::string::npos)
        return false;
    const auto tagEnd = xml.find ('>', at);
    const auto region = regionXml (trackName + ".1", ++nextId, sources, length, false);
    if (xml[tagEnd - 1] == '/')
        xml.replace (tagEnd - 1, 2, ">\n" + region + "</Playlist>");
    else
        xml.insert (tagEnd + 1, "\n" + region);
    return writeText (sessionFile, xml);
}

AudioFile::Audio render (const Build& build, const std::string& bundle, const std::string& input,
                         const std::string& output, const std::vector<std::string>& settings)
{
    return TakeTools::render (build.renderTool, bundle, input, output, settings);
}
} // namespace ArdourHarness
