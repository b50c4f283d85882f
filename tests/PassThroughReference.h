#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cmath>

/** The pedal's 4x oversampler built independently: two half-band polyphase IIR stages at
    maximum quality, integer latency, as many channels as the audio. What the dry path sounds like is this
    oversampler's round trip (up, nothing, down). */
namespace PassThroughReference
{
inline std::unique_ptr<juce::dsp::Oversampling<float>> make (int blockSize, int numChannels = 2)
{
    auto oversampler = std::make_unique<juce::dsp::Oversampling<float>> (
        (size_t) numChannels, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    oversampler->initProcessing ((size_t) blockSize);
    return oversampler;
}

inline int latency() { return (int) std::round (make (512)->getLatencyInSamples()); }

/** Runs audio through the round trip in place, in blocks of blockSize. */
inline void process (juce::AudioBuffer<float>& audio, int blockSize)
{
    auto oversampler = make (blockSize, audio.getNumChannels());
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, audio.getNumSamples() - start);
        juce::dsp::AudioBlock<float> block (audio.getArrayOfWritePointers(), (size_t) audio.getNumChannels(),
                                            (size_t) start, (size_t) n);
        oversampler->processSamplesUp (block);
        oversampler->processSamplesDown (block);
    }
}
} // namespace PassThroughReference
