// The built VST3 and LV2 in Debian's Ardour, headless: the plug-in on stereo and mono tracks,
// every factory preset through Ardour's preset API, a preset Ardour saves, automation of every
// parameter, the host's bypass, latency at two rates, and a session saved and reopened. Every
// Ardour run has a time limit, so a hang (Ardour 7.3 once froze loading a VST3 preset) fails
// with the step's name. Renders are compared with torvafuzz-render's at the same settings.

#include "ArdourHarness.h"
#include "FactoryPresets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace ArdourHarness;
namespace fs = std::filesystem;

namespace
{
// A step that takes a few seconds on a quiet machine: generous for a loaded two-core one.
constexpr int timeLimit = 180;
constexpr double takeSeconds = 2.5;
// The pedal's controls fade in over 30 ms at every preparation, and Ardour's instance has run
// (on silence) before the export starts while the renderer's starts fresh: the takes are
// compared from 0.25 s, after the fade and before the first note at 0.3 s. By then both pedals
// have fallen asleep in the silence, which clears what the fade left behind, and the takes are
// equal to the bit in practice; the margin only keeps a last-bit difference from failing.
constexpr double compareFrom = 0.25;
constexpr double renderTolerance = 1.0e-5;

Build theBuild()
{
    return { TORVAFUZZ_VST3_PATH, TORVAFUZZ_LV2_PATH, TORVAFUZZ_VST3_PRESET_DIR, TORVAFUZZ_RENDER_TOOL,
             TORVAFUZZ_ARDOUR_LUA_DIR };
}

std::string scratch (const std::string& name)
{
    const auto dir = fs::temp_directory_path() / ("torvafuzz-ardour-" + name + "-" + std::to_string (::getpid()));
    fs::remove_all (dir);
    fs::create_directories (dir);
    return dir.string();
}

std::string describe (const Run& run)
{
    std::ostringstream s;
    s << (run.timedOut ? "timed out" : "exit " + std::to_string (run.exitCode)) << "; answers:";
    for (const auto& a : run.answers)
        s << "\n  " << a;
    const auto tail = run.output.size() > 3000 ? run.output.substr (run.output.size() - 3000) : run.output;
    return s.str() + "\n--- output (end) ---\n" + tail;
}

std::string knob (int steps)
{
    std::ostringstream s;
    s << FactoryPresets::knobValue (steps);
    return s.str();
}

// The renderer's --set for a factory preset's values.
std::vector<std::string> settingsOf (const FactoryPresets::Preset& p)
{
    return { "gain=" + knob (p.gain), "bass=" + knob (p.bass), "treble=" + knob (p.treble), "level=" + knob (p.level),
             std::string ("diodes=") + (p.diodes == 0 ? "Germanio" : "Silicio"), std::string ("on=") + (p.on ? "on" : "off") };
}

/** A session in a scratch folder with the pedal on its tracks and the plucked strings on each. */
struct Fixture
{
    Fixture (const std::string& name, const std::string& pluginFormat, double sessionRate, const std::string& tracks,
             const std::string& createPreset = {})
        : folder (scratch (name)), home (theBuild(), folder + "/home"), sessionDir (folder + "/torvafuzz"),
          rate (sessionRate), format (pluginFormat)
    {
        created = home.lua ("create.lua", sessionDir,
                            { "TF_RATE=" + std::to_string ((int) rate), "TF_FORMAT=" + format, "TF_TRACKS=" + tracks,
                              "TF_CREATE_PRESET=" + createPreset },
                            timeLimit);
        std::istringstream layout (tracks);
        for (std::string entry; std::getline (layout, entry, ',');)
        {
            const auto track = entry.substr (0, entry.find (':'));
            const int channels = std::stoi (entry.substr (entry.find (':') + 1));
            input[track] = pluckedStrings (rate, channels, takeSeconds);
            inputFile[track] = folder + "/" + track + "-in.wav";
            AudioFile::writeFloat (inputFile[track], input[track]);
            if (created.has ("CREATED " + sessionDir))
                placed = placeRegion (sessionDir, "torvafuzz", track, input[track]) && placed;
        }
    }

    ~Fixture()
    {
        if (std::getenv ("TORVAFUZZ_KEEP_ARDOUR_SESSIONS") == nullptr)
            fs::remove_all (folder);
    }

    bool ready() const { return created.has ("CREATED " + sessionDir) && placed; }
    int length() const { return (int) std::lround (takeSeconds * rate); }
    std::string bundle() const { return format == "LV2" ? TORVAFUZZ_LV2_PATH : TORVAFUZZ_VST3_PATH; }

    Run lua (const std::string& script, std::vector<std::string> settings)
    {
        settings.push_back ("TF_RATE=" + std::to_string ((int) rate));
        settings.push_back ("TF_FORMAT=" + format);
        settings.push_back ("TF_LENGTH=" + std::to_string (length()));
        return home.lua (script, sessionDir, settings, timeLimit);
    }

    /** The session (or a snapshot) as ardour7-export renders it. */
    AudioFile::Audio exported (const std::string& snapshot, const std::string& name)
    {
        auto take = home.exportSession (sessionDir, snapshot, folder + "/" + name + ".wav", 90);
        if (take.numChannels() == 0)
            ADD_FAILURE() << "ardour7-export failed:\n" << home.exportOutput;
        return take;
    }

    AudioFile::Audio rendered (const std::string& track, const std::vector<std::string>& settings, const std::string& name)
    {
        return render (theBuild(), bundle(), inputFile[track], folder + "/" + name + ".wav", settings);
    }

    std::string folder;
    Home home;
    std::string sessionDir;
    double rate;
    std::string format;
    Run created;
    bool placed = true;
    std::map<std::string, AudioFile::Audio> input;
    std::map<std::string, std::string> inputFile;
};

int from (const Fixture& f) { return (int) std::lround (compareFrom * f.rate); }

class ArdourFormats : public ::testing::TestWithParam<const char*>
{
};
} // namespace

TEST_P (ArdourFormats, ThePedalLoadsOnAStereoAndAMonoTrack)
{
    Fixture f ("load", GetParam(), 48000.0, "Stereo:2,Mono:1");
    ASSERT_TRUE (f.ready()) << describe (f.created) << "\nscanner: " << f.home.scannerOutput;
    const auto tracks = f.created.answersFor ("TRACK");
    ASSERT_EQ (tracks.size(), 2u) << describe (f.created);
    EXPECT_EQ (tracks[0], "Stereo 2 TorvaFuzz Lorenzo Brambati");
    EXPECT_EQ (tracks[1], "Mono 1 TorvaFuzz Lorenzo Brambati");
    // Stereo in and out on a stereo track. On a mono track Ardour 7.3 keeps the pedal's stereo
    // configuration (neither form offers mono in with stereo out) and the track goes on in stereo.
    const auto io = f.created.answersFor ("IO");
    ASSERT_EQ (io.size(), 2u);
    EXPECT_EQ (io[0], "Stereo 2 2 " + std::to_string (6));
    EXPECT_EQ (io[1].substr (0, 9), "Mono 1 2 ");
    // The VST3's six parameters are Ardour's controls; the LV2's travel as patch messages, which
    // Ardour 7.3 keeps as properties of the plug-in rather than automatable controls.
    if (std::string (GetParam()) == "VST3")
        for (const char* name : { "Gain", "Bass", "Treble", "Level", "Diodi", "On" })
        {
            bool listed = false;
            for (const auto& p : f.created.answersFor ("PARAM"))
                listed = listed || p.find (std::string (" ") + name + " ") != std::string::npos;
            EXPECT_TRUE (listed) << name << "\n" << describe (f.created);
        }
}

TEST_P (ArdourFormats, EveryFactoryPresetThroughArdoursPresetApiRendersAsTheRenderer)
{
    Fixture f ("presets", GetParam(), 48000.0, "Stereo:2");
    ASSERT_TRUE (f.ready()) << describe (f.created);
    std::string labels;
    for (const auto& p : FactoryPresets::all)
        labels += std::string (labels.empty() ? "" : ",") + p.name;
    const auto run = f.lua ("presets.lua", { "TF_TRACK=Stereo", "TF_PRESETS=" + labels });
    ASSERT_TRUE (run.has ("DONE")) << describe (run);

    for (size_t i = 0; i < FactoryPresets::all.size(); ++i)
    {
        const auto& preset = FactoryPresets::all[i];
        SCOPED_TRACE (preset.name);
        const auto take = f.exported ("preset-" + std::to_string (i + 1), "preset-take" + std::to_string (i));
        const auto expected = f.rendered ("Stereo", settingsOf (preset), "preset" + std::to_string (i));
        ASSERT_EQ (take.numChannels(), 2);
        ASSERT_GE (take.numSamples(), f.length());
        EXPECT_LT (largestDifference (take, expected, from (f), f.length()), renderTolerance);
    }
}

INSTANTIATE_TEST_SUITE_P (Ardour, ArdourFormats, ::testing::Values ("VST3", "LV2"));

TEST (Ardour, AFactoryPresetGivenAsThePluginIsCreatedLoads)
{
    Fixture f ("create-preset", "VST3", 48000.0, "Stereo:2", "Assolo");
    ASSERT_TRUE (f.ready()) << describe (f.created);
    const auto run = f.lua ("settings.lua", { "TF_TRACK=Stereo" });
    ASSERT_TRUE (run.has ("DONE")) << describe (run);
    EXPECT_TRUE (run.has ("VALUE Gain 0.85")) << describe (run);
    EXPECT_TRUE (run.has ("VALUE Diodi 1.00")) << describe (run);
}

TEST (Ardour, APresetArdourSavesLoadsBackWithItsValues)
{
    Fixture f ("user-preset", "VST3", 48000.0, "Stereo:2");
    ASSERT_TRUE (f.ready()) << describe (f.created);
    const auto run = f.lua ("settings.lua", { "TF_TRACK=Stereo", "TF_SET=Gain=0.33,Treble=0.9,Diodi=1,Level=0.4",
                                              "TF_SAVE_PRESET=Il mio suono", "TF_RESET=1", "TF_LOAD_PRESET=Il mio suono" });
    ASSERT_TRUE (run.has ("LOADED Il mio suono")) << describe (run);
    EXPECT_TRUE (fs::exists (f.home.userPresetFolder() + "/Il mio suono.vstpreset")) << describe (run);
    for (const char* value : { "VALUE Gain 0.33", "VALUE Treble 0.90", "VALUE Diodi 1.00", "VALUE Level 0.40", "VALUE Bass 0.50" })
        EXPECT_TRUE (run.has (value)) << value << "\n" << describe (run);
}

TEST (Ardour, TheHostBypassPlaysTheTakeUnchangedAndInTime)
{
    Fixture f ("bypass", "VST3", 48000.0, "Stereo:2");
    ASSERT_TRUE (f.ready()) << describe (f.created);
    const auto run = f.lua ("settings.lua", { "TF_TRACK=Stereo", "TF_BYPASS=1", "TF_SAVE=1" });
    ASSERT_TRUE (run.has ("BYPASSED true")) << describe (run);
    const auto take = f.exported ("torvafuzz", "bypassed");
    EXPECT_EQ (largestDifference (take, f.input["Stereo"], 0, f.length()), 0.0);
}

class ArdourRates : public ::testing::TestWithParam<double>
{
};

TEST_P (ArdourRates, AnExportLinesUpWithTheRendererSampleForSample)
{
    Fixture f ("latency", "VST3", GetParam(), "Stereo:2");
    ASSERT_TRUE (f.ready()) << describe (f.created);
    const auto take = f.exported ("torvafuzz", "defaults-take");
    const auto expected = f.rendered ("Stereo", {}, "defaults");
    ASSERT_GE (take.numSamples(), f.length());
    EXPECT_EQ (bestLag (expected, take, 64), 0);
    EXPECT_LT (largestDifference (take, expected, from (f), f.length()), renderTolerance);
}

INSTANTIATE_TEST_SUITE_P (Ardour, ArdourRates, ::testing::Values (44100.0, 96000.0));

TEST (Ardour, ASessionSavedClosedAndReopenedBringsBackTheValuesAndTheSound)
{
    for (const char* format : { "VST3", "LV2" })
    {
        SCOPED_TRACE (format);
        Fixture f (std::string ("reopen-") + format, format, 48000.0, "Stereo:2");
        ASSERT_TRUE (f.ready()) << describe (f.created);
        // A preset loaded, the session saved and closed; then opened again by a second Ardour
        // process, which reads the values back, and rendered by a third, ardour7-export.
        const auto before = f.lua ("settings.lua", { "TF_TRACK=Stereo", "TF_LOAD_PRESET=Muro di silicio", "TF_SAVE=1" });
        ASSERT_TRUE (before.has ("SAVED_SESSION")) << describe (before);
        const auto after = f.lua ("settings.lua", { "TF_TRACK=Stereo" });
        ASSERT_TRUE (after.has ("DONE")) << describe (after);
        EXPECT_EQ (before.answersFor ("VALUE"), after.answersFor ("VALUE"));
        const auto take = f.exported ("torvafuzz", "reopened");
        const auto expected = f.rendered ("Stereo", settingsOf (FactoryPresets::all[7]), "wall");
        EXPECT_LT (largestDifference (take, expected, from (f), f.length()), renderTolerance);
    }
}

TEST (Ardour, EveryParameterAutomatedAcrossTheRegionChangesTheSoundOnlyFromItsPoint)
{
    // Each lane steps at its own time; the footswitch goes off last, mid-region.
    struct Lane
    {
        const char* name;
        const char* from;
        const char* to;
        double at;
    };
    const Lane lanes[] = { { "Gain", "0.5", "0.9", 0.9 },  { "Bass", "0.5", "0.8", 1.1 }, { "Treble", "0.5", "0.2", 1.3 },
                           { "Level", "0.7", "0.5", 1.5 }, { "Diodi", "0", "1", 1.7 },    { "On", "1", "0", 2.0 } };
    Fixture f ("automation", "VST3", 48000.0, "Stereo:2");
    ASSERT_TRUE (f.ready()) << describe (f.created);
    std::string steps;
    for (const auto& lane : lanes)
        steps += std::string (steps.empty() ? "" : ",") + lane.name + "=" + lane.from + ":" + lane.to + "@" + std::to_string (lane.at);
    const auto run = f.lua ("automation.lua", { "TF_TRACK=Stereo", "TF_AUTOMATE=" + steps });
    ASSERT_TRUE (run.has ("DONE")) << describe (run);
    const auto take = f.exported ("torvafuzz", "automated");
    ASSERT_GE (take.numSamples(), f.length());
    EXPECT_TRUE (allFinite (take));

    // Up to the first step the take is the renderer's at the starting values, in time. Ardour
    // hands a step to the plug-in at its own process-cycle granularity: here up to about one
    // engine period (1024 samples) ahead of the point, so the comparison stops two periods short.
    const auto unchanged = f.rendered ("Stereo", {}, "defaults");
    const int firstStep = (int) std::lround (lanes[0].at * f.rate);
    EXPECT_LT (largestDifference (take, unchanged, from (f), firstStep - 2048), renderTolerance);
    // From it on, the sound moves away; once the footswitch is off and its 30 ms crossfade has
    // passed, the take is the dry signal through the oversampler, as the renderer's with it off.
    EXPECT_GT (largestDifference (take, unchanged, firstStep, firstStep + (int) f.rate / 10), 1.0e-3);
    const auto off = f.rendered ("Stereo", { "on=off" }, "off");
    const int offFrom = (int) std::lround ((lanes[5].at + 0.1) * f.rate);
    EXPECT_LT (largestDifference (take, off, offFrom, f.length()), renderTolerance);
}
