// The built TorvaFuzz.clap as CLAP hosts see it, through the project's own CLAP host: the
// factory and descriptor, the parameters, ports and latency, renders and states against the
// VST3 and the LV2, and Debian's Qtractor scanner as a host nobody here wrote.
#include "../lv2/Lv2Host.h"
#include "../lv2/Subprocess.h"
#include "ClapTestSupport.h"

#include <cstring>
#include <regex>

using namespace TorvaFuzzClapTest;

namespace
{
// The block length used both for activation and for every render in this file.
constexpr int block = 512;

std::unique_ptr<ClapHost::Instance> activated (double rate = 48000.0)
{
    auto plugin = create();
    if (plugin != nullptr && ! plugin->activate (rate, 1, block))
        return nullptr;
    return plugin;
}

// The VST3 reference is loaded and prepared at the same rate and block as the CLAP instance it is
// compared with.
std::unique_ptr<juce::AudioPluginInstance> vst3 (double rate = 48000.0)
{
    auto plugin = TorvaFuzzHostTest::loadPlugin (rate, block);
    if (plugin != nullptr)
        plugin->prepareToPlay (rate, block);
    return plugin;
}

// Returns the displayed text, or "(refused)" when value_to_text fails, so that every outcome can
// be compared as a string.
std::string text (ClapHost::Instance& plugin, clap_id id, double value)
{
    char display[CLAP_NAME_SIZE] {};
    if (! plugin.params()->value_to_text (plugin.plugin, id, value, display, sizeof (display)))
        return "(refused)";
    return display;
}
} // namespace

TEST (ClapFactory, DescribesThePedal)
{
    auto& m = module();
    ASSERT_TRUE (m.isLoaded()) << m.error();
    // The CLAP version in the plug-in's entry point must be compatible with the headers this host
    // was built against.
    EXPECT_TRUE (clap_version_is_compatible (m.entry->clap_version));
    ASSERT_EQ (m.count(), 1u);
    // Index 1 is past the only plug-in and gives null rather than a descriptor.
    EXPECT_EQ (m.descriptor (1), nullptr);
    const auto& d = *m.descriptor (0);
    EXPECT_STREQ (d.id, pluginId);
    EXPECT_STREQ (d.name, "TorvaFuzz");
    EXPECT_STREQ (d.vendor, TorvaFuzzHostTest::vendor);
    EXPECT_STREQ (d.version, "0.1.0");
    EXPECT_STREQ (d.url, "https://www.brambatifx.it/plugins/torvafuzz");
    EXPECT_GT (std::strlen (d.description), 20u);
    std::vector<std::string> features;
    // The features array ends with a null pointer. The comparison below is against an ordered
    // vector, so the order counts too.
    for (auto** f = d.features; *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "distortion", "stereo", "mono" }));

    // Another id, or a host of an incompatible CLAP version, gets no plug-in.
    ClapHost::Instance other (m, "it.brambatifx.other");
    // An id this factory does not make produces no instance.
    EXPECT_FALSE (other.isValid());
    EXPECT_EQ (m.entry->get_factory ("clap.preset-discovery-factory"), nullptr);
}

TEST (ClapParameters, IdsRangesFlagsAndTextsAreTheVst3s)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    auto reference = vst3();
    ASSERT_NE (reference, nullptr);

    struct Expected
    {
        const char* name;
        clap_id id;
        double defaultValue;
        bool stepped;
    };
    // The rows are in the order the plug-in lists its parameters. The ids are the VST3's, and each
    // default lies in the 0 to 1 range.
    const Expected expected[] {
        { "Gain", 3165055u, 0.5, false },       { "Bass", 3016415u, 0.5, false },   { "Treble", 1281885780u, 0.5, false },
        { "Level", 102865796u, 0.7f, false },   { "Diodi", 815807304u, 0.0, true }, { "On", 3551u, 1.0, true },
        { "Bypass", bypassId, 0.0, true },
    };
    const auto infos = plugin->parameterInfo();
    ASSERT_EQ (infos.size(), std::size (expected));
    for (size_t i = 0; i < infos.size(); ++i)
    {
        const auto& info = infos[i];
        const auto& e = expected[i];
        EXPECT_EQ (info.id, e.id) << e.name;
        EXPECT_STREQ (info.name, e.name);
        EXPECT_STREQ (info.module, "");
        EXPECT_EQ (info.min_value, 0.0) << e.name;
        EXPECT_EQ (info.max_value, 1.0) << e.name;
        EXPECT_EQ (info.default_value, e.defaultValue) << e.name;
        EXPECT_EQ (plugin->value (info.id), e.defaultValue) << e.name;
        EXPECT_EQ (info.cookie, nullptr);
        // The flags must be exactly automatable, plus stepped for Diodi, On and Bypass, plus the
        // bypass flag on Bypass alone; no other flag may be set.
        uint32_t flags = (uint32_t) CLAP_PARAM_IS_AUTOMATABLE | (e.stepped ? (uint32_t) CLAP_PARAM_IS_STEPPED : 0u);
        if (info.id == bypassId)
            flags |= CLAP_PARAM_IS_BYPASS;
        EXPECT_EQ (info.flags, flags) << e.name;

        // The texts the VST3 shows, both ways, across the range.
        auto* vst3Param = vst3Parameter (*reference, info.id);
        ASSERT_NE (vst3Param, nullptr) << e.name;
        EXPECT_EQ (vst3Param->getName (64), e.name);
        for (const double v : { 0.0, 0.01, 0.333, 0.5, 0.7, 0.996, 1.0 })
        {
            // For stepped parameters the VST3 is asked for the text of the truncated value. For
            // example, 0.996 on On becomes 0, so the CLAP's text at 0.996 must equal the VST3's
            // text at 0.
            const double plain = e.stepped ? std::trunc (v) : v;
            const auto shown = text (*plugin, info.id, v);
            EXPECT_EQ (shown, vst3Param->getText ((float) plain, 1024).toStdString()) << e.name << " at " << v;
            double back = -1.0;
            // Every displayed text must parse back, and the result as a float must match what the
            // VST3 parses from the same text.
            ASSERT_TRUE (plugin->params()->text_to_value (plugin->plugin, info.id, shown.c_str(), &back));
            EXPECT_EQ ((float) back, vst3Param->getValueForText (shown)) << e.name << " from " << shown;
        }
    }
    EXPECT_EQ (text (*plugin, idOf ("diodes"), 1.0), "Silicio");
    EXPECT_EQ (text (*plugin, idOf ("gain"), 0.5), "0.50");
    EXPECT_EQ (text (*plugin, idOf ("gain"), std::nan ("")), "(refused)");
    EXPECT_EQ (text (*plugin, 12345u, 0.5), "(refused)");

    // A value the host sets comes back as its nearest step, as the VST3 snaps it.
    ClapHost::InputEvents events;
    // 1/3 must read back as 0.33 within 1e-6, the nearest hundredth, while 1.0 for diodes stays
    // 1.0.
    events.addValue (0, idOf ("gain"), 1.0 / 3.0);
    events.addValue (0, idOf ("diodes"), 1.0);
    // flush applies the events without an activation or any audio.
    plugin->flush (&events, nullptr);
    EXPECT_NEAR (*plugin->value (idOf ("gain")), 0.33, 1e-6);
    EXPECT_EQ (plugin->value (idOf ("diodes")), 1.0);
}

TEST (ClapAudioPorts, OneStereoInputAndOutputNamedAsInTheVst3)
{
    auto plugin = create();
    ASSERT_NE (plugin, nullptr);
    const auto* ports = plugin->audioPorts();
    ASSERT_NE (ports, nullptr);
    for (const bool isInput : { true, false })
    {
        ASSERT_EQ (ports->count (plugin->plugin, isInput), 1u);
        clap_audio_port_info_t info {};
        ASSERT_TRUE (ports->get (plugin->plugin, 0, isInput, &info));
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
        EXPECT_EQ (info.flags, (uint32_t) CLAP_AUDIO_PORT_IS_MAIN);
        // Each port is its own in-place pair, which allows the same buffers for input and output,
        // as the renders here use.
        EXPECT_EQ (info.in_place_pair, info.id);
        EXPECT_FALSE (ports->get (plugin->plugin, 1, isInput, &info));
    }
}

TEST (ClapLatency, IsTheVst3sAtEveryRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto plugin = activated (rate);
        ASSERT_NE (plugin, nullptr) << rate;
        auto reference = vst3 (rate);
        ASSERT_NE (reference, nullptr);
        // Queried after activation at each rate, the latency must equal the VST3's and be above
        // zero.
        EXPECT_EQ ((int) plugin->latency()->get (plugin->plugin), reference->getLatencySamples()) << rate;
        EXPECT_GT (reference->getLatencySamples(), 0);
        // The same as before activation: nothing to announce to the host.
        EXPECT_EQ (plugin->latencyChanges, 0);
    }
}

TEST (ClapRender, EqualsTheVst3BitForBit)
{
    // One second at 48 kHz. With 512-frame blocks that is 93.75 blocks, so the last block has only
    // 384 frames.
    const auto input = take (48000);
    const clap_id gain = idOf ("gain"), diodes = idOf ("diodes"), treble = idOf ("treble"), level = idOf ("level"),
                  on = idOf ("on"), bass = idOf ("bass");
    struct Case
    {
        const char* name;
        std::vector<Change> changes;
    };
    // The first five cases change values only on block starts; for example, 10 * block is sample
    // 5120. On those boundaries both renders apply the change at the same sample.
    const std::vector<Case> cases {
        { "defaults", {} },
        { "silicio, gain 0.8, treble 0.3", { { 0, diodes, 1.0 }, { 0, gain, 0.8 }, { 0, treble, 0.3 } } },
        { "full gain, bass 0.1, level 0.4", { { 0, gain, 1.0 }, { 0, bass, 0.1 }, { 0, level, 0.4 } } },
        { "footswitch off and on in mid-take", { { 10 * block, on, 0.0 }, { 40 * block, on, 1.0 } } },
        { "host bypass on and off in mid-take", { { 12 * block, bypassId, 1.0 }, { 30 * block, bypassId, 0.0 } } },
        // Inside blocks: the CLAP takes them at their samples, the VST3 where its block is split.
        { "changes inside blocks", { { 700, gain, 0.9 }, { 5 * block + 3, on, 0.0 }, { 9 * block + 511, on, 1.0 },
                                     { 20 * block + 100, bypassId, 1.0 }, { 25 * block + 1, bypassId, 0.0 } } },
    };
    float worst = 0.0f;
    for (const auto& c : cases)
    {
        // Fresh instances for each case keep settings and filter state from carrying over between
        // cases.
        auto plugin = activated();
        ASSERT_NE (plugin, nullptr);
        auto reference = vst3();
        ASSERT_NE (reference, nullptr);
        const auto fromClap = renderClap (*plugin, input, block, c.changes);
        const auto fromVst3 = renderVst3 (*reference, input, block, c.changes);
        const float difference = maxDifference (fromClap, fromVst3);
        EXPECT_EQ (difference, 0.0f) << c.name;
        // Every case must also change the take by more than 0.01, so two unprocessed passes cannot
        // pass as a match.
        EXPECT_GT (maxDifference (fromClap, input), 0.01f) << c.name;
        worst = std::max (worst, difference);
    }
    std::printf ("CLAP against VST3: largest difference %.3g\n", (double) worst);
}

TEST (ClapState, IsTheVst3sBytesAndMovesBetweenEveryForm)
{
    // Every parameter, including bypass, is set away from its default, so a load that dropped any
    // single value would show.
    const std::vector<std::pair<clap_id, double>> settings { { idOf ("gain"), 0.91 }, { idOf ("bass"), 0.12 },
                                                             { idOf ("treble"), 0.77 }, { idOf ("level"), 0.33 },
                                                             { idOf ("diodes"), 1.0 },  { idOf ("on"), 0.0 },
                                                             { bypassId, 1.0 } };
    auto source = create();
    ASSERT_NE (source, nullptr);
    ClapHost::InputEvents events;
    for (const auto& [id, value] : settings)
        events.addValue (0, id, value);
    source->flush (&events, nullptr);
    const auto saved = source->saveState (3); // a stream that takes three bytes at a time
    ASSERT_TRUE (saved.has_value());

    // The VST3 given the same values saves the very same bytes.
    auto reference = vst3();
    ASSERT_NE (reference, nullptr);
    for (const auto& [id, value] : settings)
        vst3Parameter (*reference, id)->setValueNotifyingHost ((float) value);
    const auto vst3Bytes = vst3ComponentState (*reference);
    // The CLAP state and the VST3 component state must be the same bytes.
    ASSERT_EQ (std::vector<uint8_t> ((const uint8_t*) vst3Bytes.getData(), (const uint8_t*) vst3Bytes.getData() + vst3Bytes.getSize()),
               *saved);

    auto expectSettings = [&] (ClapHost::Instance& plugin, const char* from) {
        for (const auto& [id, value] : settings)
            EXPECT_NEAR (*plugin.value (id), value, 1e-6) << from << ", id " << id;
    };

    // CLAP to CLAP, a byte at a time; the host is told to read the values again.
    auto restored = create();
    ASSERT_NE (restored, nullptr);
    // Read one byte at a time, the load must succeed and ask the host for exactly one rescan of
    // the values.
    ASSERT_TRUE (restored->loadState (*saved, 1));
    EXPECT_EQ (restored->rescans, 1);
    EXPECT_EQ (restored->lastRescanFlags, (uint32_t) CLAP_PARAM_RESCAN_VALUES);
    expectSettings (*restored, "a CLAP state");
    EXPECT_EQ (restored->saveState(), saved);

    // CLAP to VST3 and back.
    auto intoVst3 = vst3();
    // The bytes are wrapped in JUCE's VST3PluginState XML with an IComponent element, then loaded
    // into the VST3.
    setVst3ComponentState (*intoVst3, saved->data(), saved->size());
    for (const auto& [id, value] : settings)
        EXPECT_NEAR (vst3Parameter (*intoVst3, id)->getValue(), value, 1e-6) << "the VST3 from a CLAP state, id " << id;
    auto fromVst3 = create();
    ASSERT_TRUE (fromVst3->loadState (*saved));
    expectSettings (*fromVst3, "a VST3 state");

    // CLAP to LV2 (its state string holds the processor's blob, JUCE's "<size>.<base64>") and
    // back: the LV2 has no host bypass in its state, so the CLAP keeps its own.
    const std::string lv2Uri = TORVAFUZZ_LV2_URI;
    Lv2Host::World world (TORVAFUZZ_LV2_PATH "/", lv2Uri);
    ASSERT_NE (world.plugin, nullptr);
    // Only the leading blob of the CLAP state, base64-encoded, forms the LV2 state string.
    const auto stateString = juce::MemoryBlock (saved->data(), blobSize (*saved)).toBase64Encoding().toStdString();
    Lv2Host::Instance lv2 (world, 48000.0, 256);
    ASSERT_TRUE (lv2.restoreStateFromString ("<urn:torvafuzz:clap> a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
                                             "  <http://lv2plug.in/ns/lv2core#appliesTo> <" + lv2Uri + "> ;\n"
                                             "  <http://lv2plug.in/ns/ext/state#state> [ <" + lv2Uri + ":StateString> \""
                                             + stateString + "\" ] .\n"));
    LilvState* lv2State = lv2.saveState();
    char* lv2Text = lilv_state_to_string (world.world, &world.urids.mapFeature, &world.urids.unmapFeature, lv2State,
                                          "urn:torvafuzz:saved", nullptr);
    const std::string lv2Saved = lv2Text;
    lilv_free (lv2Text);
    lilv_state_free (lv2State);
    std::smatch found;
    // This captures the quoted StateString value, which has the form digits, a dot, then base64.
    ASSERT_TRUE (std::regex_search (lv2Saved, found, std::regex (":StateString> \"([0-9]+\\.[^\"]+)\""))) << lv2Saved;
    EXPECT_EQ (found[1].str(), stateString);
    juce::MemoryBlock lv2Blob;
    ASSERT_TRUE (lv2Blob.fromBase64Encoding (found[1].str()));
    auto fromLv2 = create();
    // The blob alone lacks the bypass section, so the fresh instance keeps its default bypass of
    // 0, as the loop below expects.
    ASSERT_TRUE (fromLv2->loadState (std::vector<uint8_t> ((const uint8_t*) lv2Blob.getData(), (const uint8_t*) lv2Blob.getData() + lv2Blob.getSize())));
    for (const auto& [id, value] : settings)
        EXPECT_NEAR (*fromLv2->value (id), id == bypassId ? 0.0 : value, 1e-6) << "an LV2 state, id " << id;
}

TEST (ClapQtractor, ItsScannerLoadsThePlugin)
{
    const std::string scanner = "/usr/lib/" + std::string (TORVAFUZZ_MULTIARCH) + "/qtractor/qtractor_plugin_scan";
    // Skipped when the scanner is not installed at the multiarch path.
    if (! juce::File (scanner).existsAsFile())
        GTEST_SKIP() << "no " << scanner << " (Debian's qtractor; scripts/setup.sh installs it)";
    // The CLAP path and the scanner reach the shell as $0 and $1. The scanner reads CLAP:<path> on
    // its standard input and gets 60 seconds to finish.
    const auto result = Subprocess::run ({ "sh", "-c", "echo \"CLAP:$0\" | timeout 60 \"$1\"", clapFile(), scanner });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // CLAP|name|audio in:out|MIDI in:out|parameters in:out|flags|path|index|id hash
    std::smatch line;
    ASSERT_TRUE (std::regex_search (result.output, line, std::regex ("CLAP\\|([^|]*)\\|([0-9]+:[0-9]+)\\|([0-9]+:[0-9]+)\\|([0-9]+:[0-9]+)\\|([^|]*)\\|([^|]*)\\|")))
        << result.output;
    EXPECT_EQ (line[1].str(), "TorvaFuzz");
    EXPECT_EQ (line[2].str(), "2:2");
    EXPECT_EQ (line[3].str(), "0:0");
    // Seven parameter inputs and no parameter outputs, matching the seven parameters checked
    // above.
    EXPECT_EQ (line[4].str(), "7:0");
    // Group 6 is the path, because group 5 holds the flags.
    EXPECT_EQ (line[6].str(), clapFile());
    std::printf ("qtractor_plugin_scan: %s\n", line[0].str().c_str());
}
