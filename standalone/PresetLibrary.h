#pragma once

#include <juce_core/juce_core.h>

/** The player's own presets: .vstpreset files in the VST3 preset folder
    (~/.vst3/presets/<maker>/TorvaFuzz/), where VST3 hosts save and look for them too. The files
    are written whole to a temporary sibling first and then moved into place, so a failed save
    leaves the old file. Nothing here overwrites a file unless told to: the window asks first.
    Every refusal is one line of Italian for the window. */
class PresetLibrary
{
public:
    /** `classId`: the pedal's VST3 class ID, which files read here must carry. */
    PresetLibrary (juce::File folder, juce::String classId);

    const juce::File& getFolder() const { return folder; }

    struct Listing
    {
        juce::StringArray names;    // the usable presets, in alphabetical order
        juce::StringArray problems; // one line for each file that is not usable, and why
    };
    Listing list() const;

    /** Why a name cannot be a preset's, or empty: a slash, a control character, a leading dot,
        more than 100 characters, nothing at all, or a factory preset's name. */
    static juce::String problemWithName (const juce::String& name);

    bool exists (const juce::String& name) const { return fileFor (name).exists(); }

    /** The pedal's state saved in that preset. */
    juce::Result load (const juce::String& name, juce::MemoryBlock& state) const;
    /** Writes the preset file (a .vstpreset made by the preset writer), replacing one of that name. */
    juce::Result save (const juce::String& name, const juce::MemoryBlock& fileContents) const;
    /** Refuses a new name that is taken. */
    juce::Result rename (const juce::String& from, const juce::String& to) const;
    juce::Result remove (const juce::String& name) const;

    juce::File fileFor (const juce::String& name) const { return folder.getChildFile (name + extension); }

    static constexpr const char* extension = ".vstpreset";

private:
    juce::Result writable() const;

    juce::File folder;
    juce::String classId;
};
