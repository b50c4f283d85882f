// torvafuzz_shared_process_render OUT_PREFIX BUNDLE SETTINGS [BUNDLE SETTINGS]...
//
// Loads every bundle given (VST3 or LV2, through JUCE's hosting) into this one process and
// renders the same two seconds of stereo audio through all of them, a block through each in
// turn, writing each one's output as raw 32-bit floats to OUT_PREFIX<n>.f32 (n from 0).
// SETTINGS is "-" or ID=VALUE,ID=VALUE as torvafuzz-render's --set takes them.
//
// It loads plug-ins as the least careful hosts do: the first bundle's binary also goes into
// the global symbol scope, and this program exports its own JUCE (it is linked with
// -rdynamic), a build configured differently from the plug-ins' own. A plug-in binary that
// left its JUCE, engine or C++ instances open to binding would run another copy's code here.
#include "render/HostedParameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

[[noreturn]] void fail (const juce::String& what)
{
    std::fprintf (stderr, "torvafuzz_shared_process_render: %s\n", what.toRawUTF8());
    std::exit (1);
}

/** The binary inside a VST3 or LV2 bundle. */
juce::File binaryOf (const juce::File& bundle)
{
    if (bundle.hasFileExtension ("lv2"))
        return bundle.getChildFile ("lib" + bundle.getFileNameWithoutExtension() + ".so");
    return bundle.getChildFile ("Contents/" TORVAFUZZ_CPU "-linux/" + bundle.getFileNameWithoutExtension() + ".so");
}

std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle)
{
    std::unique_ptr<juce::AudioPluginFormat> format;
    if (bundle.hasFileExtension ("lv2"))
        format = std::make_unique<juce::LV2PluginFormat>();
    else
        format = std::make_unique<juce::VST3PluginFormat>();
    juce::OwnedArray<juce::PluginDescription> types;
    format->findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
        fail ("cannot load " + bundle.getFullPathName());
    juce::String error;
    auto plugin = format->createInstanceFromDescription (*types[0], rate, blockSize, error);
    if (plugin == nullptr)
        fail ("cannot load " + bundle.getFullPathName() + ": " + error);

    juce::AudioProcessor::BusesLayout stereo;
    stereo.inputBuses.add (juce::AudioChannelSet::stereo());
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    if (! plugin->setBusesLayout (stereo))
        fail (bundle.getFileName() + " refuses stereo");
    return plugin;
}

void apply (juce::AudioPluginInstance& plugin, const juce::String& settings)
{
    if (settings == "-")
        return;
    for (const auto& setting : juce::StringArray::fromTokens (settings, ",", {}))
    {
        auto* parameter = HostedParameters::find (plugin, setting.upToFirstOccurrenceOf ("=", false, false));
        juce::String error;
        const auto value = parameter != nullptr ? HostedParameters::parseValue (*parameter, setting.fromFirstOccurrenceOf ("=", false, false), error)
                                                : std::nullopt;
        if (! value)
            fail ("cannot set " + setting + " " + error);
        parameter->setValueNotifyingHost (*value);
    }
}

/** Plucked-string-like notes with some noise: enough to drive both clippers. */
juce::AudioBuffer<float> signal()
{
    juce::AudioBuffer<float> audio (2, (int) rate * 2);
    juce::Random random (22);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const double t = i / rate, sinceNote = std::fmod (t, 0.25);
        const double note = 0.5 * std::exp (-6.0 * sinceNote) * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * (1 + (int) (t * 4) % 3) * t);
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, (float) note + 0.01f * (random.nextFloat() - 0.5f));
    }
    return audio;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4 || argc % 2 != 0)
        fail ("usage: OUT_PREFIX BUNDLE SETTINGS [BUNDLE SETTINGS]...");
    juce::ScopedJuceInitialiser_GUI runtime;

    juce::Array<juce::File> bundles;
    juce::StringArray lv2Folders;
    for (int i = 2; i < argc; i += 2)
    {
        bundles.add (juce::File (argv[i]));
        if (bundles.getLast().hasFileExtension ("lv2"))
            lv2Folders.add (bundles.getLast().getParentDirectory().getFullPathName());
    }
    // Only the given bundles' folders: an installed copy of the same LV2 URI cannot stand in.
    setenv ("LV2_PATH", lv2Folders.joinIntoString (":").toRawUTF8(), 1);

    void* global = dlopen (binaryOf (bundles[0]).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_GLOBAL);
    if (global == nullptr)
        fail (juce::String ("cannot open the first binary into the global scope: ") + juce::String (dlerror()));

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    for (int i = 0; i < bundles.size(); ++i)
    {
        plugins.push_back (load (bundles[i]));
        apply (*plugins.back(), argv[3 + 2 * i]);
        plugins.back()->setNonRealtime (true);
        plugins.back()->prepareToPlay (rate, blockSize);
    }

    const auto input = signal();
    std::vector<juce::AudioBuffer<float>> outputs (plugins.size(), juce::AudioBuffer<float> (2, input.getNumSamples()));
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, input.getNumSamples() - start);
        for (size_t p = 0; p < plugins.size(); ++p)
        {
            block.clear();
            for (int c = 0; c < 2; ++c)
                block.copyFrom (c, 0, input, c, start, n);
            plugins[p]->processBlock (block, midi);
            for (int c = 0; c < 2; ++c)
                outputs[p].copyFrom (c, start, block, c, 0, n);
        }
    }

    for (size_t p = 0; p < plugins.size(); ++p)
    {
        plugins[p]->releaseResources();
        juce::FileOutputStream out (juce::File (juce::String (argv[1]) + juce::String ((int) p) + ".f32"));
        if (! out.openedOk())
            fail ("cannot write the output");
        out.truncate();
        for (int c = 0; c < 2; ++c)
            out.write (outputs[p].getReadPointer (c), sizeof (float) * (size_t) input.getNumSamples());
    }
    plugins.clear();
    dlclose (global);
    return 0;
}
