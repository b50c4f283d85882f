#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string>

namespace TorvaFuzzTest
{
/** A state blob around arbitrary text, as the framework's binary XML wrapper writes one:
    magic number, length field (given, or the text's length), the text and a zero byte. */
inline juce::MemoryBlock makeBlob (const std::string& text, std::optional<int32_t> lengthField = {},
                                   uint32_t magic = 0x21324356)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt (lengthField.value_or ((int32_t) text.size()));
    out.write (text.data(), text.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}
} // namespace TorvaFuzzTest
