/*
 * Gives the tests access to the processor's private signal-path state, plus a few helpers for
 * driving it. setRaw writes a parameter in its own units. prepare fixes a mono or stereo layout
 * and then prepares. run pushes a whole signal through processBlock or processBlockBypassed in
 * blocks of varying length, so prepare must come before it. makeSignal, guitarLike and
 * oversamplerPassThrough build the inputs and a reference output to compare against.
 */
#pragma once

#include "PassThroughReference.h"
#include "TorvaFuzzProcessor.h"

#include <functional>
#include <vector>

/** Reaches the processor's signal-path state for the tests. */
struct TorvaFuzzProcessorTestAccess
{
    // Each accessor returns a reference, or the owned pointer, so a test can read or change the
    // member in place.
    static auto& circuits (TorvaFuzzProcessor& p) { return p.channelCircuits; }
    static auto& dryDelay (TorvaFuzzProcessor& p) { return p.dryDelay; }
    static auto* oversampler (TorvaFuzzProcessor& p) { return p.oversampler.get(); }
    static auto& vectorOversampler (TorvaFuzzProcessor& p) { return p.vectorOversampler; }
    static auto& onSmoother (TorvaFuzzProcessor& p) { return p.onSmoother; }
    static auto& gainSmoother (TorvaFuzzProcessor& p) { return p.gainSmoother; }
    static auto& levelSmoother (TorvaFuzzProcessor& p) { return p.levelSmoother; }
    static bool& runStraightCircuit (TorvaFuzzProcessor& p) { return p.runStraightCircuit; }
    // The five smoothers in one list, for tests that step or inspect them all alike.
    static std::vector<juce::SmoothedValue<float>*> smoothers (TorvaFuzzProcessor& p)
    {
        return { &p.gainSmoother, &p.bassSmoother, &p.trebleSmoother, &p.levelSmoother, &p.onSmoother };
    }
};

namespace TorvaFuzzTest
{
using Access = TorvaFuzzProcessorTestAccess;
using Signal = std::vector<std::vector<float>>; // [channel][sample]

inline void setRaw (TorvaFuzzProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    // convertTo0to1 maps the raw value into the normalised range before it is set. Callers
    // therefore pass values as the processor reads them, such as 1 for the second diodes choice.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

/** Sets the bus layout to mono or stereo and prepares. */
inline void prepare (TorvaFuzzProcessor& p, int channels, double rate, int blockSize)
{
    // Any channel count other than 1 gives stereo, so 2 and 3 both prepare a stereo layout.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    p.setBusesLayout (layout);
    // Setting rate and block size first means getSampleRate and getBlockSize already report them
    // inside prepareToPlay.
    p.setRateAndBufferSizeDetails (rate, blockSize);
    p.prepareToPlay (rate, blockSize);
}

/** Runs a whole signal through in blocks whose lengths cycle through blockSizes. */
inline Signal run (TorvaFuzzProcessor& p, const Signal& input, std::vector<int> blockSizes, bool bypassed = false)
{
    Signal output = input;
    const int channels = (int) input.size();
    // Every channel is taken to be as long as channel 0, and blockSizes must not be empty.
    const int length = (int) input[0].size();
    juce::MidiBuffer midi;
    // Allocated once at the largest block; jmax keeps it at least one sample long.
    juce::AudioBuffer<float> buffer (channels, juce::jmax (1, *std::max_element (blockSizes.begin(), blockSizes.end())));

    for (int start = 0, i = 0; start < length; ++i)
    {
        // Block lengths repeat from the list, and the last one is cut short: a length of 1000 with
        // {512} gives 512 then 488.
        const int n = juce::jmin (blockSizes[(size_t) i % blockSizes.size()], length - start);
        // avoidReallocating keeps the storage sized for the largest block, so shrinking to n only
        // changes the visible length.
        buffer.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        if (bypassed)
            p.processBlockBypassed (buffer, midi);
        else
            p.processBlock (buffer, midi);
        for (int c = 0; c < channels; ++c)
            std::copy (buffer.getReadPointer (c), buffer.getReadPointer (c) + n, output[(size_t) c].begin() + start);
        start += n;
    }
    return output;
}

inline Signal makeSignal (int channels, int length, const std::function<float (int channel, int index)>& f)
{
    Signal s ((size_t) channels, std::vector<float> ((size_t) length));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s[(size_t) c][(size_t) i] = f (c, i);
    return s;
}

/** A guitar-like test tone: a decaying harmonic-rich note per channel. */
inline Signal guitarLike (int channels, int length, double rate)
{
    return makeSignal (channels, length, [rate] (int c, int i) {
        const double t = i / rate;
        const double f = c == 0 ? 110.0 : 146.83;
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin (2.0 * juce::MathConstants<double>::pi * f * h * t) / (h * h);
        // Harmonics 1 to 6 are weighted 1/h², which sums to about 1.49, so the 0.5 factor keeps
        // peaks under about 0.75. fmod restarts the decay every second.
        return (float) (0.5 * v * std::exp (-1.5 * std::fmod (t, 1.0)));
    });
}

/** The oversampler round trip alone (up, nothing, down), as the pedal's dry path hears it. */
inline Signal oversamplerPassThrough (const Signal& input, int blockSize)
{
    juce::AudioBuffer<float> audio ((int) input.size(), (int) input[0].size());
    for (int c = 0; c < audio.getNumChannels(); ++c)
        audio.copyFrom (c, 0, input[(size_t) c].data(), audio.getNumSamples());
    PassThroughReference::process (audio, blockSize);
    Signal output = input;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        std::copy (audio.getReadPointer (c), audio.getReadPointer (c) + audio.getNumSamples(), output[(size_t) c].begin());
    return output;
}
} // namespace TorvaFuzzTest
