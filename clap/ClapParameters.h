#pragma once

// The pedal's parameters as a CLAP host sees them, and the way their values travel between the
// host, the audio thread and the editor without a lock on the audio thread.

#include "TorvaFuzzProcessor.h"

#include <clap/events.h>
#include <clap/ext/params.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

namespace TorvaFuzzClap
{
/** A parameter's CLAP id: the VST3 id of the same parameter (the 31-hash of its ID string, top
    bit cleared), so both forms name it by the same number. Fixed forever. */
constexpr clap_id idFor (std::string_view parameterId)
{
    uint32_t hash = 0;
    for (const char c : parameterId)
        hash = 31u * hash + (uint32_t) (unsigned char) c;
    return hash & 0x7fffffffu;
}

/** The host bypass: the VST3's bypass id, the four characters "byps". */
inline constexpr clap_id bypassId = 0x62797073u;

/** The host's list in order: the six parameters as the VST3 lists them, then the bypass. */
inline constexpr std::array<const char*, 6> parameterIds { "gain", "bass", "treble", "level", "diodes", "on" };
inline constexpr uint32_t numParameters = (uint32_t) parameterIds.size() + 1;

/** Events the pedal sends the host: gestures and values made in the editor. */
struct OutgoingEvent
{
    uint16_t type = 0; // CLAP_EVENT_PARAM_GESTURE_BEGIN, _VALUE or _GESTURE_END
    uint32_t slot = 0;
    double value = 0.0;
};

/** The parameters of one instance as CLAP hands them around.

    Values from the host arrive on the audio thread (process, or flush while active). They are
    stored, lock-free, where the processor reads them at the start of its next block; the JUCE
    parameter objects, their value tree and the editor follow on the main thread
    (syncFromHost), since JUCE's listeners take locks.

    Values from the editor reach JUCE's parameters on the main thread as usual and are queued
    here (single producer: the main thread) for the host, which takes them with the next
    process or flush (single consumer: whichever of those runs; CLAP never runs them at once). */
class ParameterBridge final : private juce::AudioProcessorListener
{
public:
    explicit ParameterBridge (TorvaFuzzProcessor& processor);
    ~ParameterBridge() override;

    // [main-thread] The params extension.
    bool getInfo (uint32_t index, clap_param_info_t& info) const;
    bool getValue (clap_id id, double& value) const;
    bool valueToText (clap_id id, double value, char* display, uint32_t size) const;
    bool textToValue (clap_id id, const char* display, double& value) const;

    /** [audio-thread, or main-thread while inactive] A value from the host. Unknown ids and
        values that are not finite or lie outside the parameter's range change nothing; stepped
        parameters take the whole part, as CLAP has them. Lock-free and allocation-free. */
    void setFromHost (clap_id id, double value) noexcept;

    /** Whether the host bypass is on; the audio thread reads it per piece. */
    bool isBypassed() const noexcept { return bypass.get(); }
    /** [main-thread] Sets the host bypass (a restored state does). */
    void setBypassed (bool shouldBeBypassed) noexcept { setBypass (shouldBeBypassed ? 1.0f : 0.0f); }

    /** [main-thread] Brings the JUCE parameters, their tree and so the editor up to the values
        the host sent. */
    void syncFromHost();

    /** [main-thread] Forgets values from the host not yet synced (a state is being restored). */
    void dropHostChanges() noexcept;

    /** [main-thread] Runs f with the processor's parameter callbacks not reported to the host. */
    template <typename Function>
    void withoutReporting (Function&& f)
    {
        ++quietDepth;
        f();
        --quietDepth;
    }

    /** [audio-thread or main-thread] Pushes the editor's gestures and values onto the host's
        output list, in the order they were made; what the list refuses waits for the next
        call. */
    void sendToHost (const clap_output_events* out) noexcept;

    /** True while editor events wait for the host. */
    bool hasEventsForHost() const noexcept;

    /** Called on the main thread when the editor queued events (to ask the host for a flush). */
    std::function<void()> onEventsForHost;

private:
    struct Slot
    {
        clap_id id = CLAP_INVALID_ID;
        juce::RangedAudioParameter* parameter = nullptr; // the bypass for the last slot
        std::atomic<float>* raw = nullptr;                // what the processor reads
        bool stepped = false;
        std::atomic<bool> changedByHost { false };
        bool sentGestureOpen = false; // as the host was told, on the consumer's side
    };

    // An atomic store: the parameter belongs to no processor and has no listeners.
    void setBypass (float value) noexcept { static_cast<juce::AudioProcessorParameter&> (bypass).setValue (value); }
    const Slot* find (clap_id id) const noexcept;
    Slot* find (clap_id id) noexcept;
    float plainValue (const Slot& slot) const noexcept;
    bool push (const Slot& slot, uint16_t type, double value) noexcept;
    bool tryPush (const clap_output_events* out, uint16_t type, Slot& slot, double value) noexcept;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void editorEvent (int index, uint16_t type, float normalised);

    TorvaFuzzProcessor& processor;
    juce::AudioParameterBool bypass { juce::ParameterID { "byps", 1 }, "Bypass", false }; // as the VST3's
    std::array<Slot, numParameters> slots;
    int quietDepth = 0;

    // Editor events for the host: a ring written by the main thread and read by process or
    // flush. Should the host take nothing for long enough to fill it, every value is sent as it
    // is then, in a closed gesture, once the ring has drained.
    static constexpr uint32_t ringSize = 1024;
    std::array<OutgoingEvent, ringSize> ring;
    std::atomic<uint32_t> writeIndex { 0 }, readIndex { 0 };
    std::atomic<bool> overflowed { false };

    JUCE_DECLARE_NON_COPYABLE (ParameterBridge)
};
} // namespace TorvaFuzzClap
