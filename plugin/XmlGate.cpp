/*
 * Reads an XML document with expat before JUCE does, and returns an empty string if it passes or
 * one line saying why not. check starts a Pass at outer level 0. Each Pass builds a UTF-8 expat
 * parser and registers static callbacks, which find the Pass again through the parser's user-data
 * pointer. The first problem any callback reports is kept, and the parser is stopped there.
 * Attribute values that start with '<' get a nested Pass that carries on the depth count, so the
 * depth limit holds across the nesting.
 */
#include "XmlGate.h"

#include <expat.h>

#include <cstring>
#include <memory>

namespace XmlGate
{
namespace
{
bool isAscii (const char* text)
{
    for (; *text != 0; ++text)
        if ((unsigned char) *text >= 0x80)
            return false;
    return true;
}

bool equalsIgnoringAsciiCase (const char* a, const char* b)
{
    // OR-ing with 0x20 turns ASCII capitals into lower case, e.g. 'U' (0x55) becomes 'u' (0x75),
    // so "utf-8" matches "UTF-8".
    for (; *a != 0 && *b != 0; ++a, ++b)
        if ((*a | 0x20) != (*b | 0x20))
            return false;
    // Both strings must end together; if one is longer, its next character is non-zero and the
    // test fails.
    return *a == *b;
}

/** A value that JUCE may read as XML later: its first character after white space is '<'. */
bool holdsDocument (const char* value)
{
    value += std::strspn (value, " \t\r\n");
    return *value == '<';
}

/** One expat pass over one document; a nested document gets a pass of its own. */
class Pass
{
public:
    Pass (const Limits& l, int levels, const ElementCheck& c) : limits (l), outerLevels (levels), elementCheck (c) {}

    std::string run (const char* text, size_t length)
    {
        if (length == 0)
            return "empty";
        // The size in the message is rounded down to whole KB, e.g. a maxBytes of 100000 reads as
        // "97 KB".
        if (length > limits.maxBytes)
            return "larger than " + std::to_string (limits.maxBytes / 1024) + " KB";

        // The encoding given here overrides any declaration: the bytes are read as UTF-8.
        std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> owner (XML_ParserCreate ("UTF-8"), &XML_ParserFree);
        if (owner == nullptr)
            return "out of memory";
        parser = owner.get();
        XML_SetUserData (parser, this);
        XML_SetElementHandler (parser, &Pass::start, &Pass::end);
        XML_SetStartDoctypeDeclHandler (parser, &Pass::doctype);
        XML_SetXmlDeclHandler (parser, &Pass::declaration);

        // A callback that stops the parser also makes XML_Parse fail, so the generic
        // well-formedness message is used only when no callback recorded a reason.
        if (XML_Parse (parser, text, (int) length, XML_TRUE) == XML_STATUS_ERROR && problem.empty())
            problem = "not well-formed XML (line " + std::to_string (XML_GetCurrentLineNumber (parser)) + ": "
                    + XML_ErrorString (XML_GetErrorCode (parser)) + ")";
        return problem;
    }

private:
    void stop (const std::string& why)
    {
        if (problem.empty())
            problem = why;
        // XML_FALSE means the parse cannot be resumed: it ends at this callback.
        XML_StopParser (parser, XML_FALSE);
    }

    std::string checkElement (const char* name, const char** attributes)
    {
        static const ElementCheck noCheck; // the caller's check is for the outer document only
        // depth is counted within this pass; adding outerLevels continues the count into nested
        // documents. E.g. a value on a level-2 element holds a root counted as level 3.
        if (++depth + outerLevels > limits.maxDepth)
            return "nested deeper than " + std::to_string (limits.maxDepth) + " levels";
        if (! isAscii (name))
            return "an element name that is not ASCII";
        for (const char** a = attributes; a[0] != nullptr; a += 2)
        {
            if (! isAscii (a[0]))
                return "an attribute name that is not ASCII";
            // The nested pass gets no element check, and its reason is prefixed with the attribute
            // context.
            if (holdsDocument (a[1]))
                if (auto why = Pass (limits, outerLevels + depth, noCheck).run (a[1], std::strlen (a[1])); ! why.empty())
                    return "a value holding a document that is " + why;
        }
        // The caller's check is given the depth counted from the outermost document.
        return elementCheck ? elementCheck (outerLevels + depth, name, attributes) : std::string();
    }

    static void XMLCALL start (void* self, const XML_Char* name, const XML_Char** attributes)
    {
        auto& pass = *static_cast<Pass*> (self);
        if (auto why = pass.checkElement (name, attributes); ! why.empty())
            pass.stop (why);
    }

    static void XMLCALL end (void* self, const XML_Char*) { --static_cast<Pass*> (self)->depth; }

    static void XMLCALL doctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        static_cast<Pass*> (self)->stop ("a document type declaration");
    }

    static void XMLCALL declaration (void* self, const XML_Char* version, const XML_Char* encoding, int)
    {
        auto& pass = *static_cast<Pass*> (self);
        // A null field means the declaration left it out, so a missing encoding passes.
        if (version != nullptr && std::strcmp (version, "1.0") != 0)
            pass.stop ("XML version " + std::string (version) + ", not 1.0");
        else if (encoding != nullptr && ! equalsIgnoringAsciiCase (encoding, "UTF-8"))
            pass.stop ("declared in " + std::string (encoding) + ", not UTF-8");
    }

    const Limits& limits;
    const int outerLevels; // levels of the documents that hold this one
    const ElementCheck& elementCheck;
    XML_Parser parser = nullptr;
    int depth = 0;
    std::string problem;
};
} // namespace

std::string check (const char* text, size_t length, const Limits& limits, const ElementCheck& elementCheck)
{
    return Pass (limits, 0, elementCheck).run (text, length);
}
} // namespace XmlGate
