#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The pedal's saved state: one line of XML in the framework's binary wrapper (magic number,
    length, UTF-8 text, a zero byte). Reading refuses anything a real state never holds before
    the XML parser sees it (XmlGate), and restoring hands the parameter state a clean tree. */
namespace SavedState
{
/** A real state is a few hundred bytes; anything past this is refused unread. */
inline constexpr int maxBlobSize = 64 * 1024;

/** A real state nests two levels (root and parameters). Deeper documents are refused: the
    parser recurses per level, and its time grows with the square of the depth. */
inline constexpr int maxNesting = 16;

/** The document in a blob, or nullptr if it is refused: 8 bytes or fewer, over the size
    limit, a wrong magic number, a length field of 0 or less, text that XmlGate refuses (under
    maxBlobSize and maxNesting; one root element of any name), or text the parser rejects. A
    length field beyond the data cuts the text at the end of the blob; the text also ends at
    its first zero byte. */
std::unique_ptr<juce::XmlElement> readBlob (const void* data, int sizeInBytes);

/** The tree to restore from a parsed document. It keeps the document's root type and order,
    and holds exactly one "PARAM" child per parameter, carrying the value the parameter state
    would apply for that document (the last child naming the parameter wins; a child with no
    value means the default), clamped and snapped to the parameter's range; a non-finite value
    keeps the parameter's current one, and a parameter the document leaves out is appended with
    its current value. Children naming no parameter are kept as flat copies (type and first
    value of each property), so a newer version's settings are not lost. Restoring this tree
    and saving again gives the same blob every time. */
juce::ValueTree makeCleanState (const juce::ValueTree& document, const juce::Array<juce::AudioProcessorParameter*>& parameters);
} // namespace SavedState
