#include "SavedState.h"

#include <cmath>
#include <cstring>
#include <map>

namespace SavedState
{
namespace
{
constexpr uint32_t magicXmlNumber = 0x21324356;

/** The characters XML 1.0 allows, raw or by reference. Refusing the rest keeps a restored
    state identical through save and reload: the writer escapes control characters as
    references that a reader must accept again. */
bool isXmlChar (uint32_t c)
{
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) || (c >= 0xe000 && c <= 0xfffd)
        || (c >= 0x10000 && c <= 0x10ffff);
}

/** Reads one strictly valid UTF-8 sequence at text[i]; returns its length, or 0 if invalid. */
size_t readUtf8 (const unsigned char* text, size_t length, size_t i, uint32_t& c)
{
    const unsigned char first = text[i];
    size_t size = 0;
    uint32_t minimum = 0;

    if (first < 0x80)            { c = first;        size = 1; minimum = 0; }
    else if ((first >> 5) == 6)  { c = first & 0x1f; size = 2; minimum = 0x80; }
    else if ((first >> 4) == 14) { c = first & 0x0f; size = 3; minimum = 0x800; }
    else if ((first >> 3) == 30) { c = first & 0x07; size = 4; minimum = 0x10000; }
    else return 0;

    if (i + size > length)
        return 0;

    for (size_t k = 1; k < size; ++k)
    {
        if ((text[i + k] >> 6) != 2)
            return 0;
        c = (c << 6) | (text[i + k] & 0x3f);
    }

    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (c < minimum || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
        return 0;
    return size;
}

bool startsWith (const char* text, size_t length, size_t i, const char* prefix)
{
    const size_t n = std::strlen (prefix);
    return i + n <= length && std::memcmp (text + i, prefix, n) == 0;
}

bool startsWithIgnoringCase (const char* text, size_t length, size_t i, const char* prefix)
{
    const size_t n = std::strlen (prefix);
    if (i + n > length)
        return false;
    for (size_t k = 0; k < n; ++k)
        if (juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) (unsigned char) text[i + k]) != (juce::juce_wchar) prefix[k])
            return false;
    return true;
}

/** Checks the reference starting at the '&' at text[i]: one of the five predefined entities
    (in any case, as the parser reads them) or a complete decimal or hexadecimal character
    reference to an XML character. Returns the index after its ';', or 0 if it is refused. */
size_t skipReference (const char* text, size_t length, size_t i)
{
    for (const char* entity : { "&amp;", "&quot;", "&apos;", "&lt;", "&gt;" })
        if (startsWithIgnoringCase (text, length, i, entity))
            return i + std::strlen (entity);

    if (! startsWith (text, length, i, "&#"))
        return 0;

    size_t k = i + 2;
    const bool hex = k < length && (text[k] == 'x' || text[k] == 'X');
    if (hex)
        ++k;

    const size_t maxDigits = hex ? 6 : 7;
    uint32_t code = 0;
    size_t digits = 0;
    for (; k < length && text[k] != ';'; ++k, ++digits)
    {
        const int digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) (unsigned char) text[k])
                              : (text[k] >= '0' && text[k] <= '9' ? text[k] - '0' : -1);
        if (digit < 0 || digits >= maxDigits)
            return 0;
        code = code * (hex ? 16u : 10u) + (uint32_t) digit;
    }

    if (k >= length || digits == 0 || ! isXmlChar (code))
        return 0;
    return k + 1;
}

/** Index just past the first occurrence of terminator at or after i, or 0 if there is none. */
size_t skipPast (const char* text, size_t length, size_t i, const char* terminator)
{
    const size_t n = std::strlen (terminator);
    for (size_t k = i; k + n <= length; ++k)
        if (std::memcmp (text + k, terminator, n) == 0)
            return k + n;
    return 0;
}

bool isNameCharacter (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' || c == '.'
        || c == '-';
}

/** Scans one tag from the '<' at text[i] to its '>', with quoted attribute values and their
    references. Element and attribute names must be ASCII XML names: the parser reads some
    names (such as ones starting with a digit) that an element cannot carry. Sets
    selfClosing for "<.../>". Returns the index after '>', or 0. */
size_t skipTag (const char* text, size_t length, size_t i, bool& selfClosing)
{
    char quote = 0;
    for (size_t k = i + 1; k < length;)
    {
        const char c = text[k];
        if (quote == 0 && ((unsigned char) c >= 0x80 || c == '&'))
            return 0;
        if (quote == 0 && isNameCharacter (c) && ! isNameCharacter (text[k - 1])
            && ((c >= '0' && c <= '9') || c == '.' || c == '-'))
            return 0;
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
            else if (c == '<')
                return 0;
            else if (c == '&')
            {
                k = skipReference (text, length, k);
                if (k == 0)
                    return 0;
                continue;
            }
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '<')
            return 0;
        else if (c == '>')
        {
            selfClosing = text[k - 1] == '/';
            return k + 1;
        }
        ++k;
    }
    return 0;
}
/** Text between elements carries nothing in a state, and a value tree has no place for it. */
void removeText (juce::XmlElement& element)
{
    element.deleteAllTextElements();
    for (auto* child : element.getChildIterator())
        removeText (*child);
}
} // namespace

bool isSafeToParse (const char* text, size_t length)
{
    if (length > (size_t) maxBlobSize)
        return false;

    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    for (size_t i = 0; i < length;)
    {
        uint32_t c = 0;
        const size_t size = readUtf8 (bytes, length, i, c);
        if (size == 0 || ! isXmlChar (c))
            return false;
        i += size;
    }

    int depth = 0;
    for (size_t i = 0; i < length;)
    {
        if (text[i] == '&')
        {
            i = skipReference (text, length, i);
        }
        else if (text[i] != '<')
        {
            ++i;
            continue;
        }
        else if (startsWith (text, length, i, "<!--"))
        {
            i = skipPast (text, length, i + 4, "-->");
        }
        else if (startsWith (text, length, i, "<![CDATA["))
        {
            i = skipPast (text, length, i + 9, "]]>");
        }
        else if (startsWith (text, length, i, "<!"))
        {
            return false; // no document type declarations, and so no entity definitions
        }
        else if (startsWith (text, length, i, "<?"))
        {
            i = skipPast (text, length, i + 2, "?>");
        }
        else if (startsWith (text, length, i, "</"))
        {
            bool unused = false;
            i = skipTag (text, length, i, unused);
            --depth;
        }
        else
        {
            bool selfClosing = false;
            i = skipTag (text, length, i, selfClosing);
            if (! selfClosing && ++depth > maxNesting)
                return false;
        }

        if (i == 0)
            return false;
    }
    return true;
}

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
    const auto available = (size_t) juce::jmin (lengthField, sizeInBytes - 8);
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, available));
    const auto length = zero != nullptr ? (size_t) (zero - text) : available;

    if (length == 0 || ! isSafeToParse (text, length))
        return {};

    auto document = juce::parseXML (juce::String::fromUTF8 (text, (int) length));
    if (document != nullptr)
        removeText (*document);
    return document;
}

juce::ValueTree makeCleanState (const juce::ValueTree& document, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    static const juce::Identifier idProperty ("id"), valueProperty ("value"), paramType ("PARAM");

    auto findParameter = [&parameters] (const juce::String& id) -> juce::RangedAudioParameter* {
        for (auto* p : parameters)
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (ranged->getParameterID() == id)
                    return ranged;
        return nullptr;
    };

    auto currentValue = [] (juce::RangedAudioParameter& p) {
        const auto value = p.convertFrom0to1 (p.getValue());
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
        return p.convertFrom0to1 (p.convertTo0to1 (juce::jlimit (range.start, range.end, value)));
    };

    // Where each parameter's child sits: one pass, so a document of many children stays cheap.
    std::map<juce::RangedAudioParameter*, int> lastChild;
    for (int i = 0; i < document.getNumChildren(); ++i)
        if (auto* parameter = findParameter (document.getChild (i).getProperty (idProperty).toString()))
            lastChild[parameter] = i;

    juce::ValueTree clean (document.getType());
    for (int i = 0; i < document.getNumChildren(); ++i)
    {
        const auto child = document.getChild (i);
        const auto id = child.getProperty (idProperty).toString();

        if (auto* parameter = findParameter (id))
        {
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

    for (auto* p : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (lastChild.count (ranged) == 0)
                clean.appendChild ({ paramType, { { idProperty, ranged->getParameterID() }, { valueProperty, currentValue (*ranged) } } },
                                   nullptr);

    return clean;
}
} // namespace SavedState
