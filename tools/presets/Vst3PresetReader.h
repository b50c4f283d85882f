#pragma once

#include <juce_core/juce_core.h>

/** Reading a .vstpreset file back, as hosts and the app find them in the preset folders: the
    inverse of PresetFiles::vst3PresetFile, with juce_core only. Every offset and size is
    checked against the file before anything is read, so a truncated, hostile or foreign file
    gives a reason and never a read outside it. */
namespace Vst3PresetReader
{
/** Larger files are refused unread (the pedal's state is at most 64 KB). */
constexpr juce::int64 maxFileBytes = 1 << 20;

struct Preset
{
    juce::MemoryBlock componentState; // the 'Comp' chunk
    juce::String problem;             // why the file cannot be used (Italian, for the app); empty if it can
    bool isValid() const { return problem.isEmpty(); }
};

/** The component state of a preset file for the class of that ID (32 hex digits). */
Preset read (const void* data, size_t size, const juce::String& classId);
Preset readFile (const juce::File& file, const juce::String& classId);
} // namespace Vst3PresetReader
