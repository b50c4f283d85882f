// The generated .vstpreset files as a VST3 host loads them: JUCE's VST3 hosting reads each
// into the built bundle through the SDK's preset-file code, and saves a preset file back.
#include "FactoryPresets.h"
#include "HostTestSupport.h"

#include <gtest/gtest.h>

namespace
{
const juce::File presetFolder (TORVAFUZZ_VST3_PRESET_DIR);

/** One chunk's bytes, found through the file's chunk list as the preset format lays it out. */
juce::MemoryBlock chunkOf (const juce::MemoryBlock& file, const char* wanted)
{
    juce::MemoryInputStream in (file, false);
    in.setPosition (4 + 4 + 32);
    in.setPosition (in.readInt64() + 4);
    for (int i = 0, n = in.readInt(); i < n && ! in.isExhausted(); ++i)
    {
        char id[5] {};
        in.read (id, 4);
        const auto offset = in.readInt64(), size = in.readInt64();
        if (juce::String (id) == wanted && offset >= 0 && size >= 0 && (size_t) (offset + size) <= file.getSize())
            return { (const char*) file.getData() + offset, (size_t) size };
    }
    return {};
}

/** A host's preset-file calls on a hosted VST3: loading a .vstpreset, saving one. */
struct PresetFileCalls : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override
    {
        loaded = client.setPreset (toLoad);
        saved = client.getPreset();
    }

    juce::MemoryBlock toLoad, saved;
    bool loaded = false;
};
} // namespace

TEST (Vst3Presets, FolderHoldsOneFilePerPresetAndNothingElse)
{
    juce::StringArray expected, found;
    for (const auto& preset : FactoryPresets::all)
        expected.add (juce::String::fromUTF8 (preset.name) + ".vstpreset");
    for (const auto& file : presetFolder.findChildFiles (juce::File::findFiles, false))
        found.add (file.getFileName());
    expected.sort (false);
    found.sort (false);
    EXPECT_EQ (found, expected);
}

TEST (Vst3Presets, EachFileLoadsWithItsValuesAndSavesBackItsState)
{
    for (const auto& preset : FactoryPresets::all)
    {
        SCOPED_TRACE (preset.name);
        juce::MemoryBlock data;
        ASSERT_TRUE (presetFolder.getChildFile (juce::String::fromUTF8 (preset.name) + ".vstpreset").loadFileAsData (data));
        auto plugin = TorvaFuzzHostTest::loadPlugin();
        ASSERT_NE (plugin, nullptr);
        auto parameters = plugin->getParameters();
        ASSERT_GE (parameters.size(), 6);
        // Off every preset's values first, so each value the file sets shows.
        for (int i = 0; i < 6; ++i)
            parameters[i]->setValueNotifyingHost (i < 4 ? 0.33f : (i == 4 ? 1.0f - (float) preset.diodes : preset.on ? 0.0f : 1.0f));

        PresetFileCalls calls;
        calls.toLoad = data;
        plugin->getExtensions (calls);
        ASSERT_TRUE (calls.loaded);
        // Every range is 0 to 1, so the normalised values are the values. The host hears of
        // them from its message loop, after its call into the plug-in has returned: never from
        // inside it, where a host holding its own lock (Ardour 7.3) would wait for itself.
        EXPECT_EQ (parameters[0]->getValue(), 0.33f) << "the plug-in called back into the host inside its call";
        const auto v = FactoryPresets::valuesOf (preset);
        const float expected[] { v.gain, v.bass, v.treble, v.level, v.diodes, v.on };
        TorvaFuzzHostTest::dispatchUntil ([&] {
            for (int i = 0; i < 6; ++i)
                if (parameters[i]->getValue() != expected[i])
                    return false;
            return true;
        });
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (parameters[i]->getValue(), expected[i]) << parameters[i]->getName (32);

        // Saved again by the host as a preset file, the component state starts with the
        // preset's state (the framework appends its bypass record).
        const auto presetState = chunkOf (data, "Comp");
        const auto saved = chunkOf (calls.saved, "Comp");
        ASSERT_GT (presetState.getSize(), 0u);
        ASSERT_GE (saved.getSize(), presetState.getSize());
        EXPECT_EQ (juce::MemoryBlock (saved.getData(), presetState.getSize()), presetState);
    }
}
