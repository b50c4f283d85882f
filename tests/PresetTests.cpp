// The factory preset table and the files generated from it: the state each preset carries,
// the loudness the presets' levels keep, and the corrections made to the framework's LV2
// metadata (the built files themselves are checked through hosts in Vst3PresetTests.cpp
// and tests/lv2/Lv2PresetTests.cpp).
#include "../tools/render/DemoRiff.h"
#include "Lv2Metadata.h"
#include "PresetFiles.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace
{
using FactoryPresets::Preset;

// Reads the six parameters and converts each normalised value into the parameter's own range,
// keyed by id. This lets the result be compared directly with the map built from a preset.
std::map<juce::String, float> byId (TorvaFuzzProcessor& processor)
{
    std::map<juce::String, float> values;
    for (const char* id : { "gain", "bass", "treble", "level", "diodes", "on" })
    {
        auto* parameter = processor.parameters.getParameter (id);
        // getValue is the 0-to-1 position; convertFrom0to1 gives the value in the parameter's own
        // units.
        values[id] = parameter->convertFrom0to1 (parameter->getValue());
    }
    return values;
}

std::map<juce::String, float> byId (const Preset& preset)
{
    // valuesOf turns the table's settings into the compared values; the first test below checks
    // each one lands within 0 to 1.
    const auto v = FactoryPresets::valuesOf (preset);
    return { { "gain", v.gain }, { "bass", v.bass }, { "treble", v.treble }, { "level", v.level }, { "diodes", v.diodes }, { "on", v.on } };
}

/** The RMS level of the demo riff through the pedal at a preset's settings, in dB. */
double loudnessOf (const Preset& preset)
{
    // A fresh processor per call, so nothing carries over between presets.
    TorvaFuzzProcessor processor;
    const auto state = PresetFiles::stateOf (preset);
    // State is restored before prepare, from the same bytes the preset files are built from.
    processor.setStateInformation (state.getData(), (int) state.getSize());
    // Mono at 48 kHz in 512-sample blocks, the rate the riff is generated at.
    TorvaFuzzTest::prepare (processor, 1, 48000.0, 512);
    const auto riff = TorvaFuzzDemo::makeRiff (48000.0);
    // Copies the riff's first channel into the one-channel signal that run takes.
    TorvaFuzzTest::Signal input (1, std::vector<float> (riff.getReadPointer (0), riff.getReadPointer (0) + riff.getNumSamples()));
    const auto output = TorvaFuzzTest::run (processor, input, { 512 });
    double sum = 0.0;
    for (const float x : output[0])
        sum += (double) x * x;
    // Mean square over all output samples, in dB. A constant 0.1 gives a mean square of 0.01,
    // which is -20 dB; all-silent output would give minus infinity.
    return 10.0 * std::log10 (sum / (double) output[0].size());
}
} // namespace

TEST (FactoryPresets, TableCoversThePedalsRangeWithPredefinitoFirstAtTheDefaults)
{
    // The first preset must be Predefinito and carry exactly a fresh processor's values.
    const auto& all = FactoryPresets::all;
    EXPECT_STREQ (all[0].name, "Predefinito");
    TorvaFuzzProcessor fresh;
    EXPECT_EQ (byId (all[0]), byId (fresh));

    std::set<std::string> names;
    std::set<int> diodes;
    // Each bound starts at the opposite extreme, so the first preset sets all four.
    int lowestGain = 100, highestGain = 0, darkest = 100, brightest = 0;
    for (const auto& preset : all)
    {
        // insert reports false for a repeat, so a duplicate name fails here.
        EXPECT_TRUE (names.insert (preset.name).second) << preset.name;
        // A name that createLegalFileName would alter could not serve unchanged as a file name.
        EXPECT_TRUE (juce::File::createLegalFileName (preset.name) == juce::String (preset.name)) << preset.name;
        for (const auto& [id, value] : byId (preset))
        {
            EXPECT_GE (value, 0.0f) << preset.name << " " << id;
            EXPECT_LE (value, 1.0f) << preset.name << " " << id;
        }
        diodes.insert (preset.diodes);
        lowestGain = std::min (lowestGain, preset.gain);
        highestGain = std::max (highestGain, preset.gain);
        darkest = std::min (darkest, preset.treble);
        brightest = std::max (brightest, preset.treble);
    }
    // Both diode settings appear across the table, and no other setting does.
    EXPECT_EQ (diodes, (std::set<int> { 0, 1 }));
    // These bounds apply to the table's integer settings, with gain reaching exactly 100, not to
    // the 0-to-1 values checked above.
    EXPECT_LE (lowestGain, 20);
    EXPECT_EQ (highestGain, 100);
    EXPECT_LE (darkest, 20);
    EXPECT_GE (brightest, 80);
}

TEST (FactoryPresets, EachStateRestoresExactlyItsValuesAndSavesBackTheSameBytes)
{
    for (const auto& preset : FactoryPresets::all)
    {
        // The state bytes generated for this preset.
        const auto state = PresetFiles::stateOf (preset);
        TorvaFuzzProcessor processor;
        // The restored values must match the table's, and saving them must return the same bytes,
        // so a load followed by a save neither changes nor adds anything.
        processor.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_EQ (byId (processor), byId (preset)) << preset.name;
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
        EXPECT_EQ (saved, state) << preset.name;
    }
}

TEST (FactoryPresets, LevelsKeepEveryPresetWithin3dBOfPredefinito)
{
    // Predefinito's loudness is the yardstick, and it is compared with itself too.
    const double reference = loudnessOf (FactoryPresets::all[0]);
    for (const auto& preset : FactoryPresets::all)
    {
        const double loudness = loudnessOf (preset);
        // Prints every preset's level and its offset from the reference, whether or not it passes.
        std::printf ("%-18s %6.1f dB RMS (%+.1f dB)\n", preset.name, loudness, loudness - reference);
        // Any preset more than 3 dB louder or quieter than Predefinito fails.
        EXPECT_NEAR (loudness, reference, 3.0) << preset.name;
    }
}

TEST (FactoryPresets, Vst3PresetFileHasTheDocumentedLayout)
{
    // The second preset's state, written as a VST3 preset file named Spinta leggera.
    const auto state = PresetFiles::stateOf (FactoryPresets::all[1]);
    const auto file = PresetFiles::vst3PresetFile (state, "Spinta leggera");
    juce::MemoryInputStream in (file, false);
    // Five zeroed bytes: after each four-byte read the fifth stays a terminator, so EXPECT_STREQ
    // works, and the buffer is reused for every four-character id.
    char id[5] {};
    in.read (id, 4);
    EXPECT_STREQ (id, "VST3");
    // After the four-byte magic comes the format version, 1, as a 32-bit integer.
    EXPECT_EQ (in.readInt(), 1);
    // 32 class ID characters plus a terminator.
    char classId[33] {};
    in.read (classId, 32);
    // The component's class ID, from the manufacturer code "Vrek" and the plug-in code "Tvkr".
    EXPECT_STREQ (classId, "ABCDEF019182FAEB5672656B54766B72");
    // The last header field is the offset of the chunk list, which must lie after both chunks'
    // data.
    const auto listOffset = in.readInt64();
    ASSERT_TRUE (in.setPosition (listOffset));
    in.read (id, 4);
    EXPECT_STREQ (id, "List");
    // Exactly two entries follow, each a four-character id, a 64-bit offset and a 64-bit size.
    ASSERT_EQ (in.readInt(), 2);
    std::map<std::string, juce::MemoryBlock> chunks;
    for (int i = 0; i < 2; ++i)
    {
        in.read (id, 4);
        const auto offset = in.readInt64(), size = in.readInt64();
        // Each chunk's data must end before the list starts.
        ASSERT_LE (offset + size, listOffset) << id;
        // Copies each chunk's bytes straight out of the file by its offset, keyed by its id.
        chunks[id] = juce::MemoryBlock ((const char*) file.getData() + offset, (size_t) size);
    }
    // Nothing may follow the list.
    EXPECT_TRUE (in.isExhausted());
    // The component chunk must be exactly the processor state.
    EXPECT_EQ (chunks["Comp"], state);
    const auto info = juce::parseXML (chunks["Info"].toString());
    ASSERT_NE (info, nullptr);
    EXPECT_EQ (info->getTagName(), "MetaInfo");
    std::map<juce::String, juce::String> attributes;
    // Each MetaInfo child carries an id and a value attribute; they are collected into a map by
    // id.
    for (auto* attribute : info->getChildIterator())
        attributes[attribute->getStringAttribute ("id")] = attribute->getStringAttribute ("value");
    EXPECT_EQ (attributes["Name"], "Spinta leggera");
    EXPECT_EQ (attributes["MediaType"], "VstPreset");
}

//==============================================================================
namespace
{
// The shapes the framework's LV2 helper writes, cut down to what the corrections touch.
const juce::String dspFixture = "<https://example.org/p>\n"
                                "\tui:ui <https://example.org/p:UI> ;\n"
                                "\ta lv2:Plugin ;\n"
                                "\tdoap:name \"TorvaFuzz\" ;\n"
                                "\tdoap:description \"TorvaFuzz\" ;\n"
                                "\tlv2:minorVersion 1 ;\n"
                                "\tdoap:maintainer [\n"
                                "\t\ta foaf:Person ;\n"
                                "\t\tfoaf:name \"Lorenzo Brambati\" ;\n"
                                "\t\tfoaf:homepage <> ;\n"
                                "\t\tfoaf:mbox <> ;\n"
                                "\t] ;\n"
                                "plug:on\n"
                                "\trdfs:range atom:Float ;\n"
                                "\tlv2:default 1 ;\n"
                                "\tlv2:minimum 0 ;\n"
                                "\tlv2:maximum 1\t ;\n"
                                "\tlv2:scalePoint [\n"
                                "\t\trdf:value 0 ;\n"
                                "\t], [\n"
                                "\t\trdf:value 1 ;\n"
                                "\t] .\n"
                                "plug:level\n"
                                "\tlv2:default 0.7 ;\n"
                                "\tlv2:maximum 1 .\n"
                                "\t\tlv2:index 3 ;\n"
                                "\t\tlv2:minimum 0.0 ;\n"
                                "\t\tlv2:maximum -12 ;\n";
} // namespace

// correctDsp returns the corrected text plus an error that stays empty on success.
TEST (Lv2MetadataCorrections, DspCorrectionsTypeNumbersAsFloatsAndAreIdempotent)
{
    const auto once = Lv2Metadata::correctDsp (dspFixture);
    ASSERT_TRUE (once.error.isEmpty()) << once.error;
    // The plugin class gains further types and a license line appears. Whole numbers in defaults,
    // minimums, maximums and scale points gain .0, with the tab before ; kept and -12 becoming
    // -12.0, while lv2:index 3 stays an integer.
    for (const char* expected : { "\ta lv2:Plugin , lv2:DistortionPlugin , doap:Project ;\n",
                                  "\tdoap:license <https://spdx.org/licenses/AGPL-3.0-or-later> ;\n",
                                  "\tlv2:default 1.0 ;\n", "\tlv2:minimum 0.0 ;\n", "\tlv2:maximum 1.0\t ;\n",
                                  "\t\trdf:value 0.0 ;\n", "\t\trdf:value 1.0 ;\n", "\tlv2:default 0.7 ;\n",
                                  "\tlv2:maximum 1.0 .\n", "\t\tlv2:index 3 ;\n", "\t\tlv2:maximum -12.0 ;\n" })
        EXPECT_TRUE (once.text.contains (expected)) << expected << "\n" << once.text;
    // Empty references are removed, and so is the description that only repeats the name.
    EXPECT_FALSE (once.text.contains ("<>"));
    EXPECT_FALSE (once.text.contains ("doap:description \"TorvaFuzz\""));

    // Correcting the output again must succeed and change nothing.
    const auto twice = Lv2Metadata::correctDsp (once.text);
    EXPECT_TRUE (twice.error.isEmpty()) << twice.error;
    EXPECT_EQ (twice.text, once.text);
}

TEST (Lv2MetadataCorrections, MissingAnchorsAreErrorsNotSilentSkips)
{
    // Each correction needs a line to anchor on; once that line is removed, the result must carry
    // an error.
    EXPECT_FALSE (Lv2Metadata::correctDsp (dspFixture.replace ("\ta lv2:Plugin ;\n", "")).error.isEmpty());
    EXPECT_FALSE (Lv2Metadata::correctDsp (dspFixture.replace ("\tdoap:description \"TorvaFuzz\" ;\n", "")).error.isEmpty());
    // UI and manifest texts that lack what those corrections look for must also produce an error.
    EXPECT_FALSE (Lv2Metadata::correctUi ("<x>\n\tlv2:requiredFeature\n\t\turid:map ;\n").error.isEmpty());
    EXPECT_FALSE (Lv2Metadata::correctManifest ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n", "https://example.org/p").error.isEmpty());
}

TEST (Lv2MetadataCorrections, UiListsLoseOnlyTheMisplacedItems)
{
    // ui:noUserResize and opts:interface each appear in both lists; only extensionData loses the
    // first, and only optionalFeature loses the second.
    const juce::String ui = "<p:UI>\n"
                            "\tlv2:extensionData\n"
                            "\t\tui:idleInterface ,\n"
                            "\t\topts:interface ,\n"
                            "\t\tui:noUserResize ,\n"
                            "\t\tui:resize ;\n"
                            "\n"
                            "\tlv2:optionalFeature\n"
                            "\t\tui:noUserResize ,\n"
                            "\t\topts:interface ,\n"
                            "\t\topts:options ;\n";
    const auto once = Lv2Metadata::correctUi (ui);
    ASSERT_TRUE (once.error.isEmpty()) << once.error;
    // Every other item, with its order and terminators, stays as it was.
    EXPECT_EQ (once.text, "<p:UI>\n"
                          "\tlv2:extensionData\n"
                          "\t\tui:idleInterface ,\n"
                          "\t\topts:interface ,\n"
                          "\t\tui:resize ;\n"
                          "\n"
                          "\tlv2:optionalFeature\n"
                          "\t\tui:noUserResize ,\n"
                          "\t\topts:options ;\n");
    // Correcting the corrected UI text changes nothing.
    EXPECT_EQ (Lv2Metadata::correctUi (once.text).text, once.text);
}

TEST (Lv2MetadataCorrections, ManifestListsTheFactoryPresetsInsteadOfTheProgram)
{
    const juce::String uri = "https://example.org/p";
    // A manifest with one preset entry whose state refers to a program number.
    const juce::String manifest = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                                  "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                                  "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                                  "\n"
                                  "<https://example.org/p>\n\ta lv2:Plugin ;\n\trdfs:seeAlso <dsp.ttl> .\n"
                                  "\n"
                                  "<https://example.org/p:preset1>\n\ta pset:Preset ;\n\tlv2:appliesTo <https://example.org/p> ;\n"
                                  "\trdfs:label \"Predefinito\" ;\n"
                                  "\tstate:state [ <https://example.org/p:Program> \"0\"^^xsd:int ; ] .\n"
                                  "\n";
    const auto once = Lv2Metadata::correctManifest (manifest, uri);
    ASSERT_TRUE (once.error.isEmpty()) << once.error;
    // The program-number state must be gone.
    EXPECT_FALSE (once.text.contains (":Program"));
    // The plugin's own entry is kept unchanged.
    EXPECT_TRUE (once.text.contains ("<https://example.org/p>\n\ta lv2:Plugin ;\n\trdfs:seeAlso <dsp.ttl> .\n"));
    int presets = 0;
    // Counts exact preset type lines, which must come to one per factory preset.
    for (const auto& line : juce::StringArray::fromLines (once.text))
        presets += line == "\ta pset:Preset ;" ? 1 : 0;
    EXPECT_EQ ((size_t) presets, FactoryPresets::all.size());
    // The first preset's entry now points to presets.ttl in place of the removed state.
    EXPECT_TRUE (once.text.contains ("<https://example.org/p:preset1>\n\ta pset:Preset ;\n\tlv2:appliesTo <https://example.org/p> ;\n"
                                     "\trdfs:seeAlso <presets.ttl> ."));
    // Correcting the corrected manifest changes nothing.
    EXPECT_EQ (Lv2Metadata::correctManifest (once.text, uri).text, once.text);
}
