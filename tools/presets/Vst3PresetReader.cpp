/*
 * Checks a .vstpreset image against the chunk layout and returns the bytes of its first Comp
 * chunk, or a Preset holding only a refusal message. read bounds every offset and count taken from
 * the file against its length before touching bytes, keeping the arithmetic in 64 bits. readFile
 * first checks the path: it must be a regular file no larger than maxFileBytes. Only then is the
 * file loaded whole and passed to read.
 */
#include "Vst3PresetReader.h"

#include <cstring>
#include <sys/stat.h>

namespace Vst3PresetReader
{
namespace
{
Preset refused (const juce::String& why) { return { {}, why }; }

juce::int64 int64At (const juce::uint8* p) { return (juce::int64) juce::ByteOrder::littleEndianInt64 (p); }

/** The file's 32 ASCII characters of class ID against ours, in either case. */
bool sameClass (const juce::uint8* text, const juce::String& classId)
{
    // Case is ignored on both sides. A class ID of other than 32 characters never matches, and any
    // file byte of 0x80 or above fails at once.
    const auto wanted = classId.toUpperCase();
    if (wanted.length() != 32)
        return false;
    for (int i = 0; i < 32; ++i)
    {
        const auto c = text[i];
        if (c >= 0x80 || juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) c) != wanted[i])
            return false;
    }
    return true;
}
} // namespace

Preset read (const void* data, size_t size, const juce::String& classId)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto length = (juce::int64) size;
    // The header is the magic, version, class ID and the list offset at byte 40; each list entry
    // is an ID, an offset and a size.
    constexpr juce::int64 headerBytes = 4 + 4 + 32 + 8, entryBytes = 4 + 8 + 8;
    if (length < headerBytes || std::memcmp (bytes, "VST3", 4) != 0)
        return refused (juce::String::fromUTF8 ("non \xc3\xa8 un file .vstpreset"));
    // An empty class ID skips this check, so a preset of any plug-in is accepted.
    if (classId.isNotEmpty() && ! sameClass (bytes + 8, classId))
        return refused (juce::String::fromUTF8 ("\xc3\xa8 il preset di un altro plug-in"));

    const auto listOffset = int64At (bytes + 40);
    // Keeping listOffset at most length - 8 ensures the "List" tag and the 4-byte count can be
    // read.
    if (listOffset < headerBytes || listOffset > length - 8 || std::memcmp (bytes + listOffset, "List", 4) != 0)
        return refused (juce::String::fromUTF8 ("\xc3\xa8 troncato o danneggiato (manca l'elenco dei blocchi)"));
    const auto entries = (juce::int64) juce::ByteOrder::littleEndianInt (bytes + listOffset + 4);
    // The count must fit the bytes after the list header. With 300 bytes and the list at 200, at
    // most (300 - 200 - 8) / 20 = 4 entries are allowed.
    if (entries < 0 || entries > (length - listOffset - 8) / entryBytes)
        return refused (juce::String::fromUTF8 ("\xc3\xa8 troncato o danneggiato (elenco dei blocchi)"));

    for (juce::int64 e = 0; e < entries; ++e)
    {
        const auto* entry = bytes + listOffset + 8 + e * entryBytes;
        // Other chunks, such as Info, are passed over, and only the first Comp entry is used.
        if (std::memcmp (entry, "Comp", 4) != 0)
            continue;
        const auto offset = int64At (entry + 4), chunkSize = int64At (entry + 12);
        // chunkSize is compared with length - offset instead of adding offset + chunkSize, so huge
        // values cannot overflow the sum.
        if (offset < headerBytes || chunkSize < 0 || offset > length || chunkSize > length - offset)
            return refused (juce::String::fromUTF8 ("\xc3\xa8 troncato o danneggiato (lo stato esce dal file)"));
        Preset preset;
        preset.componentState.append (bytes + offset, (size_t) chunkSize);
        return preset;
    }
    return refused ("non contiene lo stato del pedale");
}

Preset readFile (const juce::File& file, const juce::String& classId)
{
    struct stat info {};
    if (::stat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return refused ("non esiste");
    if (! S_ISREG (info.st_mode))
        return refused (juce::String::fromUTF8 ("non \xc3\xa8 un file")); // a folder or a FIFO, which would block the reading
    if (file.getSize() > maxFileBytes)
        return refused (juce::String::fromUTF8 ("\xc3\xa8 troppo grande per essere un preset"));
    juce::MemoryBlock contents;
    if (! file.loadFileAsData (contents))
        return refused (juce::String::fromUTF8 ("non si pu\xc3\xb2 leggere"));
    return read (contents.getData(), contents.getSize(), classId);
}
} // namespace Vst3PresetReader
