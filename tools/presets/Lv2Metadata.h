#pragma once

#include <juce_core/juce_core.h>

/** Corrections to the .ttl files the framework's LV2 helper writes into the bundle, applied
    right after it runs. Nothing that hosts or saved sessions rely on changes: the plug-in URI,
    the parameters' URIs, the port symbols and indices, the state key and the latency port
    stay as written. Each correction is idempotent, and one whose anchor is missing (a
    framework update that writes something else) is an error rather than a silent skip. */
namespace Lv2Metadata
{
inline constexpr const char* licence = "https://spdx.org/licenses/AGPL-3.0-or-later";
inline constexpr const char* description =
    "A guitar fuzz pedal with germanium or silicon clipping diodes, two saturating gain stages, "
    "a three-band tone section and an output level, modelled at four times the host rate.";

struct Corrected
{
    juce::String text;
    juce::String error; // empty when every correction found its place
};

/** dsp.ttl: the class lv2:DistortionPlugin and doap:Project, the one-sentence description
    and the licence, the maintainer without empty IRIs, and every integer literal of
    lv2:default, lv2:minimum, lv2:maximum and scale-point rdf:value written as a decimal,
    as the atom:Float range of the parameters says. */
Corrected correctDsp (const juce::String& text);

/** ui.ttl: ui:noUserResize out of lv2:extensionData (it is a feature, not an interface) and
    opts:interface out of lv2:optionalFeature (it is extension data, listed there already). */
Corrected correctUi (const juce::String& text);

/** manifest.ttl: the framework's program presets (a state that only selects program 0)
    replaced by the factory presets, each pointing to presets.ttl. */
Corrected correctManifest (const juce::String& text, const juce::String& pluginUri);

/** Corrects the three files in the bundle and writes presets.ttl beside them. */
juce::Result correctBundle (const juce::File& bundle, const juce::String& pluginUri);
} // namespace Lv2Metadata
