// Times processBlock on stereo 48 kHz guitar-like audio in 512-sample blocks and sets it
// against the bare 4x oversampler round trip measured in the same run.
#include "TorvaFuzzProcessor.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int seconds = 10;
constexpr int repeats = 5;

juce::AudioBuffer<float> guitarLike()
{
    juce::AudioBuffer<float> audio (2, (int) sampleRate * seconds);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double t = i / sampleRate;
            const double note = std::fmod (t, 0.5);
            const double f = (c == 0 ? 82.41 : 110.0) * (1 + (int) (t / 0.5) % 3);
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * f * h * t) / h;
            audio.setSample (c, i, (float) (0.4 * v * std::exp (-4.0 * note)));
        }
    return audio;
}

/** The fastest of several passes over the whole signal, in seconds. */
double timeBlocks (const juce::AudioBuffer<float>& source, const std::function<void (juce::AudioBuffer<float>&)>& process)
{
    double best = 1e30;
    juce::AudioBuffer<float> work (2, source.getNumSamples());
    for (int r = 0; r < repeats; ++r)
    {
        work.makeCopyOf (source, true);
        const auto start = std::chrono::steady_clock::now();
        for (int s = 0; s < work.getNumSamples(); s += blockSize)
        {
            juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), 2, s, juce::jmin (blockSize, work.getNumSamples() - s));
            process (view);
        }
        best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    return best;
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    const auto audio = guitarLike();

    juce::dsp::Oversampling<float> bare (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    bare.initProcessing (blockSize);
    const double roundTrip = timeBlocks (audio, [&] (juce::AudioBuffer<float>& b) {
        juce::dsp::AudioBlock<float> block (b);
        bare.processSamplesUp (block);
        bare.processSamplesDown (block);
    });

    struct Setting
    {
        const char* name;
        float gain;
        float diodes;
    };
    const Setting settings[] { { "defaults", 0.5f, 0.0f }, { "max gain, germanium", 1.0f, 0.0f }, { "max gain, silicon", 1.0f, 1.0f } };

    std::printf ("TorvaFuzz processBlock: stereo, %.0f Hz, %d-sample blocks, %d s of guitar-like audio, best of %d\n\n",
                 sampleRate, blockSize, seconds, repeats);
    std::printf ("%-22s %14s %12s %22s %18s\n", "setting", "CPU ms per s", "real-time x", "ns per os-sample/chan", "vs oversampler");
    std::printf ("%-22s %14.3f %12.1f %22.2f %18.2f\n", "oversampler only", roundTrip * 1000.0 / seconds,
                 seconds / roundTrip, roundTrip * 1e9 / (audio.getNumSamples() * 4.0 * 2.0), 1.0);

    for (const auto& setting : settings)
    {
        TorvaFuzzProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        auto set = [&] (const char* id, float value) {
            auto* p = processor.parameters.getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (value));
        };
        set ("gain", setting.gain);
        set ("diodes", setting.diodes);
        juce::MidiBuffer midi;
        const double elapsed = timeBlocks (audio, [&] (juce::AudioBuffer<float>& b) { processor.processBlock (b, midi); });
        std::printf ("%-22s %14.3f %12.1f %22.2f %18.2f\n", setting.name, elapsed * 1000.0 / seconds, seconds / elapsed,
                     elapsed * 1e9 / (audio.getNumSamples() * 4.0 * 2.0), elapsed / roundTrip);
    }
    return 0;
}
