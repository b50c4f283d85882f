// torvafuzz-presets: writes the factory presets in the formats hosts read, at build time.
//   torvafuzz-presets lv2 BUNDLE.lv2   corrects the framework's .ttl files, writes presets.ttl
//   torvafuzz-presets vst3 FOLDER      writes one .vstpreset per preset into FOLDER
#include "Lv2Metadata.h"
#include "PresetFiles.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 3 || (juce::String (argv[1]) != "lv2" && juce::String (argv[1]) != "vst3"))
    {
        std::cerr << "usage: torvafuzz-presets lv2 BUNDLE.lv2 | vst3 FOLDER\n";
        return 2;
    }
    // The processor that makes each preset's state needs the message loop's singletons.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const juce::File target (juce::File::getCurrentWorkingDirectory().getChildFile (argv[2]));
    const auto result = juce::String (argv[1]) == "lv2" ? Lv2Metadata::correctBundle (target, JucePlugin_LV2URI)
                                                        : PresetFiles::writeVst3Presets (target);
    if (result.failed())
    {
        std::cerr << "torvafuzz-presets: " << result.getErrorMessage() << "\n";
        return 1;
    }
    return 0;
}
