/*
 * Converts the pedal's state between JUCE memory blocks and CLAP streams. make joins the
 * processor's blob and a bypass section, and read checks a received block and splits it the same
 * way. toStream and fromStream move bytes in loops that accept partial transfers. The two possible
 * bypass sections are built once and reused for writing and for comparing, so a section read back
 * must match one of them byte for byte.
 */
#include "ClapState.h"

#include <cstring>

namespace TorvaFuzzClap::StateBytes
{
namespace
{
constexpr char privateMarker[] = "JUCEPrivateData";

/** The bypass section, byte for byte as JUCE's VST3 wrapper writes it. */
juce::MemoryBlock bypassSection (bool bypassed)
{
    juce::MemoryOutputStream out;
    // The leading eight zero bytes come first; the size written after the tree excludes them.
    out.writeInt64 (0);
    juce::ValueTree privateData (privateMarker);
    privateData.setProperty ("Bypass", juce::var (bypassed), nullptr);
    privateData.writeToStream (out);
    // The data size minus the leading eight bytes is the tree's size. For example, a 40-byte tree
    // gives 48 - 8 = 40.
    out.writeInt64 ((juce::int64) (out.getDataSize() - sizeof (juce::int64)));
    out << privateMarker;
    return out.getMemoryBlock();
}

const juce::MemoryBlock& section (bool bypassed)
{
    // Each section is built once on first use and reused after that.
    static const juce::MemoryBlock off = bypassSection (false), on = bypassSection (true);
    return bypassed ? on : off;
}
} // namespace

juce::MemoryBlock make (juce::AudioProcessor& processor, bool bypassed)
{
    juce::MemoryBlock bytes;
    processor.getStateInformation (bytes);
    bytes.append (section (bypassed).getData(), section (bypassed).getSize());
    return bytes;
}

std::optional<Contents> read (const void* data, size_t size)
{
    const auto* bytes = static_cast<const uint8_t*> (data);
    // The minimum size is 10 bytes: four fixed bytes, a four-byte length, at least one text byte
    // and the final zero.
    if (bytes == nullptr || size <= 9 || size > maxSize)
        return std::nullopt;
    // The first four bytes must equal this fixed value, read in little-endian order.
    if (juce::ByteOrder::littleEndianInt (bytes) != 0x21324356u)
        return std::nullopt;
    const auto length = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);
    // Example: a length of 100 needs at least 109 bytes, namely 8 header bytes, 100 text bytes and
    // one zero, so blobSize is 109.
    if (length <= 0 || (size_t) length + 9 > size)
        return std::nullopt;

    Contents contents;
    contents.blobSize = (size_t) length + 9;
    // The text ends with the one zero byte and holds none before it.
    if (bytes[contents.blobSize - 1] != 0 || std::memchr (bytes + 8, 0, (size_t) length) != nullptr)
        return std::nullopt;
    // The processor's own parser must accept the blob as well.
    if (SavedState::readBlob (bytes, (int) contents.blobSize) == nullptr)
        return std::nullopt;

    const size_t rest = size - contents.blobSize;
    if (rest == 0)
        return contents;
    // Any bytes after the blob must match exactly one of the two prebuilt sections; anything else
    // refuses the whole state.
    for (const bool bypassed : { false, true })
        if (section (bypassed).getSize() == rest && std::memcmp (section (bypassed).getData(), bytes + contents.blobSize, rest) == 0)
        {
            contents.bypassed = bypassed;
            return contents;
        }
    return std::nullopt;
}

bool toStream (const clap_ostream* stream, const juce::MemoryBlock& bytes)
{
    if (stream == nullptr || stream->write == nullptr)
        return false;
    const auto* data = static_cast<const char*> (bytes.getData());
    uint64_t done = 0;
    while (done < bytes.getSize())
    {
        const uint64_t left = bytes.getSize() - done;
        const int64_t written = stream->write (stream, data + done, left);
        // A zero or negative count, or a count beyond what was offered, stops with failure, so a
        // stalled stream cannot loop forever.
        if (written <= 0 || (uint64_t) written > left)
            return false;
        done += (uint64_t) written;
    }
    return true;
}

std::optional<juce::MemoryBlock> fromStream (const clap_istream* stream)
{
    if (stream == nullptr || stream->read == nullptr)
        return std::nullopt;
    // One byte beyond maxSize: filling that byte shows the stream is longer than any state.
    juce::MemoryBlock bytes (maxSize + 1);
    uint64_t done = 0;
    for (;;)
    {
        const uint64_t room = bytes.getSize() - done;
        if (room == 0)
            return std::nullopt; // longer than any state
        const int64_t got = stream->read (stream, static_cast<char*> (bytes.getData()) + done, room);
        // A read of 0 marks the end of the stream.
        if (got == 0)
            break;
        if (got < 0 || (uint64_t) got > room)
            return std::nullopt;
        done += (uint64_t) got;
    }
    // Shrinks the block to the bytes actually read.
    bytes.setSize ((size_t) done);
    return bytes;
}
} // namespace TorvaFuzzClap::StateBytes
