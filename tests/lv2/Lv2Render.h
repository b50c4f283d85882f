/*
 * Drives an Instance over a whole Audio buffer so the result lines up sample for sample with the
 * input. Each pass copies up to one block of every input channel into fixed scratch buffers and
 * zero-pads the rest. It runs the instance for a full block and keeps output only after skipping
 * the reported latency. Once the input runs out, silence keeps going in until as many samples have
 * come out as went in.
 */
#pragma once

#include "AudioFile.h"
#include "Lv2Host.h"

#include <algorithm>

namespace Lv2Host
{
/** Runs a whole file through an instance in blocks, trimming the reported latency from the
    front and flushing it with silence at the end, so the output lines up with the input. */
inline AudioFile::Audio render (Instance& plugin, const AudioFile::Audio& input, int blockSize)
{
    const int channels = input.numChannels(), total = input.numSamples();
    const int ins = std::max (1, plugin.numAudioInputs()), outs = std::max (1, plugin.numAudioOutputs());
    std::vector<std::vector<float>> inBuffers ((size_t) ins, std::vector<float> ((size_t) blockSize)),
        outBuffers ((size_t) outs, std::vector<float> ((size_t) blockSize));
    std::vector<const float*> inPointers;
    std::vector<float*> outPointers;
    for (auto& b : inBuffers)
        inPointers.push_back (b.data());
    for (auto& b : outBuffers)
        outPointers.push_back (b.data());

    AudioFile::Audio output;
    output.sampleRate = input.sampleRate;
    output.channels.assign ((size_t) channels, {});
    // -1 marks the latency as not yet read; it is read once, after the first run.
    long toSkip = -1;
    for (long read = 0, written = 0; written < total; read += blockSize)
    {
        // Once read passes the end of the input, n is 0 and only zeros go in. Example: 1000
        // samples, block 512, latency 100 gives 412, then 512, then 76 samples written.
        const int n = (int) std::clamp<long> (total - read, 0, blockSize);
        for (int c = 0; c < ins; ++c)
        {
            auto& b = inBuffers[(size_t) c];
            std::fill (b.begin(), b.end(), 0.0f);
            // When the plug-in has more inputs than the file has channels, the last channel is
            // repeated, so a mono file feeds both inputs.
            const auto& source = input.channels[(size_t) std::min (c, channels - 1)];
            std::copy_n (source.begin() + read, n, b.begin());
        }
        plugin.run (inPointers, outPointers, blockSize);
        if (toSkip < 0)
            toSkip = std::max (0, plugin.latency());
        const int skip = (int) std::min<long> (toSkip, blockSize);
        toSkip -= skip;
        const int count = (int) std::min<long> (blockSize - skip, total - written);
        for (int c = 0; c < channels; ++c)
        {
            // Likewise, when the file has more channels than the plug-in has outputs, the last
            // output is copied into the extra channels.
            const auto& b = outBuffers[(size_t) std::min (c, outs - 1)];
            output.channels[(size_t) c].insert (output.channels[(size_t) c].end(), b.begin() + skip, b.begin() + skip + count);
        }
        written += count;
    }
    return output;
}
} // namespace Lv2Host
