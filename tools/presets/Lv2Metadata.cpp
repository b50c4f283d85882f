/*
 * Edits the .ttl text of an LV2 bundle line by line, matching exact lines rather than parsing
 * Turtle. Each correction returns a Corrected with the new text, or with the unchanged text and an
 * error naming the anchor it did not find. correctBundle runs them on dsp.ttl, ui.ttl and
 * manifest.ttl in that order, writing each file before reading the next, then writes presets.ttl.
 * It stops at the first failure, so files earlier in the order may already be rewritten.
 */
#include "Lv2Metadata.h"

#include "PresetFiles.h"

#include <functional>
#include <regex>

namespace Lv2Metadata
{
namespace
{
/** Removes one item from a property's object list written one item a line:
    "\tPREDICATE\n\t\tA ,\n\t\tB ;\n". True if the list exists (with or without the item). */
bool removeFromList (juce::StringArray& lines, const juce::String& predicate, const juce::String& item)
{
    // The list is found by an exact line: a tab, the predicate and nothing after. The scan then
    // takes each following double-tab line ending in "," and stops at the first that does not,
    // which must be the last item.
    const auto start = lines.indexOf ("\t" + predicate);
    if (start < 0)
        return false;
    int end = start + 1;
    while (end < lines.size() && lines[end].startsWith ("\t\t") && lines[end].trimEnd().endsWith (","))
        ++end;
    if (end >= lines.size() || ! lines[end].startsWith ("\t\t"))
        return false;

    const auto terminator = lines[end].trimEnd().getLastCharacters (1); // ";" or "."
    juce::StringArray items;
    for (int i = start + 1; i <= end; ++i)
        items.add (lines[i].trim().dropLastCharacters (1).trim());
    items.removeString (item);
    // A list holding only the item also gives false, which callers report as a missing list.
    if (items.isEmpty())
        return false; // the list would be left without objects
    // The old item lines are replaced by the remaining items, each followed by " ," except the
    // last, which keeps the original terminator.
    lines.removeRange (start + 1, end - start);
    for (int i = 0; i < items.size(); ++i)
        lines.insert (start + 1 + i, "\t\t" + items[i] + (i + 1 < items.size() ? " ," : " " + terminator));
    return true;
}

juce::String joined (const juce::StringArray& lines)
{
    // Trimming before adding one newline leaves exactly one line break at the end, however many
    // blank lines the input had.
    return lines.joinIntoString ("\n").trimEnd() + "\n";
}
} // namespace

Corrected correctDsp (const juce::String& text)
{
    auto lines = juce::StringArray::fromLines (text);
    juce::StringArray missing;

    // The class: the plug-in's own block is the only one typed lv2:Plugin.
    const juce::String framework ("\ta lv2:Plugin ;"), corrected ("\ta lv2:Plugin , lv2:DistortionPlugin , doap:Project ;");
    // A rerun finds the corrected line instead of the framework's one, so neither case counts as
    // missing.
    if (const auto i = lines.indexOf (framework); i >= 0)
        lines.set (i, corrected);
    else if (! lines.contains (corrected))
        missing.add ("the plug-in's class");

    // The description, with the licence after it.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].startsWith ("\tdoap:license "))
            lines.remove (i);
    // All licence lines were removed first, so a rerun inserts one licence again instead of a
    // second. Only the first description line is replaced.
    bool described = false;
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith ("\tdoap:description "))
        {
            lines.set (i, "\tdoap:description \"" + juce::String (description) + "\" ;");
            lines.insert (i + 1, "\tdoap:license <" + juce::String (licence) + "> ;");
            described = true;
            break;
        }
    if (! described)
        missing.add ("doap:description");

    // The maintainer's homepage and mailbox, written as empty IRIs when none is set: an empty
    // IRI is the document itself.
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim() == "foaf:homepage <> ;" || lines[i].trim() == "foaf:mbox <> ;")
            lines.remove (i);

    // Numbers of atom:Float values written as integers ("lv2:minimum 0") become decimals.
    static const std::regex integerValue (R"(^(\s*(?:lv2:default|lv2:minimum|lv2:maximum|rdf:value)\s+)(-?[0-9]+)(?=[\s;,\]]|$))");
    // Only lines starting with one of the four predicates change, and the digits must be followed
    // by whitespace, ";", ",", "]" or the line end. So "0.5" and an already corrected "0.0" stay
    // as they are, while "lv2:minimum -12 ;" becomes "lv2:minimum -12.0 ;".
    for (int i = 0; i < lines.size(); ++i)
        lines.set (i, juce::String (std::regex_replace (lines[i].toStdString(), integerValue, "$1$2.0")));

    // With any anchor missing the original text comes back, and correctBundle stops before writing
    // this file.
    if (! missing.isEmpty())
        return { text, "dsp.ttl: not found: " + missing.joinIntoString (", ") };
    return { joined (lines), {} };
}

Corrected correctUi (const juce::String& text)
{
    auto lines = juce::StringArray::fromLines (text);
    if (! removeFromList (lines, "lv2:extensionData", "ui:noUserResize"))
        return { text, "ui.ttl: no lv2:extensionData list" };
    if (! removeFromList (lines, "lv2:optionalFeature", "opts:interface"))
        return { text, "ui.ttl: no lv2:optionalFeature list" };
    return { joined (lines), {} };
}

Corrected correctManifest (const juce::String& text, const juce::String& pluginUri)
{
    // Paragraphs are separated by blank lines; every paragraph that declares a preset goes,
    // and the factory presets follow the plug-in and its UI.
    juce::StringArray kept;
    juce::String rest = text;
    while (rest.isNotEmpty())
    {
        // A paragraph runs up to the first newline of its separating blank line. Whitespace-only
        // paragraphs are dropped and kept ones lose trailing whitespace, so they are rejoined with
        // a blank line below.
        const auto end = rest.indexOf ("\n\n");
        const auto paragraph = end < 0 ? rest : rest.substring (0, end + 1);
        rest = end < 0 ? juce::String() : rest.substring (end + 2);
        if (paragraph.trim().isNotEmpty() && ! paragraph.contains ("a pset:Preset"))
            kept.add (paragraph.trimEnd());
    }
    // The first kept paragraph must declare the pset and rdfs prefixes that the appended preset
    // entries use.
    if (kept.isEmpty() || ! kept[0].contains ("@prefix pset:") || ! kept[0].contains ("@prefix rdfs:"))
        return { text, "manifest.ttl: not the framework's prefixes" };
    if (! text.contains ("<" + pluginUri + ">"))
        return { text, "manifest.ttl: no plug-in " + pluginUri };

    // Positions count from 0 as in lv2PresetsTtl, so each entry names a preset that presets.ttl
    // defines. The old preset paragraphs were dropped above, so a rerun does not double them.
    for (size_t i = 0; i < FactoryPresets::all.size(); ++i)
        kept.add ("<" + PresetFiles::lv2PresetUri (pluginUri, i) + ">\n"
                  "\ta pset:Preset ;\n"
                  "\tlv2:appliesTo <" + pluginUri + "> ;\n"
                  "\trdfs:seeAlso <presets.ttl> .");
    return { kept.joinIntoString ("\n\n") + "\n", {} };
}

juce::Result correctBundle (const juce::File& bundle, const juce::String& pluginUri)
{
    // The lambda captures pluginUri by reference; this holds because the array lives only within
    // this call.
    const std::pair<const char*, std::function<Corrected (const juce::String&)>> files[] {
        { "dsp.ttl", correctDsp },
        { "ui.ttl", correctUi },
        { "manifest.ttl", [&] (const juce::String& t) { return correctManifest (t, pluginUri); } },
    };
    for (const auto& [name, correct] : files)
    {
        const auto file = bundle.getChildFile (name);
        if (! file.existsAsFile())
            return juce::Result::fail ("no " + file.getFullPathName());
        const auto result = correct (file.loadFileAsString());
        if (result.error.isNotEmpty())
            return juce::Result::fail (result.error);
        if (! file.replaceWithText (result.text))
            return juce::Result::fail ("cannot write " + file.getFullPathName());
    }
    // presets.ttl is written only after all three corrections have succeeded.
    const auto presets = bundle.getChildFile ("presets.ttl");
    if (! presets.replaceWithText (PresetFiles::lv2PresetsTtl (pluginUri)))
        return juce::Result::fail ("cannot write " + presets.getFullPathName());
    return juce::Result::ok();
}
} // namespace Lv2Metadata
