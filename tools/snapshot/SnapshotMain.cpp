// torvafuzz-snapshot: writes a PNG of the pedal's editor at any parameter values, so the
// pedal can be looked at without a host.
#include "../common/PngFile.h"
#include "TorvaFuzzEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
// Help goes to stdout and errors to stderr. The code is returned so main can return it directly.
int usage (int code)
{
    (code == 0 ? std::cout : std::cerr)
        << "usage: torvafuzz-snapshot -o OUTPUT.png [ID=VALUE ...]\n"
           "       torvafuzz-snapshot --version\n"
           "  IDs: gain bass treble level (0 to 1), diodes (Germanio|Silicio|0|1), on (on|off|1|0)\n"
           "  example: torvafuzz-snapshot -o pedal.png gain=0.8 on=0\n";
    return code;
}

// Returns false for an unknown ID, a missing '=' or an empty value, and main turns that into exit
// code 2. The words on/off and the diode names are accepted only for their own parameters; every
// other text must be a number from 0 to 1.
bool setParameter (TorvaFuzzProcessor& processor, const juce::String& assignment)
{
    const auto id = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
    const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
    auto* param = processor.parameters.getParameter (id);
    if (param == nullptr || ! assignment.contains ("=") || text.isEmpty())
        return false;

    float normalised = 0.0f;
    if (id == "on" && (text.equalsIgnoreCase ("on") || text.equalsIgnoreCase ("off")))
        normalised = text.equalsIgnoreCase ("on") ? 1.0f : 0.0f;
    else if (id == "diodes" && ! text.containsOnly ("0123456789."))
    {
        // The names match ignoring case, and the index, 0 or 1, is used directly as the normalised
        // value.
        const auto index = juce::StringArray { "Germanio", "Silicio" }.indexOf (text, true);
        if (index < 0)
            return false;
        normalised = (float) index;
    }
    else
    {
        // This rejects text like "0.5x", which getFloatValue would still read in part.
        if (! text.containsOnly ("0123456789.-+eE"))
            return false;
        const float value = text.getFloatValue();
        if (value < 0.0f || value > 1.0f)
            return false;
        // The plain value from 0 to 1 is converted through the parameter's own range.
        normalised = param->convertTo0to1 (value);
    }
    param->setValueNotifyingHost (normalised);
    return true;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    juce::File output;
    juce::StringArray assignments;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "-h" || arg == "--help")
            return usage (0);
        if (arg == "--version")
        {
            std::cout << "torvafuzz-snapshot " TORVAFUZZ_VERSION "\n";
            return 0;
        }
        // A trailing -o with no path is kept as an assignment. The output then stays unset, so
        // usage with code 2 follows before any assignment is checked.
        if (arg == "-o" && i + 1 < argc)
            output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[++i]);
        else
            assignments.add (arg);
    }
    if (output == juce::File())
        return usage (2);

    // The settings are applied before the editor is created, so the snapshot shows them.
    TorvaFuzzProcessor processor;
    for (const auto& a : assignments)
        if (! setParameter (processor, a))
        {
            std::cerr << "torvafuzz-snapshot: bad parameter setting '" << a << "'\n";
            return 2;
        }

    const std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // Renders the whole editor at scale 1.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);

    if (! writePngAtomically (image, output))
    {
        std::cerr << "torvafuzz-snapshot: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    std::cout << output.getFullPathName() << "\n";
    return 0;
}
