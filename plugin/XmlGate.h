#pragma once

#include <cstddef>
#include <functional>
#include <string>

/** The one check that every XML document read back by the pedal or the app passes before
    JUCE's parser sees it: the plug-in's saved state and the app's settings file. JUCE's parser
    trusts what it reads (it recurses per level and reads some malformed text past its end), so
    expat, which keeps no recursion of its own, reads the document first. It passes only if it is
    - well-formed XML 1.0 in UTF-8 (a declaration naming another version or encoding is refused),
      with exactly one root element;
    - free of document type declarations, and so of entities beyond the five predefined ones;
    - named in ASCII (elements and attributes), which JUCE's parser reads alike in every locale;
    - at most limits.maxBytes bytes and limits.maxDepth levels deep (the root is level 1);
    - such that every attribute value holding a document (its first character after white space
      is '<') passes as well, its levels counted on from the element that holds it;
    - and whatever the caller's element check asks. */
namespace XmlGate
{
struct Limits
{
    size_t maxBytes;
    int maxDepth;
};

/** Asked of every element: its depth (1 for the root), its name and its attributes (name and
    value in turn, ending with nullptr). An empty answer lets the check go on; anything else is
    why the document is refused. */
using ElementCheck = std::function<std::string (int depth, const char* name, const char** attributes)>;

/** Empty if the document passes; otherwise one line saying why not. */
std::string check (const char* text, size_t length, const Limits& limits, const ElementCheck& elementCheck = {});
} // namespace XmlGate
