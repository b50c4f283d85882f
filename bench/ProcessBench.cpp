// Times processBlock on guitar-like audio, full-scale white noise, a full-scale 3 kHz square
// and silence, and sets it against JUCE's bare 4x oversampler round trip measured in the same
// run, for the path the pedal runs (the vector oversampler and the circuit engine) and for the
// reference kept in the processor (JUCE's oversampler and the per-sample loop).
#include "AudioProbe.h"
#include "FilePlayer.h"
#include "TakeRecorder.h"
#include "ProcessorTestSupport.h"
#include "TorvaFuzzProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <ctime>
#include <algorithm>
#include <functional>
#include <string>
#include <memory>
#include <vector>

namespace
{
// Length of every generated signal, and the divisor that turns CPU seconds into "ms per s" and "x
// real time". At 48 kHz this gives 240000 frames per channel.
constexpr double seconds = 5.0;
// The number of passes per process in timeBlocks, of which the fastest is kept. main sets it to 1
// before any timing starts.
int repeats = 5; // 1 with --once, for profilers

// Selects the signal makeInput builds. silence stays the cleared buffer; main first quiets the
// pedals with playUntilQuiet before timing it.
enum class Input
{
    guitar,
    noise,
    square,
    silence
};

// Notes 0.5 s long, each the sum of eight harmonics at amplitude 1/h with an exp(-4t) decay.
// Example: channel 0 at t = 1.2 s is note 2, and 2 % 3 = 2 gives 82.41 × 3 = 247.23 Hz; 0.2 s into
// the note the envelope is exp(-0.8) ≈ 0.449. The pitch steps ×1, ×2, ×3 and repeats every 1.5 s.
juce::AudioBuffer<float> guitarLike (int channels, double sampleRate)
{
    juce::AudioBuffer<float> audio (channels, (int) (sampleRate * seconds));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const double t = i / sampleRate;
            const double note = std::fmod (t, 0.5);
            // Channel 0 is based on 82.41 Hz and every other channel on 110 Hz.
            const double f = (c == 0 ? 82.41 : 110.0) * (1 + (int) (t / 0.5) % 3);
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin (2.0 * juce::MathConstants<double>::pi * f * h * t) / h;
            // The harmonic amplitudes sum to at most 1 + 1/2 + … + 1/8 ≈ 2.718, so samples stay
            // within about ±1.09.
            audio.setSample (c, i, (float) (0.4 * v * std::exp (-4.0 * note)));
        }
    return audio;
}

juce::AudioBuffer<float> makeInput (Input input, int channels, double sampleRate)
{
    if (input == Input::guitar)
        return guitarLike (channels, sampleRate);

    // Cleared first, so silence leaves the loop untouched as all zeros.
    juce::AudioBuffer<float> audio (channels, (int) (sampleRate * seconds));
    audio.clear();
    // A fixed seed makes the noise the same on every run; it is drawn channel by channel, so the
    // channels differ.
    juce::Random random (11);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            if (input == Input::noise)
                audio.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            else if (input == Input::square)
                audio.setSample (c, i, std::fmod (i * 3000.0 / sampleRate + 0.25 * c, 1.0) < 0.5 ? 1.0f : -1.0f);
        }
    return audio;
}

/** CPU time of this thread: other jobs on the machine do not count against the pedal. */
double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    // Combines both parts into one double number of seconds.
    return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
}

using Process = std::function<void (juce::AudioBuffer<float>&)>;

/** For each process, the fastest of several passes over the whole signal, in seconds of CPU
    time. The processes take turns pass by pass, so a busy moment of the machine does not
    land on one of them alone. */
std::vector<double> timeBlocks (const juce::AudioBuffer<float>& source, int blockSize, const std::vector<Process>& processes)
{
    // Starts at 1e30, so the first pass always replaces it.
    std::vector<double> best (processes.size(), 1e30);
    juce::AudioBuffer<float> work (source.getNumChannels(), source.getNumSamples());
    for (int r = 0; r < repeats; ++r)
        for (size_t p = 0; p < processes.size(); ++p)
        {
            // Processes work in place, so each pass of each process starts from a fresh copy of
            // the source and never from another's output.
            work.makeCopyOf (source, true);
            const double start = threadSeconds();
            for (int s = 0; s < work.getNumSamples(); s += blockSize)
            {
                // A view onto work's channels at offset s, without copying. The last block can be
                // short: 240000 frames in 512-sample blocks ends with a block of 384.
                juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), work.getNumChannels(), s,
                                               juce::jmin (blockSize, work.getNumSamples() - s));
                processes[p] (view);
            }
            // The time includes the std::function call and building the views, for every process
            // alike.
            best[p] = std::min (best[p], threadSeconds() - start);
        }
    return best;
}

// One row of the table. gain and diodes are raw parameter values; the settings named germanium or
// ge use diodes 0, those named silicon or si use 1.
struct Setting
{
    const char* name;
    Input input;
    int channels;
    double sampleRate;
    int blockSize;
    float gain;
    float diodes;
};

/** Plays a few seconds of guitar and then silence through the pedal, so that a timed run of
    silence starts once the sound has died away. */
void playUntilQuiet (TorvaFuzzProcessor& processor, const Setting& setting)
{
    // The first pass plays the guitar; after the clear at the end of it, the second plays the same
    // buffer as silence, in the setting's block size.
    auto audio = guitarLike (setting.channels, setting.sampleRate);
    juce::MidiBuffer midi;
    for (int pass = 0; pass < 2; ++pass)
    {
        for (int s = 0; s < audio.getNumSamples(); s += setting.blockSize)
        {
            juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), audio.getNumChannels(), s,
                                           juce::jmin (setting.blockSize, audio.getNumSamples() - s));
            processor.processBlock (view, midi);
        }
        audio.clear();
    }
}

// straight selects, through the test access, between the reference path and the engine path before
// the gain and diodes values are set.
std::unique_ptr<TorvaFuzzProcessor> makeProcessor (const Setting& setting, bool straight)
{
    auto processor = std::make_unique<TorvaFuzzProcessor>();
    TorvaFuzzTest::prepare (*processor, setting.channels, setting.sampleRate, setting.blockSize);
    TorvaFuzzProcessorTestAccess::runStraightCircuit (*processor) = straight;
    TorvaFuzzTest::setRaw (*processor, "gain", setting.gain);
    TorvaFuzzTest::setRaw (*processor, "diodes", setting.diodes);
    return processor;
}

/** The app's own work on its audio thread beside the pedal's: the tuner on the first input, the
    meters on both inputs and outputs, the probe that runs them both and fills the window's ring
    (drained as the window would), the take recorder's FIFO and the file player, on the guitar
    take, stereo 48 kHz in 512-sample blocks. */
void timeAppPaths()
{
    // The same values as the "defaults" row in main.
    const Setting setting { "app", Input::guitar, 2, 48000.0, 512, 0.5f, 0.0f };
    const auto audio = makeInput (setting.input, setting.channels, setting.sampleRate);
    auto pedal = makeProcessor (setting, false);
    juce::MidiBuffer midi;
    rig::PitchTracker tuner;
    tuner.prepare (setting.sampleRate);
    // Two meters per channel: in the lambda below m % 2 feeds channel 0 to meters 0 and 2 and
    // channel 1 to meters 1 and 3, all from the same buffer.
    rig::LevelBlock levels[4];
    rig::AudioProbe probe;
    probe.prepare (setting.sampleRate);
    // Receives each snapshot popped from the probe's ring; draining it every block keeps the ring
    // from filling across the passes.
    rig::Snapshot taken;
    // A take being recorded, and the same audio played from a file as the input.
    juce::TemporaryFile take (".wav"), di (".wav");
    TakeRecorder recorder;
    // Recording starts before timing and stops only after the last pass, so every write call goes
    // to an open take.
    recorder.start (take.getFile(), setting.sampleRate, 2, TakeRecorder::Format::int24);
    {
        // Scoped so the writer is finished and closed before the player opens the file; 32 bits
        // per sample, stereo.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (di.getFile()), setting.sampleRate, 2, 32, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    FilePlayer player;
    player.openNow (di.getFile(), setting.sampleRate);
    // Looping, because the timed passes render the 5 s file once per repeat.
    player.setLooping (true);
    player.play();
    // render writes into this buffer rather than into b; it holds blockSize frames, the most any
    // view has.
    juce::AudioBuffer<float> played (2, setting.blockSize);

    // The lambdas follow the order of names below. times[0] is the pedal, which the "x pedal"
    // column divides by.
    const auto times = timeBlocks (audio, setting.blockSize,
                                   { [&] (juce::AudioBuffer<float>& b) { pedal->processBlock (b, midi); },
                                     [&] (juce::AudioBuffer<float>& b) {
                                         tuner.process (b.getReadPointer (0), b.getNumSamples());
                                         rig::PitchReading reading;
                                         tuner.takeReading (reading);
                                     },
                                     [&] (juce::AudioBuffer<float>& b) {
                                         for (int m = 0; m < 4; ++m)
                                             levels[m].add (b.getReadPointer (m % 2), b.getNumSamples());
                                     },
                                     [&] (juce::AudioBuffer<float>& b) {
                                         probe.measureInput (b.getArrayOfReadPointers(), 2, b.getNumSamples());
                                         probe.measureOutput (b.getArrayOfReadPointers(), 2, b.getNumSamples());
                                         while (probe.snapshots().pop (taken)) {}
                                     },
                                     [&] (juce::AudioBuffer<float>& b) { recorder.write (b.getArrayOfReadPointers(), 2, b.getNumSamples()); },
                                     [&] (juce::AudioBuffer<float>& b) { player.render (played.getArrayOfWritePointers(), 2, b.getNumSamples()); } });
    recorder.stop();
    // Frames per channel, the divisor of the ns-per-frame column.
    const double frames = audio.getNumSamples();
    std::printf ("\nThe app's paths on the audio thread (guitar take, stereo 48 kHz, 512-sample blocks), beside the pedal:\n");
    std::printf ("%-44s %10s %12s %10s\n", "path", "ms per s", "ns per frame", "x pedal");
    const char* names[] { "pedal (processBlock)", "tuner (YIN on input 1)", "meters (2 inputs, 2 outputs)",
                          "probe (tuner, meters, ring to the window)", "take recorder (into its FIFO)", "file player (a block of the file)" };
    for (size_t i = 0; i < times.size(); ++i)
        std::printf ("%-44s %10.3f %12.2f %10.4f\n", names[i], times[i] * 1000.0 / seconds, times[i] * 1e9 / frames, times[i] / times[0]);
}
} // namespace

/** Arguments: --once (a single pass, for profilers) and words naming the settings to run
    (all settings whose name contains one of them; every setting without any); "app" times the
    app's own audio-thread paths. */
int main (int argc, char** argv)
{
    // Keeps JUCE's runtime up for the whole run, from before the first processor is made.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;

    // Arguments pick rows by substring of these names: "silence" runs both silence rows, and
    // "mono" runs three.
    const Setting settings[] { { "defaults", Input::guitar, 2, 48000.0, 512, 0.5f, 0.0f },
                               { "gain 1, germanium", Input::guitar, 2, 48000.0, 512, 1.0f, 0.0f },
                               { "gain 1, silicon", Input::guitar, 2, 48000.0, 512, 1.0f, 1.0f },
                               { "noise, gain 1, ge", Input::noise, 2, 48000.0, 512, 1.0f, 0.0f },
                               { "noise, gain 1, si", Input::noise, 2, 48000.0, 512, 1.0f, 1.0f },
                               { "square, gain 1, ge", Input::square, 2, 48000.0, 512, 1.0f, 0.0f },
                               { "square, gain 1, si", Input::square, 2, 48000.0, 512, 1.0f, 1.0f },
                               { "silence, defaults", Input::silence, 2, 48000.0, 512, 0.5f, 0.0f },
                               { "defaults, 96k, 64 blk", Input::guitar, 2, 96000.0, 64, 0.5f, 0.0f },
                               { "defaults, mono", Input::guitar, 1, 48000.0, 512, 0.5f, 0.0f },
                               { "noise, mono, ge", Input::noise, 1, 48000.0, 512, 1.0f, 0.0f },
                               { "silence, mono", Input::silence, 1, 48000.0, 512, 0.5f, 0.0f } };

    std::printf ("TorvaFuzz processBlock: %.0f s of audio per setting, best of %d, thread CPU time.\n", seconds, repeats);
    std::printf ("Guitar-like audio unless named; noise: full-scale white; square: full-scale 3 kHz; silence: after the\n");
    std::printf ("guitar has died away. Stereo 48 kHz in 512-sample blocks unless named. \"x real time\" = audio seconds per CPU second;\n");
    std::printf ("\"x oversampler\" = processBlock time over JUCE's bare 4x oversampler round trip on the same audio and blocks.\n");
    std::printf ("\"engine\": the vector oversampler and the circuit engine the pedal runs; \"straight\": JUCE's oversampler and the\n");
    std::printf ("per-sample loop, kept in the processor as the reference. \"oversampler only\": the round trip alone, JUCE's\n");
    std::printf ("in the straight column, the vector oversampler's in the engine column.\n\n");
    std::printf ("%-22s %11s %11s %9s %12s %12s %13s %13s %10s\n", "setting", "straight", "engine", "speed-up", "straight", "engine",
                 "straight", "engine", "engine ns");
    std::printf ("%-22s %11s %11s %9s %12s %12s %13s %13s %10s\n", "", "ms per s", "ms per s", "", "x real time", "x real time",
                 "x oversampler", "x oversampler", "per os/ch");

    // Stays 0 unless the first row ran in this run; the silence line below tests for that.
    double guitarEngine = 0.0;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i)
    {
        if (std::string (argv[i]) == "--once")
            repeats = 1;
        else
            wanted.emplace_back (argv[i]);
    }

    for (const auto& setting : settings)
    {
        const bool named = std::any_of (wanted.begin(), wanted.end(),
                                        [&] (const std::string& w) { return std::string (setting.name).find (w) != std::string::npos; });
        // With no words every row runs; "app" matches no row name, so on its own it runs only
        // timeAppPaths.
        if (! wanted.empty() && ! named)
            continue;

        const auto audio = makeInput (setting.input, setting.channels, setting.sampleRate);

        // 2 channels and a factor of 2, i.e. 2² = 4x, with half-band polyphase IIR filters,
        // maximum quality and integer latency.
        juce::dsp::Oversampling<float> bare (2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        bare.initProcessing ((size_t) setting.blockSize);
        auto straightPedal = makeProcessor (setting, true);
        auto enginePedal = makeProcessor (setting, false);
        // A third processor only lends its vector oversampler, so timing it alone does not disturb
        // the state of enginePedal.
        auto oversamplerHolder = makeProcessor (setting, false);
        auto& vectorOversampler = TorvaFuzzProcessorTestAccess::vectorOversampler (*oversamplerHolder);
        juce::MidiBuffer midi;
        // Only the two pedals are played until quiet; the bare oversamplers start timing on
        // silence as they are.
        if (setting.input == Input::silence)
            for (auto* pedal : { straightPedal.get(), enginePedal.get() })
                playUntilQuiet (*pedal, setting);

        const auto times = timeBlocks (audio, setting.blockSize,
                                       { [&] (juce::AudioBuffer<float>& b) {
                                            juce::dsp::AudioBlock<float> block (b);
                                            bare.processSamplesUp (block);
                                            bare.processSamplesDown (block);
                                        },
                                         [&] (juce::AudioBuffer<float>& b) { straightPedal->processBlock (b, midi); },
                                         [&] (juce::AudioBuffer<float>& b) { enginePedal->processBlock (b, midi); },
                                         [&] (juce::AudioBuffer<float>& b) {
                                             vectorOversampler.processUp (b.getArrayOfReadPointers(), b.getNumChannels(), b.getNumSamples());
                                             // Up from b, then down back into b, so this pass
                                             // leaves its result in the work buffer like the
                                             // others.
                                             vectorOversampler.processDown (b.getArrayOfWritePointers(), b.getNumChannels(), b.getNumSamples());
                                         } });
        // The order of the lambdas above.
        const double roundTrip = times[0], straight = times[1], engine = times[2], vectorRoundTrip = times[3];
        // Samples at four times the rate, over all channels: stereo 48 kHz gives 240000 × 4 × 2 =
        // 1,920,000.
        const double osSampleChannels = audio.getNumSamples() * 4.0 * setting.channels;

        // Example: straight 0.5 s and engine 0.1 s give 100 and 20 ms per s, a speed-up of 5.0x,
        // 10.0 and 50.0 x real time, and 0.1e9 / 1,920,000 ≈ 52.08 engine ns.
        std::printf ("%-22s %11.2f %11.2f %8.1fx %12.1f %12.1f %13.2f %13.2f %10.2f\n", setting.name, straight * 1000.0 / seconds,
                     engine * 1000.0 / seconds, straight / engine, seconds / straight, seconds / engine, straight / roundTrip,
                     engine / roundTrip, engine * 1e9 / osSampleChannels);
        std::printf ("%-22s %11.2f %11.2f %9s %12.1f %12.1f %13.2f %13.2f %10.2f\n", "  oversampler only", roundTrip * 1000.0 / seconds,
                     vectorRoundTrip * 1000.0 / seconds, "", seconds / roundTrip, seconds / vectorRoundTrip, 1.0,
                     vectorRoundTrip / roundTrip, vectorRoundTrip * 1e9 / osSampleChannels);
        // Comparing addresses works because the loop binds references to the array's own elements.
        if (&setting == &settings[0]) // the guitar take at the defaults
            guitarEngine = engine;
        // Printed only for stereo silence, measured against the stereo defaults row that precedes
        // it in the table.
        if (setting.input == Input::silence && setting.channels == 2 && guitarEngine > 0.0) // the guitar take was timed too
            std::printf ("%-22s %11s %10.1f%% of the guitar take's cost at the defaults\n", "  silence", "", 100.0 * engine / guitarEngine);
    }
    // std::find compares each std::string with the literal "app".
    if (wanted.empty() || std::find (wanted.begin(), wanted.end(), "app") != wanted.end())
        timeAppPaths();
    return 0;
}
