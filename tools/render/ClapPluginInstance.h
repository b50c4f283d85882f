#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** A .clap plug-in loaded through the project's own CLAP host (tools/clap), seen as a JUCE plug-in
    instance, so the renderer drives it as it drives a VST3 or an LV2 plug-in. Its ports are
    fixed stereo; parameters are set with their plain values and reach the plug-in as events of
    the next block (or a flush while it is inactive). */
namespace ClapPluginInstance
{
std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& file, juce::String& error);
}
