#include "DemoRiff.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace TorvaFuzzDemo
{
namespace
{
/** A small fixed-seed generator, so the riff never depends on a library's random numbers. */
struct Noise
{
    uint32_t state = 0x12345678u;
    float next()
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((state >> 8) * (1.0 / 8388608.0)) * 2.0f - 1.0f;
    }
};

/** Karplus-Strong string: a noise burst circulating in a delay line through a damped average. */
void pluck (juce::AudioBuffer<float>& out, double rate, double startSeconds, double frequency, float amplitude,
            float damping, double lengthSeconds, float brightness, Noise& noise)
{
    const int period = juce::jmax (2, (int) std::lround (rate / frequency));
    std::vector<float> line ((size_t) period);
    float smoothed = 0.0f;
    for (auto& s : line)
    {
        smoothed += brightness * (noise.next() - smoothed); // a darker burst for a softer pick
        s = smoothed;
    }

    const int start = (int) std::lround (startSeconds * rate);
    const int length = (int) std::lround (lengthSeconds * rate);
    const int fade = (int) (0.01 * rate);
    auto* samples = out.getWritePointer (0);
    float previous = 0.0f;
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const size_t index = (size_t) (i % period);
        const float current = line[index];
        line[index] = damping * 0.5f * (current + previous);
        previous = current;
        const float release = i > length - fade ? (float) (length - i) / (float) fade : 1.0f;
        samples[start + i] += amplitude * current * release;
    }
}

double noteFrequency (int midiNote) { return 440.0 * std::pow (2.0, (midiNote - 69) / 12.0); }
} // namespace

juce::AudioBuffer<float> makeRiff (double sampleRate)
{
    constexpr double beat = 0.25; // 8th notes at 120 bpm
    juce::AudioBuffer<float> out (1, (int) std::lround (6.5 * sampleRate));
    out.clear();
    Noise noise;

    // Two bars of palm-muted E5 chugs with accents on A5 and G5 power chords.
    const int roots[] { 40, 40, 40, 40, 45, 45, 43, 43, 40, 40, 40, 40, 45, 43, 42, 40 };
    for (int step = 0; step < 16; ++step)
    {
        const double t = step * beat;
        const bool accent = step % 4 == 3;
        for (int interval : { 0, 7, 12 })
            pluck (out, sampleRate, t + interval * 0.002, noteFrequency (roots[step] + interval),
                   accent ? 0.30f : 0.22f, 0.985f, accent ? 0.22 : 0.12, accent ? 0.5f : 0.25f, noise);
    }

    // A short single-note lick.
    const int lick[] { 52, 55, 57, 59, 57, 55 };
    for (int i = 0; i < 6; ++i)
        pluck (out, sampleRate, 4.0 + i * 0.125, noteFrequency (lick[i]), 0.35f, 0.996f, 0.2, 0.4f, noise);

    // A strummed open E major chord left to ring.
    const int chord[] { 40, 47, 52, 56, 59, 64 };
    for (int i = 0; i < 6; ++i)
        pluck (out, sampleRate, 4.8 + i * 0.012, noteFrequency (chord[i]), 0.2f, 0.9985f, 1.65, 0.2f, noise);

    // The noise bursts carry a little DC; a gentle high-pass at about 20 Hz takes it out.
    auto* samples = out.getWritePointer (0);
    const float pole = 1.0f - (float) (2.0 * juce::MathConstants<double>::pi * 20.0 / sampleRate);
    float lastIn = 0.0f, lastOut = 0.0f;
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        lastOut = samples[i] - lastIn + pole * lastOut;
        lastIn = samples[i];
        samples[i] = lastOut;
    }

    const float peak = out.getMagnitude (0, out.getNumSamples());
    if (peak > 0.0f)
        out.applyGain (0.7f / peak);
    return out;
}
} // namespace TorvaFuzzDemo
