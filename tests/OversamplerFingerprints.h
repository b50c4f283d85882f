#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

/** A fingerprint of every float a 4x oversampler gives for the pedal's filters on a few inputs
    and block patterns, so that implementations on different machines can be held to the same
    floats: the vector oversampler on any architecture to JUCE's on x86-64. */
namespace OversamplerFingerprints
{
enum class Input
{
    noise,
    burstThenSilence,
    denormals
};

// Only exact float operations (no library functions, nothing a compiler could fuse), so every
// architecture makes the same input.
inline std::vector<std::vector<float>> makeInput (Input input, int channels, int length)
{
    std::vector<std::vector<float>> signal ((size_t) channels, std::vector<float> ((size_t) length));
    uint32_t seed = 777;
    for (int c = 0; c < channels; ++c)
    {
        float envelope = 1.0f;
        for (int i = 0; i < length; ++i)
        {
            seed = seed * 1664525u + 1013904223u;
            const float n = (float) (seed >> 8) / 8388608.0f - 1.0f;
            envelope *= 0.995f;
            signal[(size_t) c][(size_t) i] = input == Input::noise              ? n
                                             : input == Input::burstThenSilence ? (i < 1000 ? n * envelope : 0.0f)
                                                                                : n * 1.0e-38f;
        }
    }
    return signal;
}

/** Every up-sampled and round-tripped sample of one input, in each block pattern, with a hard
    clip between the ways (as the circuit, it puts content on the way down that the way up did
    not make); the oversampler is reset halfway. makeOversampler (channels, maxBlock) gives an
    object with processUp (float* const*, channels, n) returning the up-sampled channels,
    processDown (float* const*, channels, n) and reset(). */
template <typename MakeOversampler>
uint64_t fingerprint (int channels, Input input, MakeOversampler&& makeOversampler)
{
    const std::vector<std::vector<int>> patterns { { 1 }, { 7 }, { 64 }, { 512 }, { 5, 200, 1, 17 } };
    constexpr int length = 3000;
    const auto signal = makeInput (input, channels, length);
    uint64_t hash = 14695981039346656037ull;
    auto add = [&hash] (const float* samples, size_t count) {
        for (size_t i = 0; i < count; ++i)
        {
            uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof bits);
            hash = (hash ^ bits) * 1099511628211ull;
        }
    };

    for (const auto& blocks : patterns)
    {
        const int maxBlock = *std::max_element (blocks.begin(), blocks.end());
        auto oversampler = makeOversampler (channels, maxBlock);
        std::vector<std::vector<float>> audio ((size_t) channels, std::vector<float> ((size_t) maxBlock));
        float* pointers[2] { audio[0].data(), audio[(size_t) channels - 1].data() };
        for (int start = 0, block = 0; start < length; ++block)
        {
            const int n = std::min (blocks[(size_t) block % blocks.size()], length - start);
            if (start <= length / 2 && start + n > length / 2)
                oversampler->reset();
            for (int c = 0; c < channels; ++c)
                std::copy_n (signal[(size_t) c].begin() + start, n, audio[(size_t) c].begin());

            float* const* up = oversampler->processUp (pointers, channels, n);
            for (int c = 0; c < channels; ++c)
            {
                add (up[c], 4 * (size_t) n);
                for (int i = 0; i < 4 * n; ++i)
                    up[c][i] = std::min (1.0f, std::max (-1.0f, 3.0f * up[c][i]));
            }
            oversampler->processDown (pointers, channels, n);
            for (int c = 0; c < channels; ++c)
                add (audio[(size_t) c].data(), (size_t) n);
            start += n;
        }
    }
    return hash;
}

struct Expected
{
    int channels;
    Input input;
    uint64_t hash;
};

/** JUCE's Oversampling's fingerprints on x86-64 (with its states snapped to zero there). */
inline constexpr Expected juceOnX86[] {
    { 1, Input::noise, 0xdb31693d9f8ddda7ull },
    { 2, Input::noise, 0x21fbccf5967f7e70ull },
    { 1, Input::burstThenSilence, 0x91ed4be5460b56abull },
    { 2, Input::burstThenSilence, 0xada6044934fe6ab3ull },
    { 1, Input::denormals, 0x1029b96dc87d671full },
    { 2, Input::denormals, 0x596da084d4fe044bull },
};
} // namespace OversamplerFingerprints
