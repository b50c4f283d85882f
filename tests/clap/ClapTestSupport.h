#pragma once

// The built TorvaFuzz.clap through the project's own CLAP host (tools/clap), and the same takes
// through the built VST3 (JUCE's VST3 hosting) to compare with.

#include "../HostTestSupport.h"
#include "ClapHost.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TorvaFuzzClapTest
{
inline constexpr const char* pluginId = "it.brambatifx.torvafuzz";
inline constexpr clap_id bypassId = 0x62797073u;

/** The CLAP id of a parameter: its VST3 id. */
inline clap_id idOf (const char* parameterId) { return TorvaFuzzHostTest::vst3ParamId (parameterId); }

/** The file under test: TORVAFUZZ_CLAP if set, else the one this build made. */
inline std::string clapFile()
{
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("TORVAFUZZ_CLAP", {});
    return (fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (TORVAFUZZ_CLAP_PATH)).toStdString();
}

/** The module, loaded once per test program (hosts keep a module for all its instances). */
inline ClapHost::Module& module()
{
    static ClapHost::Module loaded (clapFile());
    return loaded;
}

inline std::unique_ptr<ClapHost::Instance> create (ClapHost::HostFeatures features = {})
{
    auto instance = std::make_unique<ClapHost::Instance> (module(), pluginId, features);
    return instance->isValid() ? std::move (instance) : nullptr;
}

/** A change of one parameter at a sample of the take, in the parameter's plain units. */
struct Change
{
    int sample;
    clap_id id;
    double value;
};

/** A stereo take of guitar-like notes with a little noise. */
inline juce::AudioBuffer<float> take (int length)
{
    juce::AudioBuffer<float> signal (2, length);
    juce::Random random (41);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const double t = i / 48000.0;
            const double note = std::sin (2.0 * juce::MathConstants<double>::pi * (c == 0 ? 110.0 : 164.8) * t);
            signal.setSample (c, i, (float) (0.5 * note * std::exp (-2.0 * std::fmod (t, 0.5))) + 0.02f * (random.nextFloat() - 0.5f));
        }
    return signal;
}

/** The take through an active instance in blocks of blockSize, each change sent as an event at
    its sample. */
inline juce::AudioBuffer<float> renderClap (ClapHost::Instance& plugin, const juce::AudioBuffer<float>& input, int blockSize,
                                            const std::vector<Change>& changes = {})
{
    juce::AudioBuffer<float> output (input);
    ClapHost::InputEvents events;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, input.getNumSamples() - start);
        events.clear();
        for (const auto& change : changes)
            if (change.sample >= start && change.sample < start + n)
                events.addValue ((uint32_t) (change.sample - start), change.id, change.value);
        float* channels[] { output.getWritePointer (0, start), output.getWritePointer (1, start) };
        EXPECT_EQ (plugin.process ({ channels[0], channels[1] }, { channels[0], channels[1] }, (uint32_t) n, &events),
                   CLAP_PROCESS_CONTINUE);
    }
    return output;
}

/** The VST3 parameter with that CLAP (and VST3) id. */
inline juce::AudioProcessorParameter* vst3Parameter (juce::AudioPluginInstance& plugin, clap_id id)
{
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == juce::String (id))
                return p;
    return nullptr;
}

/** The take through the VST3 as JUCE hosts it, in blocks of blockSize that are also split at
    every change, which takes effect at the start of its block (as VST3 hosts deliver it). */
inline juce::AudioBuffer<float> renderVst3 (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                            int blockSize, const std::vector<Change>& changes = {})
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples();)
    {
        int end = juce::jmin (input.getNumSamples(), (start / blockSize + 1) * blockSize);
        for (const auto& change : changes)
        {
            if (change.sample == start)
            {
                auto* parameter = vst3Parameter (plugin, change.id);
                EXPECT_NE (parameter, nullptr);
                if (parameter != nullptr)
                    parameter->setValueNotifyingHost ((float) change.value); // every range is 0 to 1
            }
            else if (change.sample > start && change.sample < end)
                end = change.sample;
        }
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), 2, start, end - start);
        plugin.processBlock (view, midi);
        start = end;
    }
    return output;
}

/** The largest difference between two takes of the same shape. */
inline float maxDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return worst;
}

/** The size of the processor's blob at the start of a state: its length field and 9. */
inline size_t blobSize (const std::vector<uint8_t>& state)
{
    return state.size() < 8 ? 0 : (size_t) juce::ByteOrder::littleEndianInt (state.data() + 4) + 9;
}

/** The component state the VST3 gives a host, out of JUCE's hosting wrapper (its "IComponent"
    element), and a wrapper state around component bytes for the way back. */
inline juce::MemoryBlock vst3ComponentState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock wrapped, component;
    plugin.getStateInformation (wrapped);
    if (const auto xml = juce::AudioProcessor::getXmlFromBinary (wrapped.getData(), (int) wrapped.getSize()))
        if (auto* element = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (element->getAllSubText());
    return component;
}

inline void setVst3ComponentState (juce::AudioPluginInstance& plugin, const void* data, size_t size)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());
    juce::MemoryBlock wrapped;
    juce::AudioProcessor::copyXmlToBinary (state, wrapped);
    plugin.setStateInformation (wrapped.getData(), (int) wrapped.getSize());
}
} // namespace TorvaFuzzClapTest
