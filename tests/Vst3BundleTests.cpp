// The built TorvaFuzz.vst3 as a host sees it: the module's factory, read through the VST3
// interfaces, and the plug-in loaded through JUCE's VST3 hosting.
#include "HostTestSupport.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace
{
using namespace Steinberg;

/** dlopens the module inside the bundle and gives access to its factory. */
struct LoadedModule
{
    // Searches the bundle's Contents folder recursively for a .so and takes the first one. Each
    // failing step returns early and leaves the later members at their defaults, which the test
    // asserts on.
    LoadedModule()
    {
        const auto binaries = TorvaFuzzHostTest::bundleFile().getChildFile ("Contents").findChildFiles (juce::File::findFiles, true, "*.so");
        if (binaries.isEmpty())
            return;
        const auto so = binaries.getFirst();
        // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps
        // the module's symbols out of the global scope.
        handle = dlopen (so.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        using EntryFn = bool (*) (void*);
        // The module's entry point runs with the handle before the factory is asked for. entered
        // records its success, so ModuleExit is only called after a successful entry.
        if (auto entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry")))
            entered = entry (handle);
        using FactoryFn = IPluginFactory* (*) ();
        // The factory comes back holding a reference, which the destructor releases.
        if (auto getFactory = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory")))
            factory = getFactory();
    }

    // Teardown runs in reverse: release the factory, then call ModuleExit, then dlclose. Calling
    // release after dlclose would call into unmapped code.
    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();
        if (handle != nullptr)
        {
            using ExitFn = bool (*) ();
            if (entered)
                if (auto exitFn = reinterpret_cast<ExitFn> (dlsym (handle, "ModuleExit")))
                    exitFn();
            dlclose (handle);
        }
    }

    void* handle = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

// A TUID is 16 bytes; copied into a vector, it compares with EXPECT_EQ and prints its bytes on
// failure.
std::vector<uint8_t> bytesOf (const TUID cid) { return { cid, cid + 16 }; }

// Forms a 16-byte class ID from the eight given bytes followed by the eight characters of the
// fixed tail, which both classes share.
std::vector<uint8_t> classId (std::initializer_list<uint8_t> head)
{
    std::vector<uint8_t> id (head);
    for (char c : std::string ("VrekTvkr"))
        id.push_back ((uint8_t) c);
    return id;
}
} // namespace

TEST (Vst3Factory, ReportsTheIdentity)
{
    LoadedModule module;
    // dlerror carries the loader's message when dlopen failed.
    ASSERT_NE (module.handle, nullptr) << dlerror();
    ASSERT_TRUE (module.entered);
    ASSERT_NE (module.factory, nullptr);

    PFactoryInfo info {};
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, TorvaFuzzHostTest::vendor);
    // The vendor must match exactly, and its length must be 16 characters.
    EXPECT_EQ (std::strlen (info.vendor), 16u);
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);

    // The framework adds a compatibility class after the two of the plug-in; check those by position.
    ASSERT_GE (module.factory->countClasses(), 2);
    // Listed in factory order: index 0 is the processor and index 1 the controller. Their IDs
    // differ only in head bytes 4 to 7.
    const struct
    {
        const char* category;
        std::vector<uint8_t> cid;
    } expected[] {
        { "Audio Module Class", classId ({ 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB }) },
        { "Component Controller Class", classId ({ 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD }) },
    };

    // Queries the factory for IPluginFactory2; the result is null if the interface is not
    // supported, and the ASSERT_TRUE then stops the test.
    FUnknownPtr<IPluginFactory2> factory2 (module.factory);
    ASSERT_TRUE (factory2);

    for (int32 i = 0; i < 2; ++i)
    {
        PClassInfo classInfo {};
        ASSERT_EQ (module.factory->getClassInfo (i, &classInfo), kResultOk);
        EXPECT_STREQ (classInfo.category, expected[i].category);
        EXPECT_STREQ (classInfo.name, "TorvaFuzz");
        // 0x7FFFFFFF is the VST3 SDK's value for any number of instances.
        EXPECT_EQ (classInfo.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (bytesOf (classInfo.cid), expected[i].cid) << i;

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (i, &info2), kResultOk);
        EXPECT_STREQ (info2.version, "0.1.0");
        EXPECT_STREQ (info2.subCategories, "Fx");
        EXPECT_STREQ (info2.vendor, TorvaFuzzHostTest::vendor);
        EXPECT_EQ (info2.classFlags, 0u);
        // rfind at position 0 is a prefix test, so any VST 3.x SDK version passes.
        EXPECT_EQ (std::string (info2.sdkVersion).rfind ("VST 3.", 0), 0u) << info2.sdkVersion;
    }
}

TEST (Vst3Host, ListsTheSixParametersThenBypass)
{
    auto plugin = TorvaFuzzHostTest::loadPlugin();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName(), "TorvaFuzz");
    EXPECT_EQ (plugin->getPluginDescription().manufacturerName, TorvaFuzzHostTest::vendor);
    EXPECT_EQ (plugin->getPluginDescription().version, "0.1.0");
    EXPECT_FALSE (plugin->getPluginDescription().isInstrument);

    struct Expected
    {
        const char* id;
        const char* name;
        float defaultValue;
    };
    // The six plug-in parameters come in host order, then the host bypass, which has no string ID.
    const Expected expected[] {
        { "gain", "Gain", 0.5f }, { "bass", "Bass", 0.5f },    { "treble", "Treble", 0.5f }, { "level", "Level", 0.7f },
        { "diodes", "Diodi", 0.0f }, { "on", "On", 1.0f }, { nullptr, "Bypass", 0.0f },
    };

    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 7);
    for (int i = 0; i < 7; ++i)
    {
        // Only JUCE's hosted-parameter type exposes getParameterID, so every entry must cast to
        // it.
        auto* param = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        const auto& e = expected[i];
        EXPECT_EQ (param->getName (64), e.name);
        EXPECT_NEAR (param->getDefaultValue(), e.defaultValue, 1e-6f) << e.name;
        EXPECT_NEAR (param->getValue(), e.defaultValue, 1e-6f) << e.name;

        // Plug-in parameters' IDs come from vst3ParamId of the string ID; bypass gets a fixed
        // number. Either way the ID is compared as its decimal string.
        const uint32_t vstId = e.id != nullptr ? TorvaFuzzHostTest::vst3ParamId (e.id) : 0x62797073u;
        EXPECT_EQ (param->getParameterID(), juce::String (vstId)) << e.name;
    }
    EXPECT_EQ (params[0]->getText (params[0]->getValue(), 16), "0.50");
    // Diodes shows names rather than numbers: at 0 and at 1.
    EXPECT_EQ (params[4]->getText (params[4]->getValue(), 16), "Germanio");
    EXPECT_EQ (params[4]->getText (1.0f, 16), "Silicio");
    EXPECT_EQ (plugin->getBypassParameter(), params[6]);
}

TEST (Vst3Host, StateSurvivesTheHostWrapper)
{
    auto source = TorvaFuzzHostTest::loadPlugin();
    ASSERT_NE (source, nullptr);
    // Each value differs from its default, with diodes and on moved to the opposite end, so a
    // failed restore would show.
    const float newValues[] { 0.91f, 0.12f, 0.77f, 0.33f, 1.0f, 0.0f };
    for (int i = 0; i < 6; ++i)
        source->getParameters()[i]->setValueNotifyingHost (newValues[i]);

    juce::MemoryBlock state;
    source->getStateInformation (state);

    // A second instance, so the values can reach it only through the state block.
    auto restored = TorvaFuzzHostTest::loadPlugin();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (restored->getParameters()[i]->getValue(), newValues[i], 1e-6f) << i;

    // A corrupt chunk leaves the restored values alone.
    juce::MemoryBlock junk (64, true);
    junk.fillWith (0x5a);
    // The 64 bytes of 0x5a must be rejected without touching the parameters.
    restored->setStateInformation (junk.getData(), (int) junk.getSize());
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (restored->getParameters()[i]->getValue(), newValues[i], 1e-6f) << i;
}

TEST (Vst3Host, NonFiniteValuesFromTheHostChangeNoParameterAndNoSavedState)
{
    auto plugin = TorvaFuzzHostTest::loadPlugin();
    ASSERT_NE (plugin, nullptr);
    const float values[] { 0.81f, 0.22f, 0.67f, 0.43f, 1.0f, 0.0f };
    for (int i = 0; i < 6; ++i)
        plugin->getParameters()[i]->setValueNotifyingHost (values[i]);
    plugin->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // The buffer is cleared before every block, so processing runs on silence; a block follows
    // each change so the processor's queue delivers it.
    auto process = [&] {
        buffer.clear();
        plugin->processBlock (buffer, midi);
    };
    process();
    juce::MemoryBlock before;
    // The baseline is taken after one block has processed the valid values.
    plugin->getStateInformation (before);

    // Through the edit controller (setParamNormalized) and the processor's parameter queue.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
        for (int i = 0; i < 6; ++i)
        {
            // Eighteen changes in all: each of three non-finite values on each of the six
            // parameters.
            plugin->getParameters()[i]->setValue (bad);
            process();
        }

    juce::MemoryBlock after;
    plugin->getStateInformation (after);
    // The state must be byte-for-byte unchanged.
    EXPECT_EQ (after, before) << after.toString();
    // The state, read as text, must hold no spelled-out non-finite value either.
    EXPECT_FALSE (after.toString().containsIgnoreCase ("nan") || after.toString().containsIgnoreCase ("inf"));
    plugin->releaseResources();
}

TEST (Vst3Host, AProcessingSetupNoHostCouldMeanIsRefusedAndThePedalPlaysOn)
{
    // A block length of 2^31 - 1 samples: were anything sized from it, the allocation would fail
    // inside the plug-in and the exception unwind into the host.
    auto plugin = TorvaFuzzHostTest::loadPlugin();
    ASSERT_NE (plugin, nullptr);
    // The plug-in must stay usable after this prepare: a normal 512-sample block still has to
    // process.
    plugin->prepareToPlay (48000.0, std::numeric_limits<int>::max());

    juce::AudioBuffer<float> buffer (2, 512);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        // A sine on the left and a constant 0.5 on the right, so both channels carry signal.
        buffer.setSample (0, i, std::sin ((float) i * 0.05f));
        buffer.setSample (1, i, 0.5f);
    }
    juce::MidiBuffer midi;
    plugin->processBlock (buffer, midi);
    // Only finiteness is checked here, not level.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (ch, i)));
    plugin->releaseResources();
}
