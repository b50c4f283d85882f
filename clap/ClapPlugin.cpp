/*
 * Adapts one CLAP plug-in instance to a TorvaFuzzProcessor. The constructor fills the
 * clap_plugin_t table with lambdas that find the instance through from and forward to member
 * functions, and getExtension hands out static tables built the same way. init looks up the host's
 * extensions, starts JUCE on the host's main thread, and builds the processor and its
 * ParameterBridge. activate prepares the processor and deactivate releases it, while process
 * splits each block at its parameter events and renders the pieces in place. State goes through
 * StateBytes, and the host's timer runs JUCE's message queue at the idle or the editor rate.
 */
#include "ClapPlugin.h"

#include "ClapState.h"

#include <cmath>
#include <cstring>

namespace juce::detail
{
// JUCE's Linux message loop, one message at a time (juce_Messaging_linux.cpp).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace TorvaFuzzClap
{
namespace
{
// The host's timers run JUCE's messages: slowly while only parameters move, at the display's
// pace while the editor is open.
constexpr uint32_t idleTimerMs = 100, editorTimerMs = 16;
// More than any host means: refused at activation, as the VST3 refuses them.
constexpr double maxSampleRate = 16.0e6;
// 1u << 20 is 1,048,576 frames. activate refuses a larger maxFrames, which also keeps the later
// (int) casts of frame counts in range.
constexpr uint32_t maxBlockLength = 1u << 20;

// Returns null when the host or its get_extension is missing; otherwise it returns whatever the
// host gives for id, cast to the expected table. Callers still check the table's function
// pointers.
template <typename Extension>
const Extension* hostExtension (const clap_host_t* host, const char* id)
{
    if (host == nullptr || host->get_extension == nullptr)
        return nullptr;
    return static_cast<const Extension*> (host->get_extension (host, id));
}

// A null api reads as unsupported instead of reaching strcmp.
bool isX11 (const char* api) { return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0; }

// Calls f for each non-null event in index order and returns the count the list reported, or 0 for
// a list missing either function. process and flush both read their events through it.
template <typename Function>
uint32_t forEachEvent (const clap_input_events_t* events, Function&& f)
{
    if (events == nullptr || events->size == nullptr || events->get == nullptr)
        return 0;
    const uint32_t count = events->size (events);
    for (uint32_t i = 0; i < count; ++i)
        if (const auto* event = events->get (events, i))
            f (event);
    return count;
}
} // namespace

// Only wires the function table; nothing is built until the host calls init. Every forwarding
// lambda goes through from, so a foreign or null handle makes the call fail or do nothing.
Plugin::Plugin (const clap_host_t* h)
    : host (h)
{
    plugin.desc = &descriptor();
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin_t* p) { auto* self = from (p); return self != nullptr && self->init(); };
    // destroy deletes the instance itself, which runs the destructor's teardown; the handle must
    // not be used after it.
    plugin.destroy = [] (const clap_plugin_t* p) { delete from (p); };
    plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames) {
        auto* self = from (p);
        return self != nullptr && self->activate (rate, minFrames, maxFrames);
    };
    plugin.deactivate = [] (const clap_plugin_t* p) {
        if (auto* self = from (p))
            self->deactivate();
    };
    // start_processing succeeds only after a successful activate. stop_processing has nothing to
    // undo.
    plugin.start_processing = [] (const clap_plugin_t* p) { auto* self = from (p); return self != nullptr && self->active; };
    plugin.stop_processing = [] (const clap_plugin_t*) {};
    // As the VST3 does when the host stops processing: the processor's own reset.
    plugin.reset = [] (const clap_plugin_t* p) {
        // An inactive instance ignores reset, so an unprepared processor is never reset.
        if (auto* self = from (p); self != nullptr && self->active)
            self->processor->reset();
    };
    // A null instance or a null process block is an error, and no buffer is touched.
    plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) -> clap_process_status {
        auto* self = from (p);
        return self != nullptr && process != nullptr ? self->process (*process) : CLAP_PROCESS_ERROR;
    };
    plugin.get_extension = [] (const clap_plugin_t* p, const char* id) -> const void* {
        auto* self = from (p);
        return self != nullptr && id != nullptr ? self->getExtension (id) : nullptr;
    };
    plugin.on_main_thread = [] (const clap_plugin_t* p) {
        if (auto* self = from (p))
            self->onMainThread();
    };
}

// The order matters. The editor goes before the processor it was built on, and the processor is
// released before it is freed. The timer is unregistered so onTimer stops arriving, and JUCE's
// runtime goes last, after this instance's JUCE objects.
Plugin::~Plugin()
{
    editor.reset();
    deactivate();
    if (hostTimers != nullptr && timerId != CLAP_INVALID_ID)
        hostTimers->unregister_timer (host, timerId);
    parameters.reset();
    processor.reset();
    juceRuntime.reset(); // the last instance shuts JUCE down
}

// Recognises our handles by their desc pointer, the address set in the constructor. Any other
// handle yields null, which every forwarding lambda treats as failure.
Plugin* Plugin::from (const clap_plugin_t* p) noexcept
{
    return p != nullptr && p->desc == &descriptor() ? static_cast<Plugin*> (p->plugin_data) : nullptr;
}

//==============================================================================
bool Plugin::init()
{
    // A second init is refused, so the processor and bridge are never built twice.
    if (processor != nullptr)
        return false;

    // Host extensions missing a function are taken as absent.
    hostParams = hostExtension<clap_host_params_t> (host, CLAP_EXT_PARAMS);
    if (hostParams != nullptr && (hostParams->rescan == nullptr || hostParams->request_flush == nullptr))
        hostParams = nullptr;
    hostLatency = hostExtension<clap_host_latency_t> (host, CLAP_EXT_LATENCY);
    if (hostLatency != nullptr && hostLatency->changed == nullptr)
        hostLatency = nullptr;
    hostThreadCheck = hostExtension<clap_host_thread_check_t> (host, CLAP_EXT_THREAD_CHECK);
    if (hostThreadCheck != nullptr && (hostThreadCheck->is_main_thread == nullptr || hostThreadCheck->is_audio_thread == nullptr))
        hostThreadCheck = nullptr;
    hostTimers = hostExtension<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT);
    if (hostTimers != nullptr && (hostTimers->register_timer == nullptr || hostTimers->unregister_timer == nullptr))
        hostTimers = nullptr;

    // Checked after the lookups because isMainThread depends on hostThreadCheck. Without that
    // extension, every thread counts as the main thread.
    if (! isMainThread())
        return false;
    try
    {
        // The host's main thread is JUCE's message thread, and the host's timers run its
        // messages (see pumpMessages).
        juceRuntime.emplace();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        processor = std::make_unique<TorvaFuzzProcessor>();
        parameters = std::make_unique<ParameterBridge> (*processor);
    }
    catch (...)
    {
        // Nothing half-built remains after a failure: the bridge is reset before the processor it
        // was built on.
        parameters.reset();
        processor.reset();
        return false;
    }
    // Installed only once the bridge exists. When the bridge has events for the host, requestFlush
    // asks the host to flush.
    parameters->onEventsForHost = [this] { requestFlush(); };
    // Records the latency as of init, so activate only notifies the host when preparing changes
    // it.
    reportedLatency = processor->getLatencySamples();
    // Registers the idle-rate timer; if registration fails, guiIsApiSupported later refuses every
    // editor.
    setTimer (idleTimerMs);
    return true;
}

bool Plugin::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    // Refused before init, while already active, or off the main thread.
    if (processor == nullptr || active || ! isMainThread())
        return false;
    // The negated test also refuses a NaN rate. For example, rate 48000 with min 32 and max 512
    // passes. Max 0, max 2,000,000, or min 1024 with max 512 are all refused.
    if (! (sampleRate > 0.0 && sampleRate <= maxSampleRate) || maxFrames < 1 || maxFrames > maxBlockLength || minFrames > maxFrames)
        return false;
    try
    {
        processor->setRateAndBufferSizeDetails (sampleRate, (int) maxFrames);
        processor->prepareToPlay (sampleRate, (int) maxFrames);
    }
    catch (...)
    {
        return false;
    }
    // Set only after prepareToPlay succeeded, so process and reset never reach an unprepared
    // processor.
    active = true;

    // Example: init saw 0 samples and prepareToPlay at this rate gives 64. reportedLatency becomes
    // 64, and a host with the latency extension is told the latency changed.
    const int latency = processor->getLatencySamples();
    if (latency != reportedLatency)
    {
        reportedLatency = latency;
        if (hostLatency != nullptr)
            hostLatency->changed (host);
    }
    return true;
}

void Plugin::deactivate()
{
    // Does nothing unless active, so the destructor can call it in any state.
    if (! active)
        return;
    processor->releaseResources();
    active = false;
}

//==============================================================================
clap_process_status Plugin::process (const clap_process_t& p) noexcept
{
    if (! active)
        return CLAP_PROCESS_ERROR;

    // Rendering needs an output port with exactly two channels and both pointers set. Otherwise
    // events are still applied and sent to the host, but the block returns an error.
    const auto* out = p.audio_outputs_count >= 1 ? p.audio_outputs : nullptr;
    const bool canRender = out != nullptr && out->data32 != nullptr && out->channel_count == 2
                           && out->data32[0] != nullptr && out->data32[1] != nullptr;

    // Each event takes effect at its sample: the block is split there. An event earlier than
    // one before it takes effect at once; one past the block, at its end.
    uint32_t position = 0;
    // Example with 256 frames and events at 64, 32 and 300. The first event renders 0 to 64, then
    // applies. The second is clamped to 64, so it applies with nothing rendered. The third is
    // clamped to 256, so 64 to 256 is rendered, then it applies.
    forEachEvent (p.in_events, [&] (const clap_event_header_t* event) {
        const uint32_t time = juce::jlimit (position, p.frames_count, event->time);
        if (canRender && time > position)
            render (p, position, time);
        position = time;
        applyEvent (event);
    });
    // Renders what follows the last event, or the whole block when there were no events.
    if (canRender && position < p.frames_count)
        render (p, position, p.frames_count);

    // The bridge's outgoing events are sent even when the block could not be rendered.
    parameters->sendToHost (p.out_events);
    return canRender ? CLAP_PROCESS_CONTINUE : CLAP_PROCESS_ERROR;
}

void Plugin::render (const clap_process_t& p, uint32_t start, uint32_t end) noexcept
{
    // Called only when canRender held, so output port 0 has two valid channel pointers.
    const auto& out = p.audio_outputs[0];
    const auto* in = p.audio_inputs_count >= 1 ? p.audio_inputs : nullptr;
    // An input with fewer than two channels or a missing pointer counts as absent and is rendered
    // as silence.
    const bool hasInput = in != nullptr && in->data32 != nullptr && in->channel_count >= 2 && in->data32[0] != nullptr
                          && in->data32[1] != nullptr;
    const auto numSamples = end - start;

    // The processor works in place: the input is copied into the output (unless the host
    // already shares the buffers); an input the host left out is silence.
    float* channels[2];
    for (int c = 0; c < 2; ++c)
    {
        // Each slice starts at its own offset into the host's buffers. memmove copes with input
        // and output ranges that overlap without being identical.
        channels[c] = out.data32[c] + start;
        if (! hasInput)
            std::fill (channels[c], channels[c] + numSamples, 0.0f);
        else if (in->data32[c] + start != channels[c])
            std::memmove (channels[c], in->data32[c] + start, numSamples * sizeof (float));
    }

    // The buffer refers to the host's memory rather than copying it, so the processor writes
    // straight into the output.
    juce::AudioBuffer<float> buffer (channels, 2, (int) numSamples);
    // Bypass is checked for each slice, so it follows the events applied before that slice.
    if (parameters->isBypassed())
        processor->processBlockBypassed (buffer, noMidi);
    else
        processor->processBlock (buffer, noMidi);
}

void Plugin::applyEvent (const clap_event_header_t* event) noexcept
{
    // Only core-space parameter value events at least the full struct's size are used; every other
    // event is ignored. The size check keeps the cast from reading past a short event.
    if (event->space_id != CLAP_CORE_EVENT_SPACE_ID || event->type != CLAP_EVENT_PARAM_VALUE
        || event->size < sizeof (clap_event_param_value_t))
        return;
    const auto* change = reinterpret_cast<const clap_event_param_value_t*> (event);
    parameters->setFromHost (change->param_id, change->value);
}

// Flushes parameters outside process: applies the host's changes, then sends the bridge's pending
// events. syncFromHost runs only while inactive and on the main thread.
void Plugin::flush (const clap_input_events_t* in, const clap_output_events_t* out) noexcept
{
    if (parameters == nullptr)
        return;
    forEachEvent (in, [this] (const clap_event_header_t* event) { applyEvent (event); });
    parameters->sendToHost (out);
    if (! active && isMainThread())
        parameters->syncFromHost();
}

void Plugin::onMainThread()
{
    // Does nothing before init or off the main thread.
    if (parameters != nullptr && isMainThread())
        parameters->syncFromHost();
}

void Plugin::onTimer (clap_id id)
{
    // Ignores any other timer id, calls before init, and calls off the main thread.
    if (id != timerId || parameters == nullptr || ! isMainThread())
        return;
    // Pending JUCE messages run first, then the bridge syncs.
    pumpMessages();
    parameters->syncFromHost();
}

//==============================================================================
bool Plugin::isMainThread() const { return hostThreadCheck == nullptr || hostThreadCheck->is_main_thread (host); }
// Without the thread-check extension, no thread counts as the audio thread, so requestFlush always
// asks the host.
bool Plugin::isAudioThread() const { return hostThreadCheck != nullptr && hostThreadCheck->is_audio_thread (host); }

void Plugin::requestFlush()
{
    // Not from the audio thread, where the running process or flush sends the events anyway.
    if (hostParams != nullptr && ! isAudioThread())
        hostParams->request_flush (host);
}

void Plugin::pumpMessages()
{
    // Bounded, so a message that posts another each time cannot hold the host's thread.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    // At most 1000 messages per call. The loop ends early at the first call that reports nothing
    // dispatched.
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

void Plugin::setTimer (uint32_t periodMs)
{
    // Re-registers only when the period changes, for example from 100 to 16 in guiCreate and back
    // in guiDestroy.
    if (hostTimers == nullptr || periodMs == timerPeriod)
        return;
    if (timerId != CLAP_INVALID_ID)
        hostTimers->unregister_timer (host, timerId);
    // Cleared before registering, so a failed registration leaves timerId invalid and timerPeriod
    // 0. The next call then tries again, and guiIsApiSupported refuses the editor meanwhile.
    timerId = CLAP_INVALID_ID;
    timerPeriod = 0;
    if (hostTimers->register_timer (host, periodMs, &timerId))
        timerPeriod = periodMs;
    else
        timerId = CLAP_INVALID_ID;
}

//==============================================================================
bool Plugin::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    // One main stereo port each way with id 0; any other index fails.
    if (index != 0 || processor == nullptr)
        return false;
    info = {};
    info.id = 0;
    // strncpy copies at most CLAP_NAME_SIZE - 1 bytes. info was zeroed first, so a truncated name
    // still ends in a zero.
    std::strncpy (info.name, processor->getBus (isInput, 0)->getName().toRawUTF8(), CLAP_NAME_SIZE - 1);
    info.flags = CLAP_AUDIO_PORT_IS_MAIN;
    info.channel_count = 2;
    info.port_type = CLAP_PORT_STEREO;
    // Pairs the port with port id 0 on the other side for in-place processing.
    info.in_place_pair = 0;
    return true;
}

bool Plugin::saveState (const clap_ostream_t* stream)
{
    if (processor == nullptr || ! isMainThread())
        return false;
    try
    {
        // Syncs first so the saved blob holds the host's latest values; the bypass section added
        // reflects the bridge's current bypass.
        parameters->syncFromHost();
        return StateBytes::toStream (stream, StateBytes::make (*processor, parameters->isBypassed()));
    }
    catch (...)
    {
        return false;
    }
}

bool Plugin::loadState (const clap_istream_t* stream)
{
    if (processor == nullptr || ! isMainThread())
        return false;
    try
    {
        // A stream that fails or is too long, or bytes that read refuses, change nothing.
        const auto bytes = StateBytes::fromStream (stream);
        const auto contents = bytes ? StateBytes::read (bytes->getData(), bytes->getSize()) : std::nullopt;
        if (! contents)
            return false; // refused: the settings stay as they were

        parameters->dropHostChanges();
        // The processor receives only the first blobSize bytes, never the bypass section after
        // them.
        parameters->withoutReporting ([&] { processor->setStateInformation (bytes->getData(), (int) contents->blobSize); });
        // Bypass changes only when the state carried a section; a state without one leaves bypass
        // as it was.
        if (contents->bypassed)
            parameters->setBypassed (*contents->bypassed);
    }
    catch (...)
    {
        return false;
    }
    // Only after a successful load is the host told to re-read every parameter value.
    if (hostParams != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

//==============================================================================
bool Plugin::guiIsApiSupported (const char* api, bool isFloating) const
{
    // Embedded in X11 only, and only where the host's timers can run JUCE's messages.
    return isX11 (api) && ! isFloating && hostTimers != nullptr && timerId != CLAP_INVALID_ID;
}

bool Plugin::guiCreate (const char* api, bool isFloating)
{
    // Only one editor at a time. A scale the host set before creation is applied to the new
    // editor.
    if (processor == nullptr || editor != nullptr || ! guiIsApiSupported (api, isFloating) || ! isMainThread())
        return false;
    try
    {
        parameters->syncFromHost();
        editor = std::make_unique<EmbeddedEditor> (*processor);
        if (pendingScale)
            editor->setScale (*pendingScale);
    }
    catch (...)
    {
        editor.reset();
        return false;
    }
    // Switches to the editor rate so the editor's messages run at display pace.
    setTimer (editorTimerMs);
    return true;
}

void Plugin::guiDestroy()
{
    if (editor == nullptr)
        return;
    editor.reset();
    // Back to the idle rate once no editor remains.
    setTimer (idleTimerMs);
}

//==============================================================================
const void* Plugin::getExtension (const char* extensionId) const
{
    // Each table is static and shared by every instance; its lambdas find the instance from the
    // handle they are given.
    static const clap_plugin_audio_ports_t audioPorts {
        [] (const clap_plugin_t* p, bool) -> uint32_t { return from (p) != nullptr ? 1 : 0; },
        [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info) {
            auto* self = from (p);
            return self != nullptr && info != nullptr && self->audioPortInfo (index, isInput, *info);
        },
    };
    // count reports numParameters for any of our handles, even before init; the other calls fail
    // until the bridge exists.
    static const clap_plugin_params_t params {
        [] (const clap_plugin_t* p) -> uint32_t { return from (p) != nullptr ? numParameters : 0; },
        [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) {
            auto* self = from (p);
            return self != nullptr && self->parameters != nullptr && info != nullptr && self->parameters->getInfo (index, *info);
        },
        [] (const clap_plugin_t* p, clap_id id, double* value) {
            auto* self = from (p);
            return self != nullptr && self->parameters != nullptr && value != nullptr && self->parameters->getValue (id, *value);
        },
        [] (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size) {
            auto* self = from (p);
            return self != nullptr && self->parameters != nullptr && self->parameters->valueToText (id, value, display, size);
        },
        [] (const clap_plugin_t* p, clap_id id, const char* display, double* value) {
            auto* self = from (p);
            return self != nullptr && self->parameters != nullptr && value != nullptr
                   && self->parameters->textToValue (id, display, *value);
        },
        [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
            if (auto* self = from (p))
                self->flush (in, out);
        },
    };
    static const clap_plugin_state_t state {
        [] (const clap_plugin_t* p, const clap_ostream_t* stream) { auto* self = from (p); return self != nullptr && self->saveState (stream); },
        [] (const clap_plugin_t* p, const clap_istream_t* stream) { auto* self = from (p); return self != nullptr && self->loadState (stream); },
    };
    static const clap_plugin_latency_t latency {
        [] (const clap_plugin_t* p) -> uint32_t {
            auto* self = from (p);
            // A negative latency is reported as 0.
            return self != nullptr && self->processor != nullptr ? (uint32_t) juce::jmax (0, self->processor->getLatencySamples()) : 0;
        },
    };
    static const clap_plugin_timer_support_t timers {
        [] (const clap_plugin_t* p, clap_id timer) {
            if (auto* self = from (p))
                self->onTimer (timer);
        },
    };
    static const clap_plugin_gui_t gui {
        [] (const clap_plugin_t* p, const char* api, bool isFloating) {
            auto* self = from (p);
            return self != nullptr && self->guiIsApiSupported (api, isFloating);
        },
        [] (const clap_plugin_t* p, const char** api, bool* isFloating) {
            // The only preferred API is embedded X11, matching guiIsApiSupported.
            if (from (p) == nullptr || api == nullptr || isFloating == nullptr)
                return false;
            *api = CLAP_WINDOW_API_X11;
            *isFloating = false;
            return true;
        },
        [] (const clap_plugin_t* p, const char* api, bool isFloating) {
            auto* self = from (p);
            return self != nullptr && self->guiCreate (api, isFloating);
        },
        [] (const clap_plugin_t* p) {
            if (auto* self = from (p))
                self->guiDestroy();
        },
        [] (const clap_plugin_t* p, double scale) {
            auto* self = from (p);
            // Scales outside 0.25 to 8, and NaN, are refused. An accepted scale is kept for an
            // editor created later.
            if (self == nullptr || ! (scale >= 0.25 && scale <= 8.0))
                return false;
            self->pendingScale = scale;
            return self->editor == nullptr || self->editor->setScale (scale);
        },
        [] (const clap_plugin_t* p, uint32_t* width, uint32_t* height) {
            auto* self = from (p);
            if (self == nullptr || self->editor == nullptr || width == nullptr || height == nullptr)
                return false;
            self->editor->getSize (*width, *height);
            return true;
        },
        [] (const clap_plugin_t*) { return false; },
        [] (const clap_plugin_t* p, clap_gui_resize_hints_t* hints) {
            // Zeroed hints allow no resizing.
            if (from (p) == nullptr || hints == nullptr)
                return false;
            *hints = {};
            return true;
        },
        [] (const clap_plugin_t*, uint32_t*, uint32_t*) { return false; },
        [] (const clap_plugin_t* p, uint32_t width, uint32_t height) {
            // The size cannot change: only the one it has is accepted.
            auto* self = from (p);
            uint32_t w = 0, h = 0;
            if (self == nullptr || self->editor == nullptr)
                return false;
            self->editor->getSize (w, h);
            return w == width && h == height;
        },
        [] (const clap_plugin_t* p, const clap_window_t* window) {
            auto* self = from (p);
            // Needs an existing editor, the main thread and an X11 window before the editor is
            // reparented.
            return self != nullptr && self->editor != nullptr && self->isMainThread() && window != nullptr
                   && isX11 (window->api) && self->editor->setParent (window->x11);
        },
        [] (const clap_plugin_t*, const clap_window_t*) { return false; },
        [] (const clap_plugin_t*, const char*) {},
        [] (const clap_plugin_t* p) {
            auto* self = from (p);
            if (self == nullptr || self->editor == nullptr)
                return false;
            self->editor->setVisible (true);
            // Runs pending JUCE messages at once rather than waiting for the next timer tick.
            self->pumpMessages();
            return true;
        },
        [] (const clap_plugin_t* p) {
            auto* self = from (p);
            if (self == nullptr || self->editor == nullptr)
                return false;
            self->editor->setVisible (false);
            return true;
        },
    };

    // extensionId is non-null here, because the plugin.get_extension lambda checks it first.
    const auto is = [extensionId] (const char* name) { return std::strcmp (extensionId, name) == 0; };
    if (is (CLAP_EXT_AUDIO_PORTS))
        return &audioPorts;
    if (is (CLAP_EXT_PARAMS))
        return &params;
    if (is (CLAP_EXT_STATE))
        return &state;
    if (is (CLAP_EXT_LATENCY))
        return &latency;
    if (is (CLAP_EXT_TIMER_SUPPORT))
        return &timers;
    if (is (CLAP_EXT_GUI))
        return &gui;
    return nullptr;
}
} // namespace TorvaFuzzClap
