#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

/** Finding and setting a hosted plug-in's parameters (VST3 or LV2) the way a user names them. */
namespace HostedParameters
{
/** The VST3 parameter ID a JUCE plug-in publishes for a parameter ID string. */
juce::String vst3IdFor (const juce::String& parameterId);

/** The parameter named by its ID string ("gain") or its host name ("Gain"), or nullptr; for a
    VST3 the ID is matched through vst3IdFor, for an LV2 plug-in as the end of its URI. */
juce::AudioProcessorParameter* find (juce::AudioPluginInstance& plugin, const juce::String& key);

/** The normalised value for text as the host shows it ("0.8", "Silicio", "off"), or nothing
    with a reason when the text is not a legal value of that parameter. */
std::optional<float> parseValue (juce::AudioProcessorParameter& parameter, const juce::String& text, juce::String& error);

/** The whole number written in text (decimal digits only) if it lies within 0 to maximum;
    nothing for any other text, however many digits it has. */
std::optional<int> parseWholeNumber (const juce::String& text, int maximum);

/** "0.00 to 1.00" or "Germanio | Silicio". */
juce::String describeRange (juce::AudioProcessorParameter& parameter);
} // namespace HostedParameters
