// The player's presets as files: read back as hosts write them, refused with one line each when
// they are not presets, and saved, renamed and removed without overwriting anything unasked.
#include "FactoryPresets.h"
#include "PresetLibrary.h"
#include "Vst3PresetReader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Built factory presets are read from this folder, which the build names; each file is the
// preset's name with ".vstpreset" added.
const juce::File factoryFolder (TORVAFUZZ_VST3_PRESET_DIR);

juce::MemoryBlock factoryFile (size_t index)
{
    juce::MemoryBlock data;
    // If the file is missing or unreadable, loadFileAsData leaves the block empty, so a missing
    // factory file shows up as a size check failing rather than a crash.
    factoryFolder.getChildFile (juce::String::fromUTF8 (FactoryPresets::all[index].name) + ".vstpreset").loadFileAsData (data);
    return data;
}

/** The class ID a preset file of the pedal carries. */
juce::String pedalClassId() { return juce::String::fromUTF8 (static_cast<const char*> (factoryFile (0).getData()) + 8, 32); }

// Takes the block by value, so each patched case gets its own copy and the good file it came from
// stays unchanged.
juce::MemoryBlock patched (juce::MemoryBlock file, size_t at, const void* bytes, size_t count)
{
    file.copyFrom (bytes, (int) at, count);
    return file;
}

struct Folder
{
    juce::TemporaryFile holder;
    // Declared after holder, so holder is constructed first and its path is ready when this member
    // is initialised.
    juce::File folder = holder.getFile();
    Folder() { folder.createDirectory(); }
    ~Folder()
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        // The permissions are restored first because a test may leave the folder read-only, which
        // would stop the recursive delete.
        folder.deleteRecursively();
    }
};
} // namespace

TEST (UserPresets, TheReaderTakesThePedalsFilesAndRefusesAnythingElseWithAReason)
{
    const auto good = factoryFile (3);
    // Guards the fixed offsets used below, which reach into the header at bytes 8 to 48 and into
    // the chunk list past it.
    ASSERT_GT (good.getSize(), 100u);
    const auto id = pedalClassId();
    // In the VST3 preset header the chunk list's offset is a little-endian 64-bit value at byte
    // 40, after the four-byte magic, the version and the 32-character class ID at byte 8.
    const auto listOffset = (size_t) juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (good.getData()) + 40);
    const juce::int64 huge = std::numeric_limits<juce::int64>::max(), negative = -8;
    // An entry count far larger than the bytes after the list could hold.
    const juce::uint32 manyEntries = 0x7fffffff;
    struct Case
    {
        const char* what;
        juce::MemoryBlock file;
        const char* problem; // the start of the reason; nullptr for a good file
    };
    // Each patch targets one field of the chunk list: the entry count at list+4, the first entry's
    // size at list+20 (entries start at list+8 as a four-byte ID, an 8-byte offset and an 8-byte
    // size) and that entry's ID at list+8. The test treats that first entry as the state chunk.
    const Case cases[] {
        { "a factory preset", good, nullptr },
        { "an empty file", {}, "non \xc3\xa8 un file .vstpreset" },
        { "text", juce::MemoryBlock ("hello", 5), "non \xc3\xa8 un file .vstpreset" },
        { "another plug-in's", patched (good, 8, "0123456789ABCDEF0123456789ABCDEF", 32), "\xc3\xa8 il preset di un altro plug-in" },
        { "cut inside the header", juce::MemoryBlock (good.getData(), 30), "non \xc3\xa8 un file .vstpreset" },
        { "cut before its chunk list", juce::MemoryBlock (good.getData(), listOffset), "\xc3\xa8 troncato o danneggiato" },
        { "a list offset past the end", patched (good, 40, &huge, 8), "\xc3\xa8 troncato o danneggiato" },
        { "a negative list offset", patched (good, 40, &negative, 8), "\xc3\xa8 troncato o danneggiato" },
        { "more entries than the file holds", patched (good, listOffset + 4, &manyEntries, 4), "\xc3\xa8 troncato o danneggiato" },
        { "a state chunk past the end", patched (good, listOffset + 8 + 12, &huge, 8), "\xc3\xa8 troncato o danneggiato" },
        { "no state chunk", patched (good, listOffset + 8, "Xomp", 4), "non contiene lo stato del pedale" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto preset = Vst3PresetReader::read (c.file.getData(), c.file.getSize(), id);
        // A good file must also yield a non-empty state, not just an empty problem.
        if (c.problem == nullptr)
        {
            EXPECT_TRUE (preset.isValid()) << preset.problem;
            EXPECT_GT (preset.componentState.getSize(), 0u);
        }
        else
            EXPECT_TRUE (preset.problem.startsWith (juce::String::fromUTF8 (c.problem))) << preset.problem;
    }

    // Not files at all: a folder, a FIFO (which would block a plain read), something missing.
    Folder f;
    const auto fifo = f.folder.getChildFile ("fifo.vstpreset");
    // The FIFO must exist for the check to mean anything, so a failed mkfifo stops the test.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_FALSE (Vst3PresetReader::readFile (fifo, id).isValid());
    EXPECT_FALSE (Vst3PresetReader::readFile (f.folder, id).isValid());
    EXPECT_FALSE (Vst3PresetReader::readFile (f.folder.getChildFile ("none.vstpreset"), id).isValid());
}

TEST (UserPresets, NamesThatCannotBeFileNamesOrThatAreTakenAreRefused)
{
    const struct
    {
        const char* name;
        bool fine;
    } cases[] {
        { "Mio suono", true },     { "Caf\xc3\xa9 fuzz", true }, { "", false },      { "   ", false },
        { "a/b", false },          { ".nascosto", false },       { "tab\there", false }, { "Assolo", false },
        { "assolo", false },       { "Assolo 2", true },
    };
    // An empty problem string means the name is accepted; "Assolo" and "assolo" are both refused,
    // so the clash with a taken name ignores case.
    for (const auto& c : cases)
        EXPECT_EQ (PresetLibrary::problemWithName (juce::String::fromUTF8 (c.name)).isEmpty(), c.fine) << c.name;
    // Length alone makes this name fail: 101 plain letters.
    EXPECT_FALSE (PresetLibrary::problemWithName (juce::String::repeatedString ("x", 101)).isEmpty());
}

TEST (UserPresets, SavedRenamedAndRemovedAndListedWithOneLineForEachBadFile)
{
    Folder f;
    const auto presets = f.folder.getChildFile ("presets/Lorenzo Brambati/TorvaFuzz"); // made by the first save
    PresetLibrary library (presets, pedalClassId());
    // Listing before the folder exists gives no names.
    EXPECT_TRUE (library.list().names.isEmpty());

    ASSERT_TRUE (library.save ("Mio suono", factoryFile (2)).wasOk());
    ASSERT_TRUE (library.save ("Altro", factoryFile (5)).wasOk());
    // Three kinds of bad entry: a .vstpreset that is text, a file without the extension, and a
    // file whose name bytes are not UTF-8, written with fopen because a juce::File path is a
    // String.
    presets.getChildFile ("rotto.vstpreset").replaceWithText ("not a preset");
    presets.getChildFile ("note.txt").replaceWithText ("not a preset, and not named as one");
    const char badName[] = "/\xff\xfe.vstpreset";
    const auto rawPath = presets.getFullPathName().toStdString() + badName;
    FILE* raw = std::fopen (rawPath.c_str(), "wb");
    ASSERT_NE (raw, nullptr);
    std::fwrite (factoryFile (1).getData(), 1, factoryFile (1).getSize(), raw);
    std::fclose (raw);

    auto listing = library.list();
    EXPECT_EQ (listing.names, juce::StringArray ({ "Altro", "Mio suono" }));
    // Only the two .vstpreset entries are reported; note.txt is skipped silently, and names come
    // back sorted.
    ASSERT_EQ (listing.problems.size(), 2) << listing.problems.joinIntoString ("\n");
    EXPECT_TRUE (listing.problems.joinIntoString ("\n").contains ("UTF-8"));
    EXPECT_TRUE (listing.problems.joinIntoString ("\n").contains (juce::String::fromUTF8 ("rotto\xc2\xbb ignorato: non \xc3\xa8 un file .vstpreset")));

    juce::MemoryBlock state;
    ASSERT_TRUE (library.load ("Mio suono", state).wasOk());
    // load hands back the same component state the reader extracts from the file that was saved.
    EXPECT_EQ (state, Vst3PresetReader::read (factoryFile (2).getData(), factoryFile (2).getSize(), pedalClassId()).componentState);
    EXPECT_TRUE (library.load ("rotto", state).failed());

    // A rename onto a taken name is refused and changes nothing; a free one moves the file.
    const auto altro = presets.getChildFile ("Altro.vstpreset").loadFileAsString();
    EXPECT_TRUE (library.rename ("Mio suono", "Altro").failed());
    EXPECT_EQ (presets.getChildFile ("Altro.vstpreset").loadFileAsString(), altro);
    EXPECT_TRUE (library.rename ("Mio suono", "a/b").failed());
    ASSERT_TRUE (library.rename ("Mio suono", "Nuovo").wasOk());
    EXPECT_FALSE (library.exists ("Mio suono"));
    EXPECT_TRUE (library.exists ("Nuovo"));
    ASSERT_TRUE (library.remove ("Nuovo").wasOk());
    EXPECT_FALSE (library.exists ("Nuovo"));
    // Removing a name that is already gone fails instead of passing silently.
    EXPECT_TRUE (library.remove ("Nuovo").failed());
    EXPECT_TRUE (library.save ("Assolo", factoryFile (6)).failed()) << "a factory preset's name";

    // A folder where a file cannot be made: one line, and nothing written.
    const auto blocked = f.folder.getChildFile ("blocked");
    // A plain file sits where a parent folder must be made, so the library cannot create its
    // folder under it.
    blocked.replaceWithText ("a file where the folder should be");
    const auto why = PresetLibrary (blocked.getChildFile ("TorvaFuzz"), pedalClassId()).save ("Mio suono", factoryFile (2));
    EXPECT_TRUE (why.failed());
    EXPECT_FALSE (why.getErrorMessage().containsChar ('\n'));
    if (::geteuid() != 0) // root writes into read-only folders
    {
        ::chmod (presets.getFullPathName().toRawUTF8(), 0555);
        // With the folder set to 0555 the save must fail, and its message must give the read-only
        // reason.
        const auto readOnly = library.save ("Terzo", factoryFile (2));
        EXPECT_TRUE (readOnly.getErrorMessage().contains ("sola lettura")) << readOnly.getErrorMessage();
        ::chmod (presets.getFullPathName().toRawUTF8(), 0755);
    }
}
