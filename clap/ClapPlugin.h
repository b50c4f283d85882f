#pragma once

// One CLAP instance of the pedal: the host's calls turned into calls of TorvaFuzzProcessor, as
// JUCE's VST3 and LV2 clients do for theirs.

#include "ClapEditor.h"
#include "ClapParameters.h"

#include <clap/ext/audio-ports.h>
#include <clap/ext/gui.h>
#include <clap/ext/latency.h>
#include <clap/ext/state.h>
#include <clap/ext/thread-check.h>
#include <clap/ext/timer-support.h>
#include <clap/plugin.h>

#include <memory>
#include <optional>

namespace TorvaFuzzClap
{
/** The plug-in's descriptor: its identity for every host, fixed at build time. */
const clap_plugin_descriptor_t& descriptor();

class Plugin final
{
public:
    explicit Plugin (const clap_host_t* host);
    ~Plugin();

    const clap_plugin_t* clapPlugin() const noexcept { return &plugin; }

private:
    // The plug-in's functions and those of its extensions, with the instance found from the
    // handle the host gives (nothing happens for a handle that is not one of ours).
    static Plugin* from (const clap_plugin_t* p) noexcept;

    bool init();
    bool activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    clap_process_status process (const clap_process_t& process) noexcept;
    void applyEvent (const clap_event_header_t* event) noexcept;
    void render (const clap_process_t& process, uint32_t start, uint32_t end) noexcept;
    void flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept;
    const void* getExtension (const char* id) const;
    void onMainThread();
    void onTimer (clap_id timerId);

    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const;
    bool saveState (const clap_ostream_t* stream);
    bool loadState (const clap_istream_t* stream);

    bool guiIsApiSupported (const char* api, bool isFloating) const;
    bool guiCreate (const char* api, bool isFloating);
    void guiDestroy();

    bool isMainThread() const;
    bool isAudioThread() const;
    void requestFlush();
    void pumpMessages();
    void setTimer (uint32_t periodMs);

    const clap_host_t* host;
    clap_plugin_t plugin;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_thread_check_t* hostThreadCheck = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;

    std::optional<juce::ScopedJuceInitialiser_GUI> juceRuntime;
    std::unique_ptr<TorvaFuzzProcessor> processor;
    std::unique_ptr<ParameterBridge> parameters;
    std::unique_ptr<EmbeddedEditor> editor;
    std::optional<double> pendingScale;

    bool active = false;
    int reportedLatency = -1;
    clap_id timerId = CLAP_INVALID_ID;
    uint32_t timerPeriod = 0;
    juce::MidiBuffer noMidi;

    JUCE_DECLARE_NON_COPYABLE (Plugin)
};
} // namespace TorvaFuzzClap
