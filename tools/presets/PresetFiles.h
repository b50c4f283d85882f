#pragma once

#include "FactoryPresets.h"

#include <juce_core/juce_core.h>

/** The factory presets written as the files hosts read: the state the pedal saves at each
    preset's settings, wrapped as a VST3 preset file and as LV2 preset resources. */
namespace PresetFiles
{
/** The bytes TorvaFuzzProcessor::getStateInformation gives at the preset's settings. */
juce::MemoryBlock stateOf (const FactoryPresets::Preset& preset);

/** The VST3 component's class ID as a preset file spells it: 32 upper-case hex digits. */
juce::String vst3ComponentClassId();

/** A .vstpreset file: header, the component state as the 'Comp' chunk, a meta-information
    'Info' chunk naming the preset, and the chunk list. Loading it gives the component
    exactly this state; bypass and the controller's own state are left as they are. */
juce::MemoryBlock vst3PresetFile (const juce::MemoryBlock& componentState, const juce::String& presetName);

/** The URI of the preset at a position of the table ("<plug-in URI>:preset<position + 1>"). */
juce::String lv2PresetUri (const juce::String& pluginUri, size_t position);

/** The LV2 state key the plug-in's state restore reads: the state blob as JUCE's base-64 text. */
juce::String lv2StateKey (const juce::String& pluginUri);

/** presets.ttl: the state key's definition and one pset:Preset per table entry, each with its
    label, a comment and its state in the form the plug-in's LV2 state restore reads. */
juce::String lv2PresetsTtl (const juce::String& pluginUri);

/** Writes every preset as "<name>.vstpreset" into the folder, after removing any other
    .vstpreset files there, so a renamed or removed preset leaves nothing behind. */
juce::Result writeVst3Presets (const juce::File& folder);
} // namespace PresetFiles
