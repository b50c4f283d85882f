/*
 * Keeps the player's presets as one file each in a folder, named after the preset plus the
 * extension. `list` scans the folder directly and reads each file through `Vst3PresetReader`, so
 * unusable files come back as problem lines rather than names. `load` returns a file's component
 * state. `save`, `rename` and `remove` first check the name where needed, then that the folder is
 * writable, and return a one-line `juce::Result` for the window.
 */
#include "PresetLibrary.h"

#include "FactoryPresets.h"
#include "Vst3PresetReader.h"

#include <dirent.h>
#include <unistd.h>

namespace
{
// Wraps a name between the two marks used in every message that names a preset.
juce::String quoted (const juce::String& name) { return juce::String::fromUTF8 ("\xc2\xab") + name + juce::String::fromUTF8 ("\xc2\xbb"); }
} // namespace

PresetLibrary::PresetLibrary (juce::File f, juce::String id) : folder (std::move (f)), classId (std::move (id)) {}

// Returns the first rule the name breaks, in the order checked here, or an empty string when it is
// usable.
juce::String PresetLibrary::problemWithName (const juce::String& name)
{
    if (name.trim().isEmpty())
        return juce::String::fromUTF8 ("il nome \xc3\xa8 vuoto");
    if (name.containsChar ('/'))
        return juce::String::fromUTF8 ("il nome non pu\xc3\xb2 contenere \"/\"");
    if (name.startsWithChar ('.'))
        return juce::String::fromUTF8 ("il nome non pu\xc3\xb2 cominciare con un punto");
    // Scans every character: anything below 0x20, or 0x7f, is refused.
    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7f)
            return "il nome contiene un carattere di controllo";
    // Counts characters, not bytes, so a name of 100 accented letters still passes.
    if (name.length() > 100)
        return juce::String::fromUTF8 ("il nome \xc3\xa8 pi\xc3\xb9 lungo di 100 caratteri");
    // Compared case-insensitively, so any capitalisation of a factory name is refused as well.
    for (const auto& preset : FactoryPresets::all)
        if (name.equalsIgnoreCase (juce::String::fromUTF8 (preset.name)))
            return quoted (name) + juce::String::fromUTF8 (" \xc3\xa8 il nome di un preset di fabbrica");
    return {};
}

PresetLibrary::Listing PresetLibrary::list() const
{
    Listing listing;
    // The names as the file system holds them: one that is not UTF-8 is named as such, not mangled.
    struct CloseDir
    {
        void operator() (DIR* d) const { closedir (d); }
    };
    // The deleter closes the directory on every return path, including the early one below.
    std::unique_ptr<DIR, CloseDir> dir (opendir (folder.getFullPathName().toRawUTF8()));
    // A folder that is missing or cannot be opened gives an empty listing with no problem line.
    if (dir == nullptr)
        return listing;
    const juce::String suffix (extension);
    while (const auto* entry = readdir (dir.get()))
    {
        const auto bytes = std::strlen (entry->d_name);
        // Example: "Lead.vstpreset" is 14 bytes and the suffix is 10, so its last 10 bytes are
        // compared. A file named only ".vstpreset" fails the length test.
        const bool presetFile = bytes > (size_t) suffix.length() && std::strcmp (entry->d_name + bytes - (size_t) suffix.length(), extension) == 0;
        // Hidden files are skipped, which matches `problemWithName` refusing a leading dot.
        if (! presetFile || entry->d_name[0] == '.')
            continue;
        if (! juce::CharPointer_UTF8::isValidString (entry->d_name, (int) bytes))
        {
            listing.problems.add (juce::String::fromUTF8 ("un file di preset ignorato: il suo nome non \xc3\xa8 UTF-8 valido"));
            continue;
        }
        const auto fileName = juce::String::fromUTF8 (entry->d_name, (int) bytes);
        const auto name = fileName.dropLastCharacters (suffix.length());
        // The reader also checks the class ID, so presets from another plug-in are reported as
        // problems, not listed.
        const auto preset = Vst3PresetReader::readFile (folder.getChildFile (fileName), classId);
        if (! preset.isValid())
            listing.problems.add ("preset " + quoted (name) + " ignorato: " + preset.problem);
        else
            listing.names.add (name);
    }
    // A natural sort puts "Lead 2" before "Lead 10".
    listing.names.sortNatural();
    // Sorts ignoring case.
    listing.problems.sort (true);
    return listing;
}

juce::Result PresetLibrary::load (const juce::String& name, juce::MemoryBlock& state) const
{
    const auto preset = Vst3PresetReader::readFile (fileFor (name), classId);
    if (! preset.isValid())
        return juce::Result::fail ("il preset " + quoted (name) + " " + preset.problem);
    state = preset.componentState;
    return juce::Result::ok();
}

juce::Result PresetLibrary::writable() const
{
    if (folder.existsAsFile())
        return juce::Result::fail (folder.getFullPathName() + juce::String::fromUTF8 (" \xc3\xa8 un file, non una cartella"));
    // Creates the folder when it is absent, so the first save works on a fresh install.
    if (! folder.isDirectory() && ! folder.createDirectory())
        return juce::Result::fail ("non posso creare la cartella " + folder.getFullPathName());
    if (::access (folder.getFullPathName().toRawUTF8(), W_OK) != 0)
        return juce::Result::fail ("la cartella " + folder.getFullPathName() + juce::String::fromUTF8 (" \xc3\xa8 in sola lettura"));
    return juce::Result::ok();
}

juce::Result PresetLibrary::save (const juce::String& name, const juce::MemoryBlock& fileContents) const
{
    // The name is checked before the folder is touched, so a bad name never creates the folder.
    if (auto why = problemWithName (name); why.isNotEmpty())
        return juce::Result::fail (why);
    if (auto ok = writable(); ok.failed())
        return ok;
    const auto target = fileFor (name);
    // Moving the written file onto a folder of that name would fail, so this is refused up front
    // with a clearer message.
    if (target.isDirectory())
        return juce::Result::fail (quoted (name) + juce::String::fromUTF8 (" \xc3\xa8 gi\xc3\xa0 il nome di una cartella"));
    // The temporary file sits beside the target. It is moved over the target only after all the
    // data is written, and it is deleted when this object goes out of scope.
    juce::TemporaryFile temporary (target);
    if (! temporary.getFile().replaceWithData (fileContents.getData(), fileContents.getSize()) || ! temporary.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("non posso scrivere " + target.getFullPathName() + " (disco pieno?)");
    return juce::Result::ok();
}

juce::Result PresetLibrary::rename (const juce::String& from, const juce::String& to) const
{
    if (auto why = problemWithName (to); why.isNotEmpty())
        return juce::Result::fail (why);
    // Renaming a preset to its own name is allowed through, but any other name already in use is
    // refused.
    if (exists (to) && from != to)
        return juce::Result::fail (juce::String::fromUTF8 ("esiste gi\xc3\xa0 un preset ") + quoted (to));
    if (auto ok = writable(); ok.failed())
        return ok;
    if (! fileFor (from).moveFileTo (fileFor (to)))
        return juce::Result::fail ("non posso rinominare " + quoted (from));
    return juce::Result::ok();
}

juce::Result PresetLibrary::remove (const juce::String& name) const
{
    if (auto ok = writable(); ok.failed())
        return ok;
    // A missing file is reported as a failure, not treated as already removed.
    if (! fileFor (name).existsAsFile() || ! fileFor (name).deleteFile())
        return juce::Result::fail ("non posso eliminare " + quoted (name));
    return juce::Result::ok();
}
