/*
 * Turns each entry of FactoryPresets::all into host preset files. stateOf drives a fresh
 * TorvaFuzzProcessor to the preset's values and captures the bytes it saves. vst3PresetFile wraps
 * those bytes in the .vstpreset chunk layout, one file per preset via writeVst3Presets, while
 * lv2PresetsTtl embeds them as base-64 literals in Turtle. lv2PresetUri and lv2StateKey build the
 * URIs shared by presets.ttl and the manifest entries Lv2Metadata appends, so both must index the
 * table the same way.
 */
#include "PresetFiles.h"

#include "TorvaFuzzProcessor.h"

namespace PresetFiles
{
juce::MemoryBlock stateOf (const FactoryPresets::Preset& preset)
{
    // A new processor per call starts from its defaults, so the state reflects only these six
    // values and never a previous preset.
    TorvaFuzzProcessor processor;
    const auto v = FactoryPresets::valuesOf (preset);
    const std::pair<const char*, float> values[] { { "gain", v.gain },     { "bass", v.bass },     { "treble", v.treble },
                                                    { "level", v.level },   { "diodes", v.diodes }, { "on", v.on } };
    for (const auto& [id, value] : values)
    {
        auto* parameter = processor.parameters.getParameter (id);
        jassert (parameter != nullptr);
        // Values are given in each parameter's own range and converted to 0 to 1, the range
        // setValueNotifyingHost takes.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

juce::String vst3ComponentClassId()
{
    const auto id = juce::VST3ClientExtensions::convertJucePluginId (JucePlugin_ManufacturerCode, JucePlugin_PluginCode,
                                                                     juce::VST3ClientExtensions::InterfaceType::component);
    juce::String text;
    // Each byte becomes two upper-case hex digits, zero-padded, so 0x0a gives "0A". Sixteen bytes
    // give the 32 characters the header holds.
    for (const auto byte : id)
        text << juce::String::toHexString ((int) byte).paddedLeft ('0', 2).toUpperCase();
    return text;
}

juce::MemoryBlock vst3PresetFile (const juce::MemoryBlock& componentState, const juce::String& presetName)
{
    // The layout as Steinberg documents it, every number little-endian: 'VST3', version 1,
    // the class ID in 32 ASCII characters, the offset of the chunk list; the chunks' data;
    // then 'List', the number of chunks and (ID, offset, size) for each.
    juce::XmlElement info ("MetaInfo");
    const std::pair<const char*, juce::String> attributes[] { { "MediaType", "VstPreset" },
                                                              { "PlugInName", JucePlugin_Name },
                                                              { "PlugInCategory", "Fx" },
                                                              { "Name", presetName } };
    for (const auto& [id, value] : attributes)
    {
        auto* attribute = info.createNewChildElement ("Attr");
        attribute->setAttribute ("id", id);
        attribute->setAttribute ("value", value);
        attribute->setAttribute ("type", "string");
        attribute->setAttribute ("flags", "writeProtected");
    }
    // The Info chunk is this XML text in UTF-8, with one Attr element per pair above.
    const auto infoText = info.toString();

    juce::MemoryBlock file;
    juce::MemoryOutputStream out (file, false);
    out.write ("VST3", 4);
    // JUCE output streams write integers little-endian, as the layout needs.
    out.writeInt (1);
    const auto classId = vst3ComponentClassId();
    jassert (classId.length() == 32);
    out.write (classId.toRawUTF8(), 32);
    // The list offset is unknown until both chunks are written, so its 8 bytes at position 40 are
    // reserved now and filled in afterwards.
    const auto listOffsetPosition = out.getPosition();
    out.writeInt64 (0); // filled in below

    struct Chunk
    {
        const char* id;
        juce::int64 offset, size;
    };
    std::vector<Chunk> chunks;
    // The header is 4 + 4 + 32 + 8 = 48 bytes, so Comp always starts at 48. With a 100-byte state,
    // Info starts at 148, and the list follows the Info text.
    chunks.push_back ({ "Comp", out.getPosition(), (juce::int64) componentState.getSize() });
    out.write (componentState.getData(), componentState.getSize());
    chunks.push_back ({ "Info", out.getPosition(), (juce::int64) infoText.getNumBytesAsUTF8() });
    out.write (infoText.toRawUTF8(), infoText.getNumBytesAsUTF8());

    const auto listOffset = out.getPosition();
    // Each list entry is 4 + 8 + 8 = 20 bytes, the entry size Vst3PresetReader expects.
    out.write ("List", 4);
    out.writeInt ((int) chunks.size());
    for (const auto& chunk : chunks)
    {
        out.write (chunk.id, 4);
        out.writeInt64 (chunk.offset);
        out.writeInt64 (chunk.size);
    }
    // Going back overwrites the reserved zero; the flush then leaves the block holding every byte
    // written.
    out.setPosition (listOffsetPosition);
    out.writeInt64 (listOffset);
    out.flush();
    return file;
}

juce::String lv2PresetUri (const juce::String& pluginUri, size_t position)
{
    // Position 0 gives ":preset1", position 1 gives ":preset2".
    return pluginUri + ":preset" + juce::String ((int) position + 1);
}

juce::String lv2StateKey (const juce::String& pluginUri)
{
    return pluginUri + ":StateString";
}

namespace
{
juce::String ttlString (const juce::String& text)
{
    // Backslashes are doubled before quotes are escaped; the other order would double the
    // backslash just put before each quote.
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}
} // namespace

juce::String lv2PresetsTtl (const juce::String& pluginUri)
{
    juce::String ttl;
    ttl << "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
           "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
           "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
           "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
           "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
           "\n"
           "<" << lv2StateKey (pluginUri) << ">\n"
           "\ta rdf:Property ;\n"
           "\trdfs:label \"TorvaFuzz state\" ;\n"
           "\trdfs:comment \"The pedal's settings as the plug-in saves them: its state blob in base-64 text.\" .\n";

    for (size_t i = 0; i < FactoryPresets::all.size(); ++i)
    {
        const auto& preset = FactoryPresets::all[i];
        // Presets follow table order with the same positions correctManifest uses.
        ttl << "\n<" << lv2PresetUri (pluginUri, i) << ">\n"
               "\ta pset:Preset ;\n"
               "\tlv2:appliesTo <" << pluginUri << "> ;\n"
               "\trdfs:label " << ttlString (juce::String::fromUTF8 (preset.name)) << " ;\n"
               "\trdfs:comment " << ttlString (juce::String::fromUTF8 (preset.purpose)) << " ;\n"
               "\tstate:state [\n"
               "\t\t<" << lv2StateKey (pluginUri) << "> " << ttlString (stateOf (preset).toBase64Encoding()) << "\n"
               "\t] .\n";
    }
    return ttl;
}

juce::Result writeVst3Presets (const juce::File& folder)
{
    // createDirectory also succeeds when the folder already exists.
    if (! folder.createDirectory())
        return juce::Result::fail ("cannot create " + folder.getFullPathName());
    // Only files directly in the folder are removed, and a failed deletion is not reported.
    for (const auto& old : folder.findChildFiles (juce::File::findFiles, false, "*.vstpreset"))
        old.deleteFile();
    for (const auto& preset : FactoryPresets::all)
    {
        const auto name = juce::String::fromUTF8 (preset.name);
        // Two presets with the same name map to one file, and the later one wins.
        const auto file = folder.getChildFile (name + ".vstpreset");
        const auto data = vst3PresetFile (stateOf (preset), name);
        // The first failed write ends the run, leaving the presets before it written.
        if (! file.replaceWithData (data.getData(), data.getSize()))
            return juce::Result::fail ("cannot write " + file.getFullPathName());
    }
    return juce::Result::ok();
}
} // namespace PresetFiles
