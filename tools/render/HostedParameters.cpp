/*
 * Finds a hosted plug-in's parameter by a key and turns a user's text into a normalised value for
 * it. find tries, in order, a hashed ID, an ID ending in ':' and the key, then the parameter's
 * name ignoring case. parseValue treats parameters with few steps as lists of the texts the
 * plug-in shows at each step, and all others as numbers checked against the plug-in's own text for
 * them. Its errors name the accepted values or the range from describeRange.
 */
#include "HostedParameters.h"

#include <cmath>

namespace HostedParameters
{
namespace
{
bool isNumber (const juce::String& text)
{
    const auto t = text.trim();
    // Only digits, signs, dots and exponent letters, with at least one digit: '-0.5' and '1e3'
    // pass, 'dB' and '.' do not.
    return t.isNotEmpty() && t.containsOnly ("0123456789.-+eE") && t.containsAnyOf ("0123456789");
}

bool isDiscrete (juce::AudioProcessorParameter& p)
{
    // Fewer than 32 steps counts as discrete even when the parameter does not declare it; JUCE's
    // default step count is far larger, so continuous parameters fall through.
    return p.isDiscrete() || p.isBoolean() || p.getNumSteps() < 32;
}

juce::StringArray valueTexts (juce::AudioProcessorParameter& p)
{
    juce::StringArray texts;
    // One text per step at evenly spaced normalised points, and at least two: with 3 steps they
    // are read at 0, 0.5 and 1.
    const int steps = juce::jmax (2, p.getNumSteps());
    for (int i = 0; i < steps; ++i)
        texts.add (p.getText ((float) i / (float) (steps - 1), 64));
    return texts;
}
} // namespace

juce::String vst3IdFor (const juce::String& parameterId)
{
    // A 31-based polynomial hash kept to 31 bits: 'a' gives 97, and 'ab' gives 31 * 97 + 98 =
    // 3105.
    uint32_t hash = 0;
    for (const auto c : parameterId)
        hash = 31u * hash + (uint32_t) c;
    return juce::String (hash & 0x7fffffffu);
}

juce::AudioProcessorParameter* find (juce::AudioPluginInstance& plugin, const juce::String& key)
{
    const auto id = vst3IdFor (key);
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == id)
                return p;
    // An LV2 plug-in's parameters are named by URIs that end in ":<id>".
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID().endsWith (":" + key.trim()) && key.trim().isNotEmpty())
                return p;
    // Last, the displayed name, ignoring case and the key's surrounding spaces.
    for (auto* p : plugin.getParameters())
        if (p->getName (256).equalsIgnoreCase (key.trim()))
            return p;
    return nullptr;
}

std::optional<float> parseValue (juce::AudioProcessorParameter& p, const juce::String& rawText, juce::String& error)
{
    const auto text = rawText.trim();
    const auto name = p.getName (64);

    if (isDiscrete (p))
    {
        const auto texts = valueTexts (p);
        const int steps = texts.size();
        // An exact, case-sensitive match against the shown texts comes first; boolean parameters
        // then also take on/off, true/false and yes/no in any case, and last a step index from 0
        // to steps - 1.
        int index = texts.indexOf (text, true);
        if (index < 0 && p.isBoolean())
        {
            if (text.equalsIgnoreCase ("on") || text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
                index = 1;
            else if (text.equalsIgnoreCase ("off") || text.equalsIgnoreCase ("false") || text.equalsIgnoreCase ("no"))
                index = 0;
        }
        if (index < 0)
            index = parseWholeNumber (text, steps - 1).value_or (-1);
        if (index < 0)
        {
            error = "'" + text + "' is not a value of " + name + " (" + texts.joinIntoString (" | ") + ")";
            return std::nullopt;
        }
        // An index maps onto the same points valueTexts read: index 2 of 5 steps gives 0.5.
        return (float) index / (float) (steps - 1);
    }

    if (! isNumber (text))
    {
        error = "'" + text + "' is not a number for " + name;
        return std::nullopt;
    }
    const float normalised = p.getValueForText (text);
    const auto shown = p.getText (normalised, 64);
    // Out of range: the plug-in limited the number, so what it would show differs from it.
    const double step = 1.0 / juce::jmax (1, p.getNumSteps() - 1);
    // The number is refused when the plug-in's text for the normalised value is not a number, or
    // differs from the typed one by more than half of 1 / (steps - 1) plus 1e-9.
    if (! isNumber (shown) || std::abs (shown.getDoubleValue() - text.getDoubleValue()) > 0.5 * step + 1e-9)
    {
        error = "'" + text + "' is out of range for " + name + " (" + describeRange (p) + ")";
        return std::nullopt;
    }
    return normalised;
}

std::optional<int> parseWholeNumber (const juce::String& text, int maximum)
{
    // Digits only, so signs, spaces and an empty string are refused.
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return std::nullopt;

    // Accumulated with a check at every digit, so no count of digits can wrap around.
    int64_t value = 0;
    for (auto c : text)
    {
        value = value * 10 + (c - '0');
        // With maximum 3, '03' gives 3, while '04' is refused as soon as it reaches 4.
        if (value > maximum)
            return std::nullopt;
    }
    return (int) value;
}

juce::String describeRange (juce::AudioProcessorParameter& p)
{
    // Discrete parameters list every shown value; continuous ones give the texts at both ends.
    if (isDiscrete (p))
        return valueTexts (p).joinIntoString (" | ");
    return p.getText (0.0f, 64) + " to " + p.getText (1.0f, 64);
}
} // namespace HostedParameters
