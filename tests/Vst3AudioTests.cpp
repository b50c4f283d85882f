// Audio through the built bundle as a host drives it: footswitch off and host bypass.
#include "HostTestSupport.h"
#include "PassThroughReference.h"


#include <gtest/gtest.h>

namespace
{
constexpr int footswitchIndex = 5;

// Per channel, a sine of amplitude 0.6 plus uniform noise of at most ±0.1, so no sample exceeds
// 0.7 in magnitude. The sine step is 0.03 rad for channel 0 and 0.04 for channel 1, so the two
// channels differ.
juce::AudioBuffer<float> testSignal (int channels, int length)
{
    juce::AudioBuffer<float> signal (channels, length);
    // The fixed seed makes the noise repeatable, so the plug-in and the reference see the very
    // same samples.
    juce::Random random (99);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            signal.setSample (c, i, 0.6f * (float) std::sin (i * (0.03 + 0.01 * c)) + 0.2f * (random.nextFloat() - 0.5f));
    return signal;
}

/** Runs a signal through the hosted plug-in in blocks whose sizes cycle through a pattern. */
juce::AudioBuffer<float> runHosted (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input, std::vector<int> pattern)
{
    // The output starts as a copy of the input and is processed in place, one slice at a time.
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    // i counts blocks and picks the pattern entry cyclically; the last block is cut to what
    // remains. For example, { 3, 500, 7 } over 3000 samples gives five 510-sample cycles, then 3
    // and a clipped 447.
    for (int start = 0, i = 0; start < input.getNumSamples(); ++i)
    {
        const int n = juce::jmin (pattern[(size_t) i % pattern.size()], input.getNumSamples() - start);
        // This constructor points into output's channels at offset start without copying, so
        // processBlock writes straight into output.
        juce::AudioBuffer<float> view (output.getArrayOfWritePointers(), output.getNumChannels(), start, n);
        plugin.processBlock (view, midi);
        start += n;
    }
    return output;
}

std::unique_ptr<juce::AudioPluginInstance> loadWithChannels (int channels, int blockSize)
{
    auto plugin = TorvaFuzzHostTest::loadPlugin (48000.0, blockSize);
    if (plugin == nullptr)
        return nullptr;
    // Any count but 1 gets stereo, and the same set is used on the input and output bus.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // A refused layout returns null like a failed load, so the callers' ASSERT_NE catches both.
    if (! plugin->setBusesLayout (layout))
        return nullptr;
    return plugin;
}
} // namespace

TEST (Vst3Audio, FootswitchOffGivesTheOversamplerPassThrough)
{
    for (const int channels : { 1, 2 })
    {
        auto plugin = loadWithChannels (channels, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->getParameters()[footswitchIndex]->setValueNotifyingHost (0.0f);
        plugin->getParameters()[0]->setValueNotifyingHost (1.0f); // gain: has no say with the switch off
        plugin->prepareToPlay (48000.0, 512);

        // Equal latencies are needed for the sample-by-sample comparison below to line up.
        EXPECT_EQ (plugin->getLatencySamples(), PassThroughReference::latency());

        const auto input = testSignal (channels, 512 * 20);
        auto expected = input;
        // The reference runs in 512-sample blocks, as the host does, and ASSERT_EQ demands
        // bit-identical floats.
        PassThroughReference::process (expected, 512);

        const auto output = runHosted (*plugin, input, { 512 });
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), expected.getSample (c, i)) << "channel " << c << " sample " << i;
        plugin->releaseResources();
    }
}

TEST (Vst3Audio, HostBypassDelaysTheInputByExactlyTheLatency)
{
    // Each pattern loads a fresh plug-in, so no delay line carries samples from one pattern into
    // the next.
    const std::vector<std::vector<int>> patterns { { 512 }, { 1 }, { 3, 500, 7 }, { 4 } };
    for (const auto& pattern : patterns)
    {
        auto plugin = loadWithChannels (2, 512);
        ASSERT_NE (plugin, nullptr);
        plugin->getBypassParameter()->setValueNotifyingHost (1.0f);
        plugin->prepareToPlay (48000.0, 512);
        const int latency = plugin->getLatencySamples();
        // With at least one sample of latency, the leading samples must come out as exactly 0.0f.
        ASSERT_GE (latency, 1);

        const auto input = testSignal (2, 3000);
        const auto output = runHosted (*plugin, input, pattern);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (c, i), i >= latency ? input.getSample (c, i - latency) : 0.0f)
                    << "channel " << c << " sample " << i << " pattern starting " << pattern[0];
        plugin->releaseResources();
    }
}

TEST (Vst3Audio, EngagedPedalProcessesEveryBlockPatternFinitely)
{
    auto plugin = loadWithChannels (2, 256);
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 256);
    auto input = testSignal (2, 12000);
    // A NaN in the left channel at sample 700; every output sample must still be finite.
    input.setSample (0, 700, std::numeric_limits<float>::quiet_NaN());
    const auto output = runHosted (*plugin, input, { 256, 1, 100, 255 });
    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < output.getNumSamples(); ++i)
        {
            ASSERT_TRUE (std::isfinite (output.getSample (c, i)));
            // The peak is taken only after sample 6000, well past the NaN, so it shows the pedal
            // still makes sound rather than staying muted.
            if (i > 6000)
                peak = std::max (peak, std::abs (output.getSample (c, i)));
        }
    EXPECT_GT (peak, 0.05f);
}
