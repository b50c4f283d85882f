// The built pedal in Debian's Audacity (3.2.4), under Xvfb, driven through its scripting pipe:
// the effect is registered as valid, and a take through it, applied as Audacity applies an
// effect to a selection and exported, is the renderer's at the same rate, sample for sample.
// Debian's Audacity hosts LV2 (not VST3); a format it offers is one line in formats().
// Every command has a time limit, so a hang fails with the command's name and Audacity's stacks.

#include "AudacityHarness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <ostream>
#include <unistd.h>

using namespace AudacityHarness;
namespace fs = std::filesystem;

namespace
{
// Audacity's start (a scan of every plug-in on the machine on the first run) and each command
// take seconds on a quiet machine: generous for a loaded two-core one.
constexpr int startLimit = 180;
constexpr int commandLimit = 120;
constexpr double takeSeconds = 2.0;
constexpr double renderTolerance = 1.0e-5;

/** A format the host offers, and the scripting command Audacity makes of the pedal in it. */
struct HostedFormat
{
    Format format;
    const char* command;
};

void PrintTo (const HostedFormat& hosted, std::ostream* out)
{
    *out << hosted.format.name;
}

std::vector<HostedFormat> formats()
{
    return { { { "LV2", TORVAFUZZ_LV2_PATH, ".lv2", "LV2_PATH" }, "Torvafuzz" } };
}

std::string scratch (const std::string& name)
{
    const auto dir = fs::temp_directory_path() / ("torvafuzz-audacity-" + name + "-" + std::to_string (::getpid()));
    fs::remove_all (dir);
    fs::create_directories (dir);
    return dir.string();
}

struct Scratch
{
    explicit Scratch (const std::string& name) : folder (scratch (name)) {}
    ~Scratch()
    {
        if (std::getenv ("TORVAFUZZ_KEEP_AUDACITY_HOMES") == nullptr)
            fs::remove_all (folder);
    }
    std::string folder;
};

std::string describe (const Reply& reply, const Audacity& audacity)
{
    return std::string (reply.answered ? "answered" : "no answer") + ":\n" + reply.text + "\n" + audacity.report();
}

class AudacityFormats : public ::testing::TestWithParam<HostedFormat>
{
};

std::string formatName (const ::testing::TestParamInfo<HostedFormat>& info)
{
    return info.param.format.name;
}
} // namespace

TEST_P (AudacityFormats, ThePedalIsAValidEffectThatScriptsCanApply)
{
    // Audacity instantiates each new plug-in once as it registers it: a refused instantiation
    // (Audacity 3.2.4 gives its block lengths as 8-byte atom:Int options) made it "not valid".
    Scratch scratch ("registry");
    Audacity audacity (scratch.folder + "/home", { GetParam().format }, startLimit);
    ASSERT_TRUE (audacity.ready()) << audacity.report();
    const auto entry = audacity.registryEntry ("TorvaFuzz");
    EXPECT_NE (entry.find ("\nValid=1"), std::string::npos) << entry;
    EXPECT_NE (entry.find ("\nEnabled=1"), std::string::npos) << entry;
    EXPECT_NE (entry.find ("\nEffectFamily=" + GetParam().format.name), std::string::npos) << entry;
    const auto commands = audacity.command ("GetInfo: Type=Commands Format=Brief", commandLimit);
    ASSERT_TRUE (commands.ok) << describe (commands, audacity);
    EXPECT_NE (commands.text.find (std::string ("\"") + GetParam().command + "\""), std::string::npos) << commands.text;
}

TEST_P (AudacityFormats, ATakeThroughThePedalIsTheRenderersSampleForSample)
{
    // Audacity 3.2.4 does not take the pedal's reported latency off the processed audio: the
    // take is compared with the renderer's without latency compensation, from the first sample.
    struct Take
    {
        double rate;
        int channels;
    };
    const Take takes[] = { { 44100.0, 1 }, { 48000.0, 2 }, { 96000.0, 2 } };
    Scratch scratch ("takes");
    Audacity audacity (scratch.folder + "/home", { GetParam().format }, startLimit);
    ASSERT_TRUE (audacity.ready()) << audacity.report();

    for (const auto& t : takes)
    {
        const auto name = std::to_string ((int) t.rate) + "-" + std::to_string (t.channels);
        SCOPED_TRACE (name);
        const auto input = scratch.folder + "/in-" + name + ".wav";
        const auto output = scratch.folder + "/audacity-" + name + ".wav";
        ASSERT_TRUE (AudioFile::writeFloat (input, TakeTools::pluckedStrings (t.rate, t.channels, takeSeconds)));
        // The project's rate is the take's, so that the export resamples nothing.
        for (const auto& line : { "SetProject: Rate=" + std::to_string ((int) t.rate), "Import2: Filename=\"" + input + "\"",
                                  std::string ("SelectAll:"), std::string (GetParam().command) + ":",
                                  "Export2: Filename=\"" + output + "\" NumChannels=" + std::to_string (t.channels),
                                  std::string ("RemoveTracks:") })
        {
            const auto reply = audacity.command (line, commandLimit);
            ASSERT_TRUE (reply.ok) << line << "\n" << describe (reply, audacity);
        }
        const auto take = AudioFile::read (output);
        const auto expected = TakeTools::render (TORVAFUZZ_RENDER_TOOL, GetParam().format.bundle, input,
                                                 scratch.folder + "/render-" + name + ".wav", {},
                                                 { "--no-latency-compensation" });
        ASSERT_EQ (take.numChannels(), t.channels);
        EXPECT_EQ (take.sampleRate, t.rate);
        const int length = (int) std::lround (takeSeconds * t.rate);
        ASSERT_EQ (take.numSamples(), length);
        EXPECT_TRUE (TakeTools::allFinite (take));
        EXPECT_LT (TakeTools::largestDifference (take, expected, 0, length), renderTolerance);
    }
}

INSTANTIATE_TEST_SUITE_P (Audacity, AudacityFormats, ::testing::ValuesIn (formats()), formatName);
