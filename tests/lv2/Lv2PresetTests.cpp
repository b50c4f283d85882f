// The factory presets in the built LV2 bundle, through Debian's lilv: listed for the plug-in,
// each applied to a fresh instance gives its values and sounds like the VST3 at the same
// settings, and saved again gives back the preset's own state.
#include "FactoryPresets.h"
#include "Lv2Render.h"
#include "Subprocess.h"

#include <lv2/presets/presets.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace
{
const std::string bundle = TORVAFUZZ_LV2_PATH;
const std::string pluginUri = TORVAFUZZ_LV2_URI;

// Preset URIs count from 1 while table positions count from 0, so position 0 is "<plugin
// URI>:preset1".
std::string presetUri (size_t position) { return pluginUri + ":preset" + std::to_string (position + 1); }

// Returns the rdfs:label the world holds for subject, or an empty string when there is none;
// lilv_world_get hands back a node the caller must free.
std::string labelOf (LilvWorld* world, const LilvNode* subject)
{
    LilvNode* label = lilv_new_uri (world, "http://www.w3.org/2000/01/rdf-schema#label");
    LilvNode* value = lilv_world_get (world, subject, label, nullptr);
    std::string text = value != nullptr ? lilv_node_as_string (value) : "";
    lilv_node_free (value);
    lilv_node_free (label);
    return text;
}

/** The preset's state, loaded from the bundle as a host loads it. */
LilvState* loadPreset (Lv2Host::World& world, size_t position)
{
    // The preset's resource is loaded into the world first, so lilv_state_new_from_world can find
    // the state it describes.
    LilvNode* uri = lilv_new_uri (world.world, presetUri (position).c_str());
    lilv_world_load_resource (world.world, uri);
    LilvState* state = lilv_state_new_from_world (world.world, &world.urids.mapFeature, uri);
    lilv_node_free (uri);
    return state;
}

/** The text of the pedal's state property in a state, as lilv writes the state out. */
std::string stateString (Lv2Host::World& world, const LilvState* state)
{
    // The state is written out as Turtle, then the quoted literal after the StateString predicate
    // is cut out of that text.
    char* text = lilv_state_to_string (world.world, &world.urids.mapFeature, &world.urids.unmapFeature, state, "urn:torvafuzz:test", nullptr);
    const std::string turtle = text != nullptr ? text : "";
    lilv_free (text);
    const auto key = turtle.find (pluginUri + ":StateString>");
    const auto open = turtle.find ('"', key);
    const auto close = turtle.find ('"', open + 1);
    // A missing predicate or an unclosed quote gives an empty string, which the caller checks
    // against so that two empty strings cannot count as a match.
    return key == std::string::npos || close == std::string::npos ? std::string() : turtle.substr (open + 1, close - open - 1);
}

// Two channels of decaying sines at slightly different rates plus a quiet higher tone; it has no
// randomness, so every preset sees the same input.
AudioFile::Audio testSignal (int length)
{
    AudioFile::Audio audio;
    audio.sampleRate = 48000.0;
    for (int c = 0; c < 2; ++c)
    {
        std::vector<float> samples ((size_t) length);
        for (int i = 0; i < length; ++i)
            samples[(size_t) i] = 0.4f * (float) std::sin (i * (0.019 + 0.005 * c)) * (float) std::exp (-i / 9000.0)
                                + 0.05f * (float) std::sin (i * 0.31);
        audio.channels.push_back (samples);
    }
    return audio;
}

// Keys the preset table's values by parameter ID, so they can be compared with what the plug-in
// reports.
std::map<std::string, float> byId (const FactoryPresets::Preset& preset)
{
    const auto v = FactoryPresets::valuesOf (preset);
    return { { "gain", v.gain }, { "bass", v.bass }, { "treble", v.treble }, { "level", v.level }, { "diodes", v.diodes }, { "on", v.on } };
}
} // namespace

TEST (Lv2Presets, LilvListsEveryPresetOfTheTableWithItsLabel)
{
    Lv2Host::World world (bundle, pluginUri);
    ASSERT_NE (world.plugin, nullptr);
    LilvNode* presetClass = lilv_new_uri (world.world, LV2_PRESETS__Preset);
    LilvNodes* related = lilv_plugin_get_related (world.plugin, presetClass);
    std::map<std::string, std::string> listed;
    // Each related node is loaded before its label is read, since the label lives in the preset's
    // own description.
    LILV_FOREACH (nodes, i, related)
    {
        const LilvNode* preset = lilv_nodes_get (related, i);
        lilv_world_load_resource (world.world, preset);
        listed[lilv_node_as_uri (preset)] = labelOf (world.world, preset);
    }
    lilv_nodes_free (related);
    lilv_node_free (presetClass);

    std::map<std::string, std::string> expected;
    for (size_t i = 0; i < FactoryPresets::all.size(); ++i)
        expected[presetUri (i)] = FactoryPresets::all[i].name;
    // The whole maps are compared, so a missing, extra or mislabelled preset fails alike.
    EXPECT_EQ (listed, expected);
}

TEST (Lv2Presets, EachPresetGivesItsValuesSoundsLikeTheVst3AndSavesBackItsState)
{
    char pattern[] = "/tmp/torvafuzz-lv2-presets-XXXXXX";
    // mkdtemp fills in the XXXXXX of pattern in place and creates the folder; the input file is
    // written once and reused for every preset.
    const std::filesystem::path folder = mkdtemp (pattern);
    const auto input = testSignal (12000);
    ASSERT_TRUE (AudioFile::writeFloat ((folder / "in.wav").string(), input));
    // The first preset's values stand as the defaults that an unreported parameter must still
    // hold.
    const auto defaults = byId (FactoryPresets::all[0]);

    Lv2Host::World world (bundle, pluginUri);
    float worst = 0.0f;
    for (size_t position = 0; position < FactoryPresets::all.size(); ++position)
    {
        const auto& preset = FactoryPresets::all[position];
        SCOPED_TRACE (preset.name);
        LilvState* state = loadPreset (world, position);
        ASSERT_NE (state, nullptr);
        EXPECT_EQ (std::string (lilv_state_get_label (state)), preset.name);

        Lv2Host::Instance plugin (world, 48000.0, 512);
        ASSERT_TRUE (plugin.isValid());
        plugin.restoreState (state);
        const auto lv2 = Lv2Host::render (plugin, input, 512);

        // The plug-in reports each setting the state moved off its default.
        for (const auto& [id, value] : byId (preset))
        {
            const auto reported = plugin.reportedParameters().find (id);
            // A parameter the plug-in did not report is taken as unchanged, so it must equal its
            // default; a reported one must equal the preset's value.
            EXPECT_EQ (reported != plugin.reportedParameters().end() ? reported->second : defaults.at (id), value) << id;
        }

        // Saved by the host, the instance gives back the preset's state.
        LilvState* saved = plugin.saveState();
        ASSERT_NE (saved, nullptr);
        EXPECT_FALSE (stateString (world, state).empty());
        // The instance saved right after the preset was restored and rendered must produce the
        // same state text as the preset itself.
        EXPECT_EQ (stateString (world, saved), stateString (world, state));
        lilv_state_free (saved);
        lilv_state_free (state);

        // The VST3 given the same settings by the host.
        const auto vst3File = (folder / "vst3.wav").string();
        std::vector<std::string> args { TORVAFUZZ_RENDER_TOOL, (folder / "in.wav").string(), "-o", vst3File,
                                        "--format", "float32", "-q", "--block", "512" };
        // The values as a user types them: knob steps of 0.01.
        for (const auto& [id, steps] : { std::pair<const char*, int> { "gain", preset.gain }, { "bass", preset.bass },
                                         { "treble", preset.treble }, { "level", preset.level } })
        {
            char text[32];
            // Table values are integer steps of 0.01: 75 becomes "gain=0.75", 100 becomes
            // "gain=1.00" and 5 becomes "gain=0.05".
            std::snprintf (text, sizeof (text), "%s=%d.%02d", id, steps / 100, steps % 100);
            args.insert (args.end(), { "--set", text });
        }
        // The VST3 tool takes diodes and on by their labels, where the LV2 side takes 0 or 1.
        args.insert (args.end(), { "--set", preset.diodes == 1 ? "diodes=Silicio" : "diodes=Germanio", "--set", preset.on ? "on=on" : "on=off" });
        const auto run = Subprocess::run (args);
        ASSERT_EQ (run.exitCode, 0) << run.output;
        const auto vst3 = AudioFile::read (vst3File);
        ASSERT_EQ (vst3.numSamples(), input.numSamples());
        ASSERT_EQ (vst3.numChannels(), 2);
        float difference = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.numSamples(); ++i)
                difference = std::max (difference, std::abs (vst3.channels[(size_t) c][(size_t) i] - lv2.channels[(size_t) c][(size_t) i]));
        // Both renders run the same file with the same block length, and they must agree to within
        // 1e-6 on every sample of both channels.
        EXPECT_LE (difference, 1e-6f);
        worst = std::max (worst, difference);
    }
    std::filesystem::remove_all (folder);
    std::printf ("LV2 presets against the VST3 at the same settings: largest difference %.3g\n", (double) worst);
}
