// The CLAP entry point and its factory, which holds the one plug-in.
#include "ClapPlugin.h"

#include <clap/entry.h>
#include <clap/plugin-factory.h>

#include <cstring>

namespace TorvaFuzzClap
{
const clap_plugin_descriptor_t& descriptor()
{
    // The list ends in nullptr, which is how CLAP marks the end of the features.
    static const char* features[] { CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_DISTORTION,
                                    CLAP_PLUGIN_FEATURE_STEREO, CLAP_PLUGIN_FEATURE_MONO, nullptr };
    // Static, so the pointer the factory hands out stays valid for the library's lifetime.
    static const clap_plugin_descriptor_t d {
        CLAP_VERSION_INIT,
        TORVAFUZZ_CLAP_ID, // fixed forever: hosts keep sessions by it
        JucePlugin_Name,
        JucePlugin_Manufacturer,
        TORVAFUZZ_WEB_ADDRESS,
        "",
        "",
        JucePlugin_VersionString,
        "A guitar fuzz pedal: two diode-clipped gain stages, a three-band tone and an output level, run at four times the host rate.",
        features,
    };
    return d;
}

namespace
{
// Exactly one plug-in: the count is 1 and only index 0 has a descriptor.
const clap_plugin_factory_t factory {
    [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
    [] (const clap_plugin_factory_t*, uint32_t index) -> const clap_plugin_descriptor_t* {
        return index == 0 ? &descriptor() : nullptr;
    },
    [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) -> const clap_plugin_t* {
        // Refuses a missing host or id, an id other than this plug-in's, and a host whose CLAP
        // version is incompatible.
        if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor().id) != 0
            || ! clap_version_is_compatible (host->clap_version))
            return nullptr;
        // Any exception thrown while constructing becomes nullptr, so none crosses the C interface
        // into the host.
        try
        {
            return (new Plugin (host))->clapPlugin();
        }
        catch (...)
        {
            return nullptr;
        }
    },
};
} // namespace
} // namespace TorvaFuzzClap

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry {
    CLAP_VERSION_INIT,
    [] (const char*) { return true; },
    [] {},
    [] (const char* factoryId) -> const void* {
        return factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0 ? &TorvaFuzzClap::factory : nullptr;
    },
};
