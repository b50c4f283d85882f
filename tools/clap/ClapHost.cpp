/*
 * Implements a CLAP host on the CLAP C headers. Module opens a .clap with dlopen and initialises
 * its entry. Instance creates a plug-in from the module's factory and answers its host callbacks.
 * InputEvents and OutputEvents give the plug-in event lists for process and flush. Every host
 * callback finds its Instance through host_data and records what the plug-in asked for in public
 * counters. A thread-local flag marks the audio thread around processing, stop_processing and an
 * active flush, so main-thread-only host calls made there, or from a thread other than the
 * creator's, land in offMainThreadCalls.
 */
#include "ClapHost.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace ClapHost
{
namespace
{
// Set only by AudioThreadScope, which turns it on for the scope's lifetime and off at its end.
thread_local bool inAudioThread = false;

struct AudioThreadScope
{
    AudioThreadScope() { inAudioThread = true; }
    ~AudioThreadScope() { inAudioThread = false; }
};
} // namespace

//==============================================================================
Module::Module (const std::string& path)
    : file (path)
{
    // RTLD_NOW resolves every symbol at load, so a missing one fails here; RTLD_LOCAL keeps the
    // library's symbols out of the global namespace.
    library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
    {
        const char* why = dlerror();
        problem = why != nullptr ? why : "cannot open " + path;
        return;
    }
    entry = static_cast<const clap_plugin_entry_t*> (dlsym (library, "clap_entry"));
    if (entry == nullptr)
    {
        problem = path + " has no clap_entry";
        return;
    }
    // Each failure sets problem and stops, so isLoaded stays false unless every step through the
    // factory succeeded.
    if (! clap_version_is_compatible (entry->clap_version) || entry->init == nullptr || entry->get_factory == nullptr)
    {
        problem = path + " has a clap_entry of an incompatible CLAP version";
        return;
    }
    if (! entry->init (path.c_str()))
    {
        problem = path + ": clap_entry.init failed";
        return;
    }
    // Set before the factory lookup, so the destructor still calls deinit when the factory is
    // missing.
    initialised = true;
    factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    if (factory == nullptr)
        problem = path + " has no plug-in factory";
}

Module::~Module()
{
    // deinit runs before dlclose, because its code lives in the library.
    if (initialised && entry->deinit != nullptr)
        entry->deinit();
    if (library != nullptr)
        dlclose (library);
}

uint32_t Module::count() const { return factory != nullptr ? factory->get_plugin_count (factory) : 0; }

const clap_plugin_descriptor_t* Module::descriptor (uint32_t index) const
{
    return factory != nullptr ? factory->get_plugin_descriptor (factory, index) : nullptr;
}

//==============================================================================
InputEvents::InputEvents()
{
    // The lambdas capture nothing, so they convert to C function pointers; ctx carries this object
    // to them.
    clapList.ctx = this;
    clapList.size = [] (const clap_input_events_t* list) {
        return (uint32_t) static_cast<const InputEvents*> (list->ctx)->events.size();
    };
    clapList.get = [] (const clap_input_events_t* list, uint32_t index) -> const clap_event_header_t* {
        const auto& stored = static_cast<const InputEvents*> (list->ctx)->events;
        // An index past the end gives nullptr instead of reading out of range.
        return index < stored.size() ? reinterpret_cast<const clap_event_header_t*> (stored[index].data()) : nullptr;
    };
}

void InputEvents::addValue (uint32_t time, clap_id id, double value)
{
    clap_event_param_value_t event {};
    event.header = { sizeof (event), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
    event.param_id = id;
    event.note_id = -1;
    // -1 in note_id, port, channel and key leaves the value unbound to any particular note.
    event.port_index = event.channel = event.key = -1;
    event.value = value;
    addRaw (&event, sizeof (event));
}

void InputEvents::addRaw (const void* event, uint32_t size)
{
    // Storage is in 64-bit words, so each event is 8-byte aligned, and it is never smaller than a
    // header, so get can always read one. A 4-byte raw event takes two zeroed words, with only its
    // first 4 bytes copied in.
    std::vector<uint64_t> storage ((std::max<uint32_t> (size, sizeof (clap_event_header_t)) + 7) / 8, 0);
    std::memcpy (storage.data(), event, size);
    events.push_back (std::move (storage));
}

OutputEvents::OutputEvents()
{
    clapList.ctx = this;
    clapList.try_push = [] (const clap_output_events_t* list, const clap_event_header_t* event) {
        auto& self = *static_cast<OutputEvents*> (list->ctx);
        // Refusing once capacity events are stored lets a test show the plug-in a full queue; a
        // null event is refused too.
        if (event == nullptr || self.events.size() >= self.capacity)
            return false;
        // Every accepted event keeps its type; id and value are filled only when the event is
        // large enough for its struct, otherwise CLAP_INVALID_ID and 0 remain.
        Event copy { event->type, CLAP_INVALID_ID, 0.0 };
        if (event->type == CLAP_EVENT_PARAM_VALUE && event->size >= sizeof (clap_event_param_value_t))
        {
            const auto* value = reinterpret_cast<const clap_event_param_value_t*> (event);
            copy.id = value->param_id;
            copy.value = value->value;
        }
        else if ((event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END)
                 && event->size >= sizeof (clap_event_param_gesture_t))
            copy.id = reinterpret_cast<const clap_event_param_gesture_t*> (event)->param_id;
        self.events.push_back (copy);
        return true;
    };
}

//==============================================================================
Instance& Instance::self (const clap_host_t* host) { return *static_cast<Instance*> (host->host_data); }

void Instance::mainThreadOnly (const char* function)
{
    // Only records the call; the callback still goes on to do its work.
    if (! onMainThread() || inAudioThread)
        offMainThreadCalls.emplace_back (function);
}

Instance::Instance (Module& module, const char* pluginId, HostFeatures f)
    : features (f), mainThread (std::this_thread::get_id())
{
    host.clap_version = CLAP_VERSION;
    host.host_data = this;
    host.name = "TorvaFuzz test host";
    host.vendor = "TorvaFuzz";
    host.url = "";
    host.version = "1";
    host.get_extension = [] (const clap_host_t* h, const char* id) { return self (h).hostExtension (id); };
    // These callbacks only count; request_callback also sets the flag that runMainThread consumes,
    // and request_process is ignored.
    host.request_restart = [] (const clap_host_t* h) { ++self (h).restartRequests; };
    host.request_process = [] (const clap_host_t*) {};
    host.request_callback = [] (const clap_host_t* h) {
        ++self (h).callbackRequests;
        self (h).callbackRequested = true;
    };

    // Without a loaded module, plugin stays null and isValid is false.
    if (! module.isLoaded())
        return;
    plugin = module.factory->create_plugin (module.factory, &host, pluginId);
    // A plug-in whose init fails is destroyed at once, so the destructor sees null.
    if (plugin != nullptr && ! plugin->init (plugin))
    {
        plugin->destroy (plugin);
        plugin = nullptr;
    }
}

Instance::~Instance()
{
    if (plugin == nullptr)
        return;
    // The plug-in is stopped and deactivated before destroy.
    deactivate();
    plugin->destroy (plugin);
}

const void* Instance::hostExtension (const char* id) const
{
    // These tables are static and shared by every Instance; each callback finds its own Instance
    // through host_data.
    static const clap_host_params_t params {
        [] (const clap_host_t* h, clap_param_rescan_flags flags) {
            self (h).mainThreadOnly ("params.rescan");
            ++self (h).rescans;
            self (h).lastRescanFlags = flags;
        },
        [] (const clap_host_t* h, clap_id, clap_param_clear_flags) { self (h).mainThreadOnly ("params.clear"); },
        [] (const clap_host_t* h) {
            // Only a call from inside the audio scope is recorded here; a call from any other
            // thread is counted without a record.
            if (inAudioThread)
                self (h).offMainThreadCalls.emplace_back ("params.request_flush");
            ++self (h).flushRequests;
        },
    };
    static const clap_host_latency_t latency {
        [] (const clap_host_t* h) {
            self (h).mainThreadOnly ("latency.changed");
            ++self (h).latencyChanges;
        },
    };
    static const clap_host_state_t state { [] (const clap_host_t* h) { self (h).mainThreadOnly ("state.mark_dirty"); } };
    static const clap_host_thread_check_t threadCheck {
        [] (const clap_host_t* h) { return self (h).onMainThread() && ! inAudioThread; },
        [] (const clap_host_t*) { return inAudioThread; },
    };
    static const clap_host_timer_support_t timerSupport {
        [] (const clap_host_t* h, uint32_t period, clap_id* timerId) {
            auto& instance = self (h);
            instance.mainThreadOnly ("timer_support.register_timer");
            if (timerId == nullptr)
                return false;
            *timerId = instance.nextTimer++;
            instance.timers[*timerId] = period;
            return true;
        },
        [] (const clap_host_t* h, clap_id timerId) {
            self (h).mainThreadOnly ("timer_support.unregister_timer");
            // True only if that id was registered.
            return self (h).timers.erase (timerId) == 1;
        },
    };
    // The gui callbacks ignore hint changes and closing, and refuse every resize, show and hide
    // request.
    static const clap_host_gui_t gui {
        [] (const clap_host_t*) {},
        [] (const clap_host_t*, uint32_t, uint32_t) { return false; },
        [] (const clap_host_t*) { return false; },
        [] (const clap_host_t*) { return false; },
        [] (const clap_host_t*, bool) {},
    };

    // An extension is offered only when its feature is on, so a test can hide any of them; null
    // and unknown ids get nullptr.
    if (id == nullptr)
        return nullptr;
    const std::string name (id);
    if (name == CLAP_EXT_PARAMS)
        return features.params ? &params : nullptr;
    if (name == CLAP_EXT_LATENCY)
        return features.latency ? &latency : nullptr;
    if (name == CLAP_EXT_STATE)
        return features.state ? &state : nullptr;
    if (name == CLAP_EXT_THREAD_CHECK)
        return features.threadCheck ? &threadCheck : nullptr;
    if (name == CLAP_EXT_TIMER_SUPPORT)
        return features.timers ? &timerSupport : nullptr;
    if (name == CLAP_EXT_GUI)
        return features.gui ? &gui : nullptr;
    return nullptr;
}

//==============================================================================
bool Instance::activate (double sampleRate, uint32_t minFrames, uint32_t maxFrames)
{
    // Fails without a plug-in or when already active; active then holds the plug-in's own answer.
    if (plugin == nullptr || active)
        return false;
    active = plugin->activate (plugin, sampleRate, minFrames, maxFrames);
    return active;
}

void Instance::deactivate()
{
    if (! active)
        return;
    if (processing)
    {
        // Inside the audio scope, because stop_processing belongs to the audio thread.
        AudioThreadScope audio;
        plugin->stop_processing (plugin);
        processing = false;
    }
    plugin->deactivate (plugin);
    active = false;
}

clap_process_status Instance::process (const std::vector<const float*>& in, const std::vector<float*>& out, uint32_t frames,
                                       const InputEvents* events, OutputEvents* outEvents)
{
    if (plugin == nullptr)
        return CLAP_PROCESS_ERROR;
    // With no events given, a shared empty list is used; with no output list given, the plug-in's
    // output events go to a local list that is then dropped.
    static const InputEvents none;
    OutputEvents discarded;

    std::vector<float*> inputs;
    for (const auto* channel : in)
        inputs.push_back (const_cast<float*> (channel));
    std::vector<float*> outputs (out);
    clap_audio_buffer_t inBuffer {}, outBuffer {};
    inBuffer.data32 = inputs.data();
    inBuffer.channel_count = (uint32_t) inputs.size();
    outBuffer.data32 = outputs.data();
    outBuffer.channel_count = (uint32_t) outputs.size();

    clap_process_t p {};
    p.steady_time = steadyTime;
    p.frames_count = frames;
    p.audio_inputs = &inBuffer;
    p.audio_outputs = &outBuffer;
    // All channels go through a single port on each side, and an empty vector means no port.
    p.audio_inputs_count = inputs.empty() ? 0 : 1;
    p.audio_outputs_count = outputs.empty() ? 0 : 1;
    p.in_events = (events != nullptr ? *events : none).list();
    p.out_events = (outEvents != nullptr ? *outEvents : discarded).list();

    AudioThreadScope audio;
    if (! processing)
    {
        // Processing starts on the first call; if it fails, nothing is processed and processing
        // stays false, so the next call tries again.
        if (! plugin->start_processing (plugin))
            return CLAP_PROCESS_ERROR;
        processing = true;
    }
    const auto status = plugin->process (plugin, &p);
    // Steady time advances whatever the status: three blocks of 256 see 0, 256 and 512.
    steadyTime += frames;
    return status;
}

void Instance::flush (const InputEvents* events, OutputEvents* outEvents)
{
    const auto* p = params();
    if (p == nullptr)
        return;
    static const InputEvents none;
    OutputEvents discarded;
    // The audio scope applies only while active, since an inactive flush belongs to the main
    // thread.
    std::optional<AudioThreadScope> audio;
    if (active)
        audio.emplace();
    p->flush (plugin, (events != nullptr ? *events : none).list(), (outEvents != nullptr ? *outEvents : discarded).list());
}

std::vector<clap_param_info_t> Instance::parameterInfo() const
{
    std::vector<clap_param_info_t> list;
    if (const auto* p = params())
        for (uint32_t i = 0; i < p->count (plugin); ++i)
        {
            clap_param_info_t info {};
            // Entries whose get_info fails are skipped, so list positions can differ from the
            // plug-in's indices.
            if (p->get_info (plugin, i, &info))
                list.push_back (info);
        }
    return list;
}

std::optional<double> Instance::value (clap_id id) const
{
    double v = 0.0;
    const auto* p = params();
    if (p != nullptr && p->get_value (plugin, id, &v))
        return v;
    return std::nullopt;
}

//==============================================================================
std::optional<std::vector<uint8_t>> Instance::saveState (size_t chunk)
{
    const auto* s = state();
    if (s == nullptr)
        return std::nullopt;
    struct Sink
    {
        std::vector<uint8_t> bytes;
        size_t chunk;
    } sink { {}, std::max<size_t> (chunk, 1) };
    clap_ostream_t stream { &sink, [] (const clap_ostream_t* st, const void* data, uint64_t size) -> int64_t {
                               auto& to = *static_cast<Sink*> (st->ctx);
                               // Each write takes at most chunk bytes and reports how many it
                               // took, so a plug-in must loop on short writes: with chunk 3, a
                               // 10-byte write takes 3.
                               const auto n = (size_t) std::min<uint64_t> (size, to.chunk);
                               to.bytes.insert (to.bytes.end(), static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + n);
                               return (int64_t) n;
                           } };
    if (! s->save (plugin, &stream))
        return std::nullopt;
    return std::move (sink.bytes);
}

bool Instance::loadState (const std::vector<uint8_t>& bytes, size_t chunk)
{
    const auto* s = state();
    if (s == nullptr)
        return false;
    struct Source
    {
        const std::vector<uint8_t>& bytes;
        size_t position, chunk;
    } source { bytes, 0, std::max<size_t> (chunk, 1) };
    clap_istream_t stream { &source, [] (const clap_istream_t* st, void* data, uint64_t size) -> int64_t {
                               auto& from = *static_cast<Source*> (st->ctx);
                               // Reads stop at the remaining bytes, so 10 bytes read with chunk 4
                               // and requests of 8 come back as 4, 4, 2, then 0 at the end.
                               const auto n = (size_t) std::min<uint64_t> ({ size, from.chunk, from.bytes.size() - from.position });
                               if (n > 0)
                                   std::memcpy (data, from.bytes.data() + from.position, n);
                               from.position += n;
                               return (int64_t) n;
                           } };
    return s->load (plugin, &stream);
}

void Instance::runMainThread()
{
    if (plugin == nullptr)
        return;
    if (const auto* t = extension<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT))
    {
        // The map is copied first because on_timer may register or unregister timers while it is
        // being iterated; each timer fires once per call, whatever its period.
        const auto registered = timers;
        for (const auto& [timerId, period] : registered)
            t->on_timer (plugin, timerId);
    }
    if (callbackRequested)
    {
        // The flag is cleared before the call, so a request made inside on_main_thread is kept for
        // the next run.
        callbackRequested = false;
        plugin->on_main_thread (plugin);
    }
}
} // namespace ClapHost
