#pragma once

// A small CLAP host on the CLAP headers alone, without JUCE, so that it checks the plug-in's CLAP
// client from the outside: it loads a .clap, offers the host extensions a plug-in asks for
// (parameters, latency, state, thread check, timers, gui), runs the plug-in block by block with
// parameter events, and moves its state through streams. The tests and torvafuzz-render use it.

#include <clap/entry.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin-factory.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ClapHost
{
/** A loaded .clap: its entry, initialised, and its plug-in factory. */
class Module
{
public:
    explicit Module (const std::string& path);
    ~Module();
    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;

    bool isLoaded() const { return factory != nullptr; }
    const std::string& error() const { return problem; }
    const std::string& path() const { return file; }

    uint32_t count() const;
    const clap_plugin_descriptor_t* descriptor (uint32_t index) const;

    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;

private:
    std::string file, problem;
    void* library = nullptr;
    bool initialised = false;
};

/** Events for one process or flush call, kept sorted as the host hands them over unless told
    otherwise; any bytes may be added as an event (to send what a careless host would). */
class InputEvents
{
public:
    InputEvents();
    void addValue (uint32_t time, clap_id id, double value);
    void addRaw (const void* event, uint32_t size);
    void clear() { events.clear(); }
    bool empty() const { return events.empty(); }
    const clap_input_events_t* list() const { return &clapList; }

private:
    std::vector<std::vector<uint64_t>> events; // each 8-byte aligned
    clap_input_events_t clapList {};
};

/** What the plug-in sends back: a copy of every event, or nothing once full. */
class OutputEvents
{
public:
    OutputEvents();
    struct Event
    {
        uint16_t type;
        clap_id id;
        double value; // for CLAP_EVENT_PARAM_VALUE
    };
    std::vector<Event> events;
    size_t capacity = SIZE_MAX;
    const clap_output_events_t* list() const { return &clapList; }

private:
    clap_output_events_t clapList {};
};

/** Which host extensions the plug-in may find. */
struct HostFeatures
{
    bool params = true, latency = true, state = true, threadCheck = true, timers = true, gui = true;
};

/** One plug-in instance, created and initialised, with the host side it talks to. The thread
    that creates it is the host's main thread; process() marks the calling thread as the audio
    thread while it runs. */
class Instance
{
public:
    Instance (Module& module, const char* pluginId, HostFeatures features = {});
    ~Instance();
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;

    bool isValid() const { return plugin != nullptr; }

    template <typename Extension>
    const Extension* extension (const char* id) const
    {
        return plugin != nullptr ? static_cast<const Extension*> (plugin->get_extension (plugin, id)) : nullptr;
    }
    const clap_plugin_params_t* params() const { return extension<clap_plugin_params_t> (CLAP_EXT_PARAMS); }
    const clap_plugin_audio_ports_t* audioPorts() const { return extension<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS); }
    const clap_plugin_state_t* state() const { return extension<clap_plugin_state_t> (CLAP_EXT_STATE); }
    const clap_plugin_latency_t* latency() const { return extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY); }
    const clap_plugin_gui_t* gui() const { return extension<clap_plugin_gui_t> (CLAP_EXT_GUI); }

    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool isActive() const { return active; }

    /** One process call on channels of frames samples (in and out may be the same buffers;
        null input pointers give the plug-in no input). Starts processing first if needed. */
    clap_process_status process (const std::vector<const float*>& in, const std::vector<float*>& out, uint32_t frames,
                                 const InputEvents* events = nullptr, OutputEvents* outEvents = nullptr);
    /** The params extension's flush, on this thread (the audio thread while active). */
    void flush (const InputEvents* events, OutputEvents* outEvents);

    /** The parameters' ids in the plug-in's order, and a value by id. */
    std::vector<clap_param_info_t> parameterInfo() const;
    std::optional<double> value (clap_id id) const;

    /** The state through the state extension, moving at most chunk bytes per call. */
    std::optional<std::vector<uint8_t>> saveState (size_t chunk = SIZE_MAX);
    bool loadState (const std::vector<uint8_t>& bytes, size_t chunk = SIZE_MAX);

    /** Runs what the plug-in asked of the main thread: every registered timer once, and
        on_main_thread if it requested a callback. */
    void runMainThread();

    // What the plug-in asked of the host.
    int rescans = 0, latencyChanges = 0, flushRequests = 0, callbackRequests = 0, restartRequests = 0;
    uint32_t lastRescanFlags = 0;
    std::map<clap_id, uint32_t> timers; // id, period
    std::vector<std::string> offMainThreadCalls; // host functions called from the wrong thread

    const clap_plugin_t* plugin = nullptr;

private:
    static Instance& self (const clap_host_t* host);
    const void* hostExtension (const char* id) const;
    bool onMainThread() const { return std::this_thread::get_id() == mainThread; }
    void mainThreadOnly (const char* function);

    clap_host_t host {};
    HostFeatures features;
    std::thread::id mainThread;
    bool active = false, processing = false, callbackRequested = false;
    clap_id nextTimer = 1;
    int64_t steadyTime = 0;
};
} // namespace ClapHost
