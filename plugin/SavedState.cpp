/*
 * Turns a saved-state blob into an XML document, then turns that document into the tree the
 * parameter state restores. readBlob checks the wrapper's header and bounds the text by the length
 * field, the blob's end and the first zero byte. XmlGate can refuse the text before it is parsed,
 * and text nodes are stripped from the result. makeCleanState makes two passes over the children:
 * one finds the last child naming each parameter, the other writes one PARAM there and flat copies
 * of the rest.
 */
#include "SavedState.h"
#include "XmlGate.h"

#include <cmath>
#include <cstring>
#include <map>

namespace SavedState
{
namespace
{
constexpr uint32_t magicXmlNumber = 0x21324356;

/** Text between elements carries nothing in a state, and a value tree has no place for it. */
void removeText (juce::XmlElement& element)
{
    // Text children go first, so the iterator then meets only element children, each cleaned the
    // same way down the tree.
    element.deleteAllTextElements();
    for (auto* child : element.getChildIterator())
        removeText (*child);
}
} // namespace

std::unique_ptr<juce::XmlElement> readBlob (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || sizeInBytes > maxBlobSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != magicXmlNumber)
        return {};

    const auto lengthField = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (lengthField <= 0)
        return {};

    const char* text = bytes + 8;
    // The text spans the smaller of the length field and the bytes after the header: a 100-byte
    // blob with a field of 500 gives 92 bytes.
    const auto available = (size_t) juce::jmin (lengthField, sizeInBytes - 8);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    // The wrapper's trailing zero, or any earlier one, ends the text; with no zero in range, every
    // available byte is used.
    const auto length = zero != nullptr ? (size_t) (zero - text) : available;

    // Exactly one root element of any name: a state's root has always been free.
    if (! XmlGate::check (text, length, { (size_t) maxBlobSize, maxNesting }).empty())
        return {};

    auto document = juce::parseXML (juce::String::fromUTF8 (text, (int) length));
    if (document != nullptr)
        removeText (*document);
    return document;
}

juce::ValueTree makeCleanState (const juce::ValueTree& document, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    static const juce::Identifier idProperty ("id"), valueProperty ("value"), paramType ("PARAM");

    // A linear search by ID; parameters that are not RangedAudioParameter never match. It runs for
    // each child in both passes.
    auto findParameter = [&parameters] (const juce::String& id) -> juce::RangedAudioParameter* {
        for (auto* p : parameters)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (ranged->getParameterID() == id)
                    return ranged;
        return nullptr;
    };

    auto currentValue = [] (juce::RangedAudioParameter& p) {
        const auto value = p.convertFrom0to1 (p.getValue());
        // A NaN or infinite current value falls back to the default, so neither is written into
        // the tree.
        return std::isfinite (value) ? value : p.convertFrom0to1 (p.getDefaultValue());
    };

    // The parameter state binds each parameter to the last child naming it, of any type, and
    // takes that child's first "value" or, without one, the default.
    auto appliedValue = [&currentValue] (juce::RangedAudioParameter& p, const juce::ValueTree& child) {
        auto value = child.hasProperty (valueProperty) ? (float) child.getProperty (valueProperty)
                                                       : p.convertFrom0to1 (p.getDefaultValue());
        if (! std::isfinite (value))
            value = currentValue (p);
        const auto& range = p.getNormalisableRange();
        // Clamping and then a round trip through 0 to 1 apply the range's interval and skew as the
        // parameter state would: on a 0 to 1 range, 1.7 becomes 1.0.
        return p.convertFrom0to1 (p.convertTo0to1 (juce::jlimit (range.start, range.end, value)));
    };

    // Where each parameter's child sits: one pass, so a document of many children stays cheap.
    std::map<juce::RangedAudioParameter*, int> lastChild;
    // A later child naming the same parameter overwrites the index: children gain, bass, gain
    // leave lastChild[gain] at 2.
    for (int i = 0; i < document.getNumChildren(); ++i)
        if (auto* parameter = findParameter (document.getChild (i).getProperty (idProperty).toString()))
            lastChild[parameter] = i;

    // Only the root's type is carried over; properties set on the root itself are not copied.
    juce::ValueTree clean (document.getType());
    for (int i = 0; i < document.getNumChildren(); ++i)
    {
        const auto child = document.getChild (i);
        const auto id = child.getProperty (idProperty).toString();

        if (auto* parameter = findParameter (id))
        {
            // Earlier children naming the parameter are skipped, so its PARAM sits where the last
            // one stood, whatever that child's type.
            if (lastChild[parameter] == i)
                clean.appendChild ({ paramType, { { idProperty, id }, { valueProperty, appliedValue (*parameter, child) } } }, nullptr);
            continue;
        }

        juce::ValueTree copy (child.getType());
        for (int k = 0; k < child.getNumProperties(); ++k)
        {
            const auto name = child.getPropertyName (k);
            if (! copy.hasProperty (name))
                copy.setProperty (name, child.getProperty (name), nullptr);
        }
        clean.appendChild (copy, nullptr);
    }

    // Parameters the document never names go after all its children, in the parameters' order,
    // carrying their current values so restoring leaves them unchanged.
    for (auto* p : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (lastChild.count (ranged) == 0)
                clean.appendChild ({ paramType, { { idProperty, ranged->getParameterID() }, { valueProperty, currentValue (*ranged) } } },
                                   nullptr);

    return clean;
}
} // namespace SavedState
