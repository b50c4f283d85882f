// The built TorvaFuzz.lv2 through hosts that are not JUCE: Debian's lv2ls and lv2info, and the
// lilv host of Lv2Host.h (the same code as the torvafuzz-lv2-host program).
#include "Lv2Render.h"
#include "Subprocess.h"

#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>

namespace
{
const std::string bundle = TORVAFUZZ_LV2_PATH;
const std::string pluginUri = TORVAFUZZ_LV2_URI;
// Points lv2ls and lv2info at the folder that holds the built bundle, so they find this plug-in
// there.
const std::string lv2Path = "LV2_PATH=" + std::filesystem::path (bundle).parent_path().string();

// Seeded with 7, so the noise and therefore the whole signal are the same on every run; each
// channel gets a different sine rate.
AudioFile::Audio testSignal (int channels, int length, double rate = 48000.0)
{
    AudioFile::Audio audio;
    audio.sampleRate = rate;
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.1f, 0.1f);
    for (int c = 0; c < channels; ++c)
    {
        std::vector<float> samples ((size_t) length);
        for (int i = 0; i < length; ++i)
            samples[(size_t) i] = 0.5f * (float) std::sin (i * (0.021 + 0.007 * c)) * (float) std::exp (-i / 30000.0) + noise (random);
        audio.channels.push_back (samples);
    }
    return audio;
}

// Walks a's channels and samples and indexes b with them, so b must have at least as many of each;
// the callers assert the sizes first.
float maxDifference (const AudioFile::Audio& a, const AudioFile::Audio& b)
{
    float worst = 0.0f;
    for (int c = 0; c < a.numChannels(); ++c)
        for (int i = 0; i < a.numSamples(); ++i)
            worst = std::max (worst, std::abs (a.channels[(size_t) c][(size_t) i] - b.channels[(size_t) c][(size_t) i]));
    return worst;
}

bool allFinite (const std::vector<float>& v)
{
    return std::all_of (v.begin(), v.end(), [] (float x) { return std::isfinite (x); });
}

// Creates a uniquely named folder under /tmp when constructed and deletes it, with everything in
// it, when destroyed.
class TemporaryFolder
{
public:
    TemporaryFolder()
    {
        char pattern[] = "/tmp/torvafuzz-lv2-XXXXXX";
        path = mkdtemp (pattern);
    }
    ~TemporaryFolder() { std::filesystem::remove_all (path); }
    // Builds a path inside the folder; the file itself is created only when something writes to
    // it.
    std::string file (const std::string& name) const { return (std::filesystem::path (path) / name).string(); }

private:
    std::string path;
};

/** Renders through a fresh lilv instance with parameters sent as patch:Set messages. */
AudioFile::Audio renderFresh (const AudioFile::Audio& input, int block, const std::vector<std::pair<std::string, float>>& settings)
{
    Lv2Host::World world (bundle, pluginUri);
    Lv2Host::Instance plugin (world, input.sampleRate, block);
    for (const auto& [id, value] : settings)
        plugin.setParameter (id, value);
    return Lv2Host::render (plugin, input, block);
}
} // namespace

using Lv2Host::objects;

TEST (Lv2Bundle, Lv2lsAndLv2infoListThePluginAndItsPorts)
{
    const auto listed = Subprocess::run ({ "lv2ls" }, { lv2Path });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    // Appending the newline makes the match a whole line, so a longer URI that merely begins with
    // this one does not count.
    EXPECT_NE (listed.output.find (pluginUri + "\n"), std::string::npos) << listed.output;

    const auto info = Subprocess::run ({ "lv2info", pluginUri }, { lv2Path });
    ASSERT_EQ (info.exitCode, 0) << info.output;
    // The lv2info lines are matched as substrings that include its column padding, so a change in
    // that padding also fails.
    for (const char* expected : { "Name:              TorvaFuzz", "Class:             Plugin", "Author:            Lorenzo Brambati",
                                  "Has latency:       yes, reported by port 6", "http://lv2plug.in/ns/ext/buf-size#boundedBlockLength",
                                  "Symbol:      audio_in_1", "Symbol:      audio_in_2", "Symbol:      audio_out_1",
                                  "Symbol:      audio_out_2", "Symbol:      in", "Symbol:      out", "Symbol:      latency",
                                  "Symbol:      freeWheeling", "Symbol:      enabled" })
        EXPECT_NE (info.output.find (expected), std::string::npos) << expected << "\n" << info.output;
}

TEST (Lv2Bundle, TheSixSettingsArePatchParametersWithTheVst3NamesRangesAndLabels)
{
    Lv2Host::World world (bundle, pluginUri);
    ASSERT_NE (world.plugin, nullptr);
    // Loads the plug-in's own description, which holds the parameter definitions that the queries
    // below read.
    lilv_world_load_resource (world.world, lilv_plugin_get_uri (world.plugin));

    struct Expected
    {
        const char* id;
        const char* label;
        float defaultValue;
        std::vector<std::string> scalePoints;
        bool toggled;
    };
    const Expected expected[] {
        { "gain", "Gain", 0.5f, {}, false },       { "bass", "Bass", 0.5f, {}, false },
        { "treble", "Treble", 0.5f, {}, false },   { "level", "Level", 0.7f, {}, false },
        { "diodes", "Diodi", 0.0f, { "Germanio", "Silicio" }, false },
        { "on", "On", 1.0f, { "Off", "On" }, true },
    };

    LilvNodes* writable = nullptr;
    // The parameters are the objects of patch:writable on the plug-in URI; objects fills writable,
    // which is freed at the end of the test.
    const auto parameters = objects (world.world, writable, lilv_plugin_get_uri (world.plugin), LV2_PATCH__writable);
    EXPECT_EQ (parameters.size(), 6u);
    for (const auto& e : expected)
    {
        const auto uri = Lv2Host::parameterUri (pluginUri, e.id);
        const auto found = std::find_if (parameters.begin(), parameters.end(), [&] (const LilvNode* n) { return uri == lilv_node_as_uri (n); });
        ASSERT_NE (found, parameters.end()) << uri;
        // Gives the value as a float and, for a string literal, as text; with no value or with
        // several, it gives NaN and "", so the expectations below fail.
        auto single = [&] (const char* predicate) {
            LilvNodes* holder = nullptr;
            const auto values = objects (world.world, holder, *found, predicate);
            const float v = values.size() == 1 ? lilv_node_as_float (values[0]) : NAN;
            const std::string s = values.size() == 1 && lilv_node_is_string (values[0]) ? lilv_node_as_string (values[0]) : "";
            lilv_nodes_free (holder);
            return std::pair (v, s);
        };
        EXPECT_EQ (single ("http://www.w3.org/2000/01/rdf-schema#label").second, e.label);
        EXPECT_FLOAT_EQ (single (LV2_CORE__default).first, e.defaultValue) << e.id;
        EXPECT_FLOAT_EQ (single (LV2_CORE__minimum).first, 0.0f) << e.id;
        EXPECT_FLOAT_EQ (single (LV2_CORE__maximum).first, 1.0f) << e.id;

        LilvNodes* points = nullptr;
        std::vector<std::pair<float, std::string>> labelled;
        for (const auto* point : objects (world.world, points, *found, LV2_CORE__scalePoint))
        {
            LilvNodes* labels = nullptr;
            LilvNodes* values = nullptr;
            const auto l = objects (world.world, labels, point, "http://www.w3.org/2000/01/rdf-schema#label");
            const auto v = objects (world.world, values, point, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
            if (l.size() == 1 && v.size() == 1)
                labelled.emplace_back (lilv_node_as_float (v[0]), lilv_node_as_string (l[0]));
            lilv_nodes_free (labels);
            lilv_nodes_free (values);
        }
        lilv_nodes_free (points);
        // Sorting by value puts the scale points in index order, so point i must have the value i
        // and the i-th label.
        std::sort (labelled.begin(), labelled.end());
        ASSERT_EQ (labelled.size(), e.scalePoints.size()) << e.id;
        for (size_t i = 0; i < labelled.size(); ++i)
        {
            EXPECT_FLOAT_EQ (labelled[i].first, (float) i) << e.id;
            EXPECT_EQ (labelled[i].second, e.scalePoints[i]) << e.id;
        }

        LilvNodes* properties = nullptr;
        bool toggled = false;
        // A parameter counts as toggled if any one of its port properties is lv2:toggled.
        for (const auto* p : objects (world.world, properties, *found, LV2_CORE__portProperty))
            toggled = toggled || std::string (lilv_node_as_uri (p)) == LV2_CORE__toggled;
        lilv_nodes_free (properties);
        EXPECT_EQ (toggled, e.toggled) << e.id;
    }
    lilv_nodes_free (writable);
}

TEST (Lv2Render, HostProgramMatchesTheVst3RenderOfTheSameFileAndSettings)
{
    TemporaryFolder folder;
    const auto input = folder.file ("in.wav");
    ASSERT_TRUE (AudioFile::writeFloat (input, testSignal (2, 48000)));

    struct Case
    {
        const char* name;
        std::vector<std::string> vst3Settings, lv2Settings;
        int block;
    };
    // The VST3 tool names diodes and the switch by label, the LV2 host by number. Block 333 leaves
    // a partial last block, since 48000 is not a multiple of it.
    const Case cases[] {
        { "defaults", {}, {}, 512 },
        { "silicio, gain 0.8, treble 0.3", { "diodes=Silicio", "gain=0.8", "treble=0.3" }, { "diodes=1", "gain=0.8", "treble=0.3" }, 512 },
        { "germanio, full gain, bass 0.1, level 0.4", { "gain=1", "bass=0.1", "level=0.4" }, { "gain=1", "bass=0.1", "level=0.4" }, 333 },
        { "footswitch off", { "on=off" }, { "on=0" }, 64 },
    };
    float worst = 0.0f;
    for (const auto& c : cases)
    {
        const auto vst3 = folder.file ("vst3.wav"), lv2 = folder.file ("lv2.wav");
        std::vector<std::string> vst3Args { TORVAFUZZ_RENDER_TOOL, input, "-o", vst3, "--format", "float32", "-q",
                                            "--block", std::to_string (c.block) };
        std::vector<std::string> lv2Args { TORVAFUZZ_LV2_HOST_TOOL, bundle, pluginUri, input, "-o", lv2, "--block", std::to_string (c.block) };
        for (const auto& s : c.vst3Settings)
            vst3Args.insert (vst3Args.end(), { "--set", s });
        for (const auto& s : c.lv2Settings)
            lv2Args.insert (lv2Args.end(), { "--set", s });

        const auto vst3Run = Subprocess::run (vst3Args);
        ASSERT_EQ (vst3Run.exitCode, 0) << c.name << ": " << vst3Run.output;
        const auto lv2Run = Subprocess::run (lv2Args);
        ASSERT_EQ (lv2Run.exitCode, 0) << c.name << ": " << lv2Run.output;

        const auto a = AudioFile::read (vst3), b = AudioFile::read (lv2);
        ASSERT_EQ (a.numChannels(), 2) << c.name;
        ASSERT_EQ (b.numChannels(), 2) << c.name;
        // Both tools trim the latency, so each output has exactly the input's 48000 samples.
        ASSERT_EQ (a.numSamples(), 48000) << c.name;
        ASSERT_EQ (b.numSamples(), 48000) << c.name;
        const float difference = maxDifference (a, b);
        EXPECT_LE (difference, 1e-6f) << c.name;
        worst = std::max (worst, difference);
    }
    std::printf ("LV2 against VST3: largest difference %.3g\n", (double) worst);
}

TEST (Lv2State, StateSavedWithLilvRestoresIntoAFreshInstance)
{
    const auto input = testSignal (2, 9000);
    const std::vector<std::pair<std::string, float>> settings { { "gain", 0.91f }, { "bass", 0.12f }, { "treble", 0.77f },
                                                                { "level", 0.33f }, { "diodes", 1.0f }, { "on", 1.0f } };
    Lv2Host::World world (bundle, pluginUri);
    std::string saved;
    {
        Lv2Host::Instance source (world, 48000.0, 256);
        ASSERT_TRUE (source.isValid());
        for (const auto& [id, value] : settings)
            source.setParameter (id, value);
        // The source runs once before saving; its output is thrown away.
        Lv2Host::render (source, testSignal (2, 512), 256);
        LilvState* state = source.saveState();
        ASSERT_NE (state, nullptr);
        EXPECT_GE (lilv_state_get_num_properties (state), 1u);
        // Through text, as a host writes it into its session and reads it back.
        char* text = lilv_state_to_string (world.world, &world.urids.mapFeature, &world.urids.unmapFeature, state, "urn:torvafuzz:test", nullptr);
        saved = text;
        lilv_free (text);
        lilv_state_free (state);
    }

    // The state is parsed back from text in the same world, so the URIDs in it are mapped the same
    // way as when it was saved.
    LilvState* state = lilv_state_new_from_string (world.world, &world.urids.mapFeature, saved.c_str());
    ASSERT_NE (state, nullptr) << saved;
    Lv2Host::Instance restored (world, 48000.0, 256);
    restored.restoreState (state);
    lilv_state_free (state);
    const auto fromState = Lv2Host::render (restored, input, 256);

    // The plug-in tells the host about every setting the state moved off its default.
    for (const auto& [id, value] : settings)
        if (id != "on")
        {
            ASSERT_EQ (restored.reportedParameters().count (id), 1u) << id;
            EXPECT_NEAR (restored.reportedParameters().at (id), value, 1e-6f) << id;
        }
    // The restored instance sounds exactly like one given the same settings by messages.
    const auto fromMessages = renderFresh (input, 256, settings);
    // Exact equality: restoring the state must give the same sound as sending the same values as
    // messages.
    EXPECT_EQ (maxDifference (fromState, fromMessages), 0.0f);
    // The settings must audibly differ from the defaults, otherwise the equality above would prove
    // nothing.
    EXPECT_GT (maxDifference (fromState, renderFresh (input, 256, {})), 0.01f);
}

TEST (Lv2Robustness, OddBlockLengthsGiveTheSameAudioAsWholeBlocks)
{
    const auto input = testSignal (2, 6000);
    const auto whole = renderFresh (input, 512, { { "gain", 0.7f } });

    Lv2Host::World world (bundle, pluginUri);
    Lv2Host::Instance plugin (world, 48000.0, 512);
    plugin.setParameter ("gain", 0.7f);
    const int pattern[] { 1, 3, 7, 127, 511, 512, 2, 5 };
    // Both buffers run 1024 samples past the input: the last run can start at 6511 and take 512
    // samples, ending at 7023. The zero tail also flushes out the latency.
    std::vector<std::vector<float>> out (2, std::vector<float> (6000 + 1024, 0.0f));
    std::vector<std::vector<float>> in (2, std::vector<float> (6000 + 1024, 0.0f));
    for (int c = 0; c < 2; ++c)
        std::copy (input.channels[(size_t) c].begin(), input.channels[(size_t) c].end(), in[(size_t) c].begin());
    // The block lengths cycle through pattern (1168 samples per round) until at least 6512 samples
    // have run, so every input sample is followed by at least 512 more.
    for (int start = 0, i = 0; start < 6000 + 512; ++i)
    {
        const int n = pattern[i % 8];
        plugin.run ({ in[0].data() + start, in[1].data() + start }, { out[0].data() + start, out[1].data() + start }, n);
        start += n;
    }
    const int latency = plugin.latency();
    ASSERT_GT (latency, 0);
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
    {
        ASSERT_TRUE (allFinite (out[(size_t) c]));
        for (int i = 0; i < 6000; ++i)
            worst = std::max (worst, std::abs (out[(size_t) c][(size_t) (i + latency)] - whole.channels[(size_t) c][(size_t) i]));
    }
    EXPECT_LE (worst, 1e-6f);
}

TEST (Lv2Robustness, BlockLengthsGivenAsEightByteIntsInstantiateAndRenderTheSame)
{
    // Audacity 3.2 gives its block lengths as 8-byte values labelled atom:Int; read as a 4-byte
    // atom:Int they were no value at all, and the plug-in refused to instantiate there.
    const auto input = testSignal (2, 4096);
    Lv2Host::World world (bundle, pluginUri);
    // This instance is given its block lengths as 8-byte values labelled atom:Int; its audio must
    // still match an ordinary render exactly.
    Lv2Host::Instance plugin (world, 48000.0, 512, true, Lv2Host::BlockLengths::int64LabelledInt);
    ASSERT_TRUE (plugin.isValid());
    plugin.setParameter ("gain", 0.7f);
    EXPECT_EQ (maxDifference (Lv2Host::render (plugin, input, 512), renderFresh (input, 512, { { "gain", 0.7f } })), 0.0f);
}

TEST (Lv2Robustness, RunsBeforeItsOptionalPortsAreConnected)
{
    // latency, freeWheeling and enabled are lv2:connectionOptional: a host may never connect them.
    Lv2Host::World world (bundle, pluginUri);
    Lv2Host::Instance plugin (world, 44100.0, 300, false);
    ASSERT_TRUE (plugin.isValid());
    auto input = testSignal (2, 300, 44100.0);
    std::vector<std::vector<float>> out (2, std::vector<float> (300, 0.0f));
    // Each block length stays within the 300 given at construction, and every run starts again at
    // the beginning of the same input and output buffers.
    for (const int n : { 300, 1, 17, 300 })
    {
        plugin.run ({ input.channels[0].data(), input.channels[1].data() }, { out[0].data(), out[1].data() }, n);
        // Only finiteness is checked here, not the sound.
        ASSERT_TRUE (allFinite (out[0]) && allFinite (out[1])) << n;
    }
}
