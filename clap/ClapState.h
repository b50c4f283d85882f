#pragma once

// The pedal's state as CLAP streams carry it: the very bytes the VST3 saves, so a session moves
// between the forms.

#include "SavedState.h"

#include <clap/stream.h>

#include <cstddef>
#include <optional>

namespace TorvaFuzzClap::StateBytes
{
/** No state any form writes comes near this: the processor's blob at its limit and the
    bypass section. A longer stream is refused unread past it. */
inline constexpr size_t maxSize = (size_t) SavedState::maxBlobSize + 256;

/** The VST3's state: the processor's blob, then the section JUCE's VST3 wrapper appends for
    its host bypass (eight zero bytes, a value tree holding "Bypass", its size and the marker
    "JUCEPrivateData"). */
juce::MemoryBlock make (juce::AudioProcessor& processor, bool bypassed);

struct Contents
{
    size_t blobSize = 0;            // the processor's blob is the first blobSize bytes
    std::optional<bool> bypassed;   // absent where the state has no bypass section (the LV2's)
};

/** What a state holds, or nothing unless it is exactly a blob the processor accepts (its length
    field telling its whole size), alone or followed by a bypass section as the VST3 writes it. */
std::optional<Contents> read (const void* data, size_t size);

/** Writes all the bytes, however few the stream takes at a time; false on an error or a
    stream that takes nothing. */
bool toStream (const clap_ostream* stream, const juce::MemoryBlock& bytes);

/** Reads the stream to its end, however few bytes it gives at a time; nothing on an error or
    past maxSize. */
std::optional<juce::MemoryBlock> fromStream (const clap_istream* stream);
} // namespace TorvaFuzzClap::StateBytes
