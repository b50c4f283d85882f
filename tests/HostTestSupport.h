#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace juce::detail
{
// JUCE's Linux message loop, one message at a time: what a host's own run loop does. (Its
// public runDispatchLoopUntil needs modal loops, which this build leaves off.)
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace TorvaFuzzHostTest
{
inline constexpr const char* vendor = "Lorenzo Brambati";

/** The bundle under test: TORVAFUZZ_VST3 if set, else the one this build made. */
inline juce::File bundleFile()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("TORVAFUZZ_VST3", {});
    return juce::File (fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (TORVAFUZZ_VST3_PATH));
}

/** Loads the bundle through JUCE's VST3 hosting, prepared for the given rate and block. */
inline std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundleFile().getFullPathName());
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}

/** The VST3 parameter ID a host sees for a parameter ID string. */
inline uint32_t vst3ParamId (const char* id)
{
    uint32_t hash = 0;
    for (const char* c = id; *c != 0; ++c)
        hash = 31u * hash + (uint32_t) (unsigned char) *c;
    return hash & 0x7fffffffu;
}
/** Runs the message loop, as a host does between its calls into a plug-in, until the condition
    holds or the time is up; true if it came to hold. The plug-in tells the host of changes that
    happen inside the host's own calls (new values after a state or preset is loaded) from this
    loop, once that call has returned. */
inline bool dispatchUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds (30))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}

/** All the audio of a WAV or AIFF file (an empty buffer if JUCE cannot read it), and its rate
    and bit depth where asked for. */
inline juce::AudioBuffer<float> readAudioFile (const juce::File& file, double* rate = nullptr, int* bits = nullptr)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    if (rate != nullptr)
        *rate = reader->sampleRate;
    if (bits != nullptr)
        *bits = (int) reader->bitsPerSample;
    return audio;
}
} // namespace TorvaFuzzHostTest
