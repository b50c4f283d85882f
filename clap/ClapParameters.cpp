/*
 * Bridges the processor's six JUCE parameters, plus a bypass it owns itself, to the CLAP params
 * extension. Each Slot pairs a CLAP id with its parameter and with the atomic the processor reads.
 * Host values are stored into those atomics on the audio thread and flagged; syncFromHost later
 * copies the flagged ones into the JUCE parameters and their tree on the main thread. Editor
 * changes arrive through the listener callbacks and are queued in a single-producer ring.
 * sendToHost drains that ring into the host's output list and, after an overflow, resends every
 * value inside a closed gesture.
 */
#include "ClapParameters.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace TorvaFuzzClap
{
namespace
{
constexpr size_t maxTextLength = 1024;

// False only for a null or empty destination; longer text is cut, not refused. Example: size 4 and
// text "Ωab", where Ω takes two bytes: the first three characters need 4 bytes, so 'b' is dropped,
// leaving 3 bytes plus the terminator.
bool copyText (const juce::String& text, char* display, uint32_t size)
{
    if (display == nullptr || size == 0)
        return false;
    // Cut on a whole UTF-8 character, so the host never gets half of one.
    const auto cut = text.substring (0, (int) std::min<uint32_t> (size - 1, 1024));
    size_t bytes = cut.getNumBytesAsUTF8();
    juce::String shorter = cut;
    while (bytes > size - 1)
    {
        shorter = shorter.dropLastCharacters (1);
        bytes = shorter.getNumBytesAsUTF8();
    }
    std::memcpy (display, shorter.toRawUTF8(), bytes);
    display[bytes] = 0;
    return true;
}
} // namespace

ParameterBridge::ParameterBridge (TorvaFuzzProcessor& p)
    : processor (p)
{
    // Slot i matches processor parameter index i, as the jassert checks; editorEvent relies on
    // this when it uses the listener's index directly as a slot index.
    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        auto& slot = slots[i];
        slot.id = idFor (parameterIds[i]);
        slot.parameter = processor.parameters.getParameter (parameterIds[i]);
        slot.raw = processor.parameters.getRawParameterValue (parameterIds[i]);
        slot.stepped = slot.parameter->isDiscrete() || slot.parameter->isBoolean();
        jassert (slot.parameter->getParameterIndex() == (int) i);
    }
    // The bypass slot keeps raw as nullptr; plainValue and setFromHost both use that to recognise
    // it.
    auto& last = slots.back();
    last.id = bypassId;
    last.parameter = &bypass;
    last.stepped = true;
    // The listener is registered only after every slot is filled, so no callback ever sees a
    // half-built slot.
    processor.addListener (this);
}

ParameterBridge::~ParameterBridge() { processor.removeListener (this); }

const ParameterBridge::Slot* ParameterBridge::find (clap_id id) const noexcept
{
    for (const auto& slot : slots)
        if (slot.id == id)
            return &slot;
    return nullptr;
}

ParameterBridge::Slot* ParameterBridge::find (clap_id id) noexcept
{
    // The non-const overload reuses the const search, so the linear scan over the slots exists
    // only once.
    return const_cast<Slot*> (std::as_const (*this).find (id));
}

float ParameterBridge::plainValue (const Slot& slot) const noexcept
{
    return slot.raw != nullptr ? slot.raw->load() : bypass.get() ? 1.0f : 0.0f;
}

//==============================================================================
bool ParameterBridge::getInfo (uint32_t index, clap_param_info_t& info) const
{
    if (index >= slots.size())
        return false;
    const auto& slot = slots[index];
    const auto& parameter = *slot.parameter;

    // Zeroed first, so every field left unset, such as the module, is empty.
    info = {};
    info.id = slot.id;
    info.flags = CLAP_PARAM_IS_AUTOMATABLE;
    if (slot.stepped)
        info.flags |= CLAP_PARAM_IS_STEPPED;
    if (slot.id == bypassId)
        info.flags |= CLAP_PARAM_IS_BYPASS;
    info.cookie = nullptr; // events are looked up by id: a cookie from a host is never trusted
    copyText (parameter.getName (CLAP_NAME_SIZE - 1), info.name, CLAP_NAME_SIZE);
    info.module[0] = 0;
    // The range and the default are reported as plain values, not normalised ones.
    info.min_value = parameter.convertFrom0to1 (0.0f);
    info.max_value = parameter.convertFrom0to1 (1.0f);
    info.default_value = parameter.convertFrom0to1 (parameter.getDefaultValue());
    return true;
}

bool ParameterBridge::getValue (clap_id id, double& value) const
{
    const auto* slot = find (id);
    if (slot == nullptr)
        return false;
    value = plainValue (*slot);
    return true;
}

bool ParameterBridge::valueToText (clap_id id, double value, char* display, uint32_t size) const
{
    const auto* slot = find (id);
    if (slot == nullptr || ! std::isfinite (value))
        return false;
    const auto& parameter = *slot->parameter;
    if (slot->stepped)
        value = std::trunc (value);
    // The text the VST3 shows for the same value: JUCE's own, of the normalised value.
    const float normalised = parameter.convertTo0to1 ((float) juce::jlimit (0.0, 1.0, value));
    return copyText (parameter.getText (normalised, 1024), display, size);
}

bool ParameterBridge::textToValue (clap_id id, const char* display, double& value) const
{
    const auto* slot = find (id);
    if (slot == nullptr || display == nullptr)
        return false;
    // JUCE's UTF-8 reading trusts its input: text that is not valid UTF-8, or longer than any
    // value's text, is refused before it gets there.
    const auto length = ::strnlen (display, maxTextLength + 1);
    if (length > maxTextLength || ! juce::CharPointer_UTF8::isValidString (display, (int) length))
        return false;
    const auto& parameter = *slot->parameter;
    // getValueForText returns a normalised value, which is turned back into the plain value the
    // host expects.
    value = parameter.convertFrom0to1 (parameter.getValueForText (juce::String::fromUTF8 (display, (int) length)));
    return true;
}

//==============================================================================
void ParameterBridge::setFromHost (clap_id id, double value) noexcept
{
    auto* slot = find (id);
    // Every range is 0 to 1.
    if (slot == nullptr || ! (value >= 0.0 && value <= 1.0))
        return;
    if (slot->stepped)
        value = std::trunc (value);

    const auto& parameter = *slot->parameter;
    // The round trip through the normalised range snaps the value onto one the parameter can hold.
    const float snapped = parameter.convertFrom0to1 (parameter.convertTo0to1 ((float) value));
    if (slot->raw == nullptr)
    {
        // The bypass has no atomic of its own: the value goes straight into the bypass parameter.
        setBypass (snapped);
        return;
    }
    slot->raw->store (snapped);
    // The release store pairs with the acquire exchange in syncFromHost, so a raised flag is seen
    // together with the value stored before it.
    slot->changedByHost.store (true, std::memory_order_release);
}

void ParameterBridge::syncFromHost()
{
    for (auto& slot : slots)
    {
        // The flag is cleared before the value is read, so a host value that arrives during the
        // sync raises it again and is picked up next time.
        if (slot.raw == nullptr || ! slot.changedByHost.exchange (false, std::memory_order_acquire))
            continue;
        const float value = slot.raw->load();
        // withoutReporting raises quietDepth, so the listener callbacks this call triggers are not
        // sent back to the host as if they came from the editor.
        withoutReporting ([&] { slot.parameter->setValueNotifyingHost (slot.parameter->convertTo0to1 (value)); });
        // The processor already reads the value, so the parameter state sees no change to copy
        // into its tree: the tree, and so the next saved state, is brought up to it here.
        auto child = processor.parameters.state.getChildWithProperty ("id", slot.parameter->getParameterID());
        if (child.isValid())
            child.setProperty ("value", (double) value, nullptr);
    }
}

void ParameterBridge::dropHostChanges() noexcept
{
    for (auto& slot : slots)
        slot.changedByHost.store (false);
}

//==============================================================================
void ParameterBridge::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue)
{
    editorEvent (index, CLAP_EVENT_PARAM_VALUE, newValue);
}

void ParameterBridge::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    editorEvent (index, CLAP_EVENT_PARAM_GESTURE_BEGIN, 0.0f);
}

void ParameterBridge::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    editorEvent (index, CLAP_EVENT_PARAM_GESTURE_END, 0.0f);
}

void ParameterBridge::editorEvent (int index, uint16_t type, float normalised)
{
    // Indices outside the six processor parameters are ignored; the bypass is not one of the
    // processor's parameters.
    if (quietDepth > 0 || index < 0 || index >= (int) parameterIds.size())
        return;
    const auto& slot = slots[(size_t) index];
    // Gesture events carry no value, so 0 is queued for them.
    const double value = type == CLAP_EVENT_PARAM_VALUE ? (double) slot.parameter->convertFrom0to1 (normalised) : 0.0;
    push (slot, type, value);
    // The host is asked for a flush even when push failed, because a set overflow flag also leaves
    // hasEventsForHost true.
    if (onEventsForHost != nullptr)
        onEventsForHost();
}

bool ParameterBridge::push (const Slot& slot, uint16_t type, double value) noexcept
{
    const uint32_t write = writeIndex.load (std::memory_order_relaxed);
    // Unsigned subtraction stays correct when the 32-bit indices wrap: write 5 and read 4294967290
    // give 11. Because 1024 divides 2^32, write % ringSize continues the same sequence across the
    // wrap.
    if (write - readIndex.load (std::memory_order_acquire) >= ringSize)
    {
        overflowed.store (true, std::memory_order_release);
        return false;
    }
    ring[write % ringSize] = { type, (uint32_t) (&slot - slots.data()), value };
    // The release store publishes the entry before the consumer can see the new index.
    writeIndex.store (write + 1, std::memory_order_release);
    return true;
}

bool ParameterBridge::hasEventsForHost() const noexcept
{
    return writeIndex.load() != readIndex.load() || overflowed.load();
}

bool ParameterBridge::tryPush (const clap_output_events* out, uint16_t type, Slot& slot, double value) noexcept
{
    // A missing list counts as a refusal, so the events stay queued for a later call.
    if (out == nullptr || out->try_push == nullptr)
        return false;
    bool pushed = false;
    if (type == CLAP_EVENT_PARAM_VALUE)
    {
        clap_event_param_value_t event {};
        // Fields in order: size, time 0 (the start of the block), the core event space, the type
        // and no flags.
        event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
        event.param_id = slot.id;
        event.note_id = -1;
        event.port_index = event.channel = event.key = -1;
        event.value = value;
        pushed = out->try_push (out, &event.header);
    }
    else
    {
        clap_event_param_gesture_t event {};
        event.header = { sizeof (event), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
        event.param_id = slot.id;
        pushed = out->try_push (out, &event.header);
        if (pushed)
            slot.sentGestureOpen = type == CLAP_EVENT_PARAM_GESTURE_BEGIN;
    }
    return pushed;
}

void ParameterBridge::sendToHost (const clap_output_events* out) noexcept
{
    uint32_t read = readIndex.load (std::memory_order_relaxed);
    const uint32_t write = writeIndex.load (std::memory_order_acquire);
    for (; read != write; ++read)
    {
        const auto& event = ring[read % ringSize];
        // Stops at the first event the host refuses; that event and every later one stay queued
        // for the next call.
        if (! tryPush (out, event.type, slots[event.slot], event.value))
            break;
    }
    readIndex.store (read, std::memory_order_release);
    // The full resend runs only once the ring is empty and an overflow was pending; the exchange
    // clears the pending flag.
    if (read != write || ! overflowed.exchange (false, std::memory_order_acq_rel))
        return;

    // Events were lost to a full ring: the host gets every value as it is now, inside a closed
    // gesture, so nothing it records is left half done.
    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        auto& slot = slots[i];
        // Begin is skipped when a gesture is already open. The && chain stops at the first
        // refusal, and overflowed is then set again so the next call resends every parameter from
        // the first one.
        const bool sent = (slot.sentGestureOpen || tryPush (out, CLAP_EVENT_PARAM_GESTURE_BEGIN, slot, 0.0))
                          && tryPush (out, CLAP_EVENT_PARAM_VALUE, slot, plainValue (slot))
                          && tryPush (out, CLAP_EVENT_PARAM_GESTURE_END, slot, 0.0);
        if (! sent)
        {
            overflowed.store (true);
            return;
        }
    }
}
} // namespace TorvaFuzzClap
