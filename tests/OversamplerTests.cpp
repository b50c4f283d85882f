// The engine's vector oversampler against JUCE's Oversampling built the same way (two half-band
// polyphase IIR stages, integer latency): the up-sampled blocks and the round trip must be the
// same floats, or the circuit after them would not sound the same.
#include "OversamplerFingerprints.h"
#include "PedalHalfBandDesign.h"
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

using namespace TorvaFuzzTest;

namespace
{
// The three test signals; all of them draw from the same seeded noise.
enum class Input
{
    noise,            // full-scale white noise
    burstThenSilence, // a loud tone with noise, then zeros long enough for the filters to ring out
    denormals         // noise scaled into the subnormal range
};

Signal makeInput (Input input, int channels, int length, double rate)
{
    // A fixed seed restarts the noise from the same state on every call, so both oversamplers and
    // every case built alike get identical input.
    uint32_t seed = 12345;
    auto noise = [&seed] {
        // A linear congruential step that wraps modulo 2^32. The top 24 bits become the sample:
        // seed >> 8 spans 0 to 16777215, and dividing by 8388608 then subtracting 1 maps that onto
        // -1 up to just under 1.
        seed = seed * 1664525u + 1013904223u;
        return (float) (seed >> 8) / 8388608.0f - 1.0f;
    };
    return makeSignal (channels, length, [&] (int c, int i) {
        // Noise is drawn for every sample whatever the kind, the silent tail included, so the draw
        // sequence does not depend on the kind.
        const float n = noise();
        switch (input)
        {
            case Input::noise:
                return n;
            case Input::burstThenSilence:
                // The first 1500 samples (about 31 ms at 48 kHz) hold a sine at 1 kHz on channel 0
                // and 2 kHz on channel 1, peaking at most at 0.7 + 0.3 = 1.0 with the noise. Every
                // later sample is exactly zero.
                return i < 1500 ? 0.7f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (c + 1) * i / rate) + 0.3f * n
                                : 0.0f;
            case Input::denormals:
                // Since |n| < 1, every value is below 1e-38, which is under the smallest normal
                // float (about 1.18e-38), so each sample is subnormal or zero.
                return n * 1.0e-38f;
        }
        return 0.0f;
    });
}

// Accumulates over every compare call: how many samples differ, and the size of the largest
// difference.
struct Difference
{
    int64_t mismatches = 0;
    float largest = 0.0f;

    void compare (const float* expected, const float* actual, size_t count)
    {
        // Compares bit patterns, not values. +0.0 against -0.0 therefore counts as a mismatch
        // while leaving largest at 0.
        for (size_t i = 0; i < count; ++i)
            if (std::memcmp (expected + i, actual + i, sizeof (float)) != 0)
            {
                ++mismatches;
                largest = std::max (largest, std::abs (expected[i] - actual[i]));
            }
    }
};

/** What the circuit does between the two ways, as far as the filters care: something
    nonlinear, so the way down filters content the way up did not make. */
void bend (float* samples, size_t count)
{
    // Applied alike, in place, to both oversamplers' up-sampled data, so each down stage filters
    // the same bent samples; for example 1.0 becomes tanh(3) + 0.25, about 1.245.
    for (size_t i = 0; i < count; ++i)
        samples[i] = std::tanh (3.0f * samples[i]) + 0.25f * samples[i];
}

// One comparison run: channel count, rate, a cycle of block sizes, the input kind, and whether
// denormals are flushed during it.
struct Case
{
    int channels;
    double rate;
    std::vector<int> blocks;
    Input input;
    bool flushDenormals = false;
};

/** Runs the processor's vector oversampler and JUCE's side by side; resets both halfway. */
std::pair<Difference, Difference> compareWithJuce (const Case& test)
{
    // Both oversamplers are sized for the longest block in the pattern.
    const int maxBlock = *std::max_element (test.blocks.begin(), test.blocks.end());
    TorvaFuzzProcessor p;
    prepare (p, test.channels, test.rate, maxBlock);
    // The oversampler inside the processor, driven directly rather than through processBlock.
    auto& vector = Access::vectorOversampler (p);
    auto reference = PassThroughReference::make (maxBlock, test.channels);

    // Held for the whole function, so flushing covers every block of both oversamplers; it stays
    // empty when the case does not ask for it.
    std::unique_ptr<juce::ScopedNoDenormals> flush;
    if (test.flushDenormals)
        flush = std::make_unique<juce::ScopedNoDenormals>();

    // With 4096 samples, the reset comes before the first block that starts at sample 2048 or
    // later.
    const int length = 4096;
    const auto input = makeInput (test.input, test.channels, length, test.rate);
    juce::AudioBuffer<float> juceAudio (test.channels, maxBlock), vectorAudio (test.channels, maxBlock);
    Difference up, down;
    bool wasReset = false;

    for (int start = 0, block = 0; start < length; ++block)
    {
        // Sizes cycle through the pattern and the last block is cut to what remains. With { 7 },
        // blocks start at 0, 7, and so on; the reset falls before the block at 2051, and the final
        // block holds 4096 - 4095 = 1 sample.
        const int n = std::min (test.blocks[(size_t) block % test.blocks.size()], length - start);
        const int channels = test.channels;
        // Both are reset at the same point, so from here their outputs must match again starting
        // from cleared state.
        if (! wasReset && start >= length / 2)
        {
            reference->reset();
            vector.reset();
            wasReset = true;
        }

        for (int c = 0; c < channels; ++c)
        {
            juceAudio.copyFrom (c, 0, input[(size_t) c].data() + start, n);
            vectorAudio.copyFrom (c, 0, input[(size_t) c].data() + start, n);
        }
        // Wraps only the first n samples of the maxBlock-sample buffer; processSamplesDown later
        // writes its result back through this block into juceAudio.
        juce::dsp::AudioBlock<float> juceBlock (juceAudio.getArrayOfWritePointers(), (size_t) channels, (size_t) n);

        // Each returns the 4x signal, 4n samples per channel from the two 2x stages.
        auto juceUp = reference->processSamplesUp (juceBlock);
        float* const* vectorUp = vector.processUp (vectorAudio.getArrayOfReadPointers(), channels, n);
        for (int c = 0; c < channels; ++c)
        {
            // The comparison comes before bending, so the up check sees the raw filter outputs.
            up.compare (juceUp.getChannelPointer ((size_t) c), vectorUp[c], 4 * (size_t) n);
            bend (juceUp.getChannelPointer ((size_t) c), 4 * (size_t) n);
            bend (vectorUp[c], 4 * (size_t) n);
        }

        // The down stages write into juceAudio and vectorAudio respectively, which are then
        // compared at the original rate.
        reference->processSamplesDown (juceBlock);
        vector.processDown (vectorAudio.getArrayOfWritePointers(), channels, n);
        for (int c = 0; c < channels; ++c)
            down.compare (juceAudio.getReadPointer (c), vectorAudio.getReadPointer (c), (size_t) n);
        start += n;
    }
    return { up, down };
}
} // namespace

TEST (VectorOversampler, UpAndRoundTripAreJucesFloatsForEveryLayoutBlockPatternAndInput)
{
    std::vector<Case> cases;
    // Single-sample, odd, power-of-two and irregular cycles; one cycle of { 5, 200, 1, 17 } covers
    // 223 samples.
    const std::vector<std::vector<int>> patterns { { 1 }, { 7 }, { 64 }, { 512 }, { 5, 200, 1, 17 } };
    // Two layouts times five patterns times five inputs (noise, denormals, bursts at three rates)
    // give 50 cases, plus the two flushed ones below: 52.
    for (const int channels : { 1, 2 })
        for (const auto& blocks : patterns)
        {
            cases.push_back ({ channels, 48000.0, blocks, Input::noise });
            cases.push_back ({ channels, 48000.0, blocks, Input::denormals });
            // The filters know no sample rate; the rates only move the burst's tone.
            for (const double rate : { 44100.0, 48000.0, 96000.0 })
                cases.push_back ({ channels, rate, blocks, Input::burstThenSilence });
        }
    // The same comparison with ScopedNoDenormals active during the run.
    cases.push_back ({ 2, 48000.0, { 64 }, Input::denormals, true });
    cases.push_back ({ 2, 48000.0, { 64 }, Input::burstThenSilence, true });

    for (const auto& test : cases)
    {
        const auto [up, down] = compareWithJuce (test);
        // Failure messages show only the pattern's first size, so the irregular pattern reports as
        // blocks of 5.
        EXPECT_EQ (up.mismatches, 0) << "largest " << up.largest << "; " << test.channels << " channel(s), blocks of "
                                     << test.blocks[0] << ", input " << (int) test.input;
        EXPECT_EQ (down.mismatches, 0) << "largest " << down.largest << "; " << test.channels << " channel(s), blocks of "
                                       << test.blocks[0] << ", input " << (int) test.input;
    }
}

TEST (VectorOversampler, OtherDesignsRunAsJucesToo)
{
    // The pedal's section counts run unrolled; others take the general path. JUCE's
    // standard-quality 4x design (other counts) through both oversamplers, 2 channels.
    constexpr int block = 96;
    // Compared with the pedal's shapes, each stage here has wider transitions and less stop-band
    // attenuation; the arguments keep the same order.
    constexpr float filterShapes[2][4] { { 0.06f, -70.0f, 0.075f, -60.0f }, { 0.12f, -78.0f, 0.15f, -68.0f } };
    // Built with no stages for two channels; the stages are then added one at a time, so JUCE and
    // the engine get the same four numbers each.
    auto reference = std::make_unique<juce::dsp::Oversampling<float>> ((size_t) 2);
    fuzz::HalfBandDesign stages[2];
    for (size_t s = 0; s < 2; ++s)
    {
        const auto& shape = filterShapes[s];
        reference->addOversamplingStage (juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, shape[0], shape[1],
                                         shape[2], shape[3]);
        // The engine designs its stage from the same four numbers JUCE just received.
        stages[s] = TorvaFuzzProcessor::halfBandDesign (shape[0], shape[1], shape[2], shape[3]);
    }
    // Confirms the section count differs from the pedal's, so this case really exercises another
    // design.
    ASSERT_NE (stages[0].upDirect.size(), PedalHalfBandDesign::stages()[0].upDirect.size());

    // With integer latency off, the reported latency is the filters' own, fractional one, and
    // wholeSampleTopUp turns it into the delay handed to the vector oversampler. Integer latency
    // goes back on before initProcessing prepares JUCE.
    reference->setUsingIntegerLatency (false);
    const float delay = TorvaFuzzProcessor::wholeSampleTopUp (reference->getLatencyInSamples());
    reference->setUsingIntegerLatency (true);
    reference->initProcessing (block);

    fuzz::VectorOversampler vector;
    // Same channels, block size and stages as the reference, plus the top-up delay just computed.
    vector.prepare (2, block, stages[0], stages[1], delay, true);

    const auto input = makeInput (Input::burstThenSilence, 2, 6000, 48000.0);
    juce::AudioBuffer<float> juceAudio (2, block), vectorAudio (2, block);
    Difference up, down;
    // Only whole 96-sample blocks run: 62 of them cover 5952 samples, so the last 48 input samples
    // are never processed. There is no reset in this run.
    for (int start = 0; start + block <= 6000; start += block)
    {
        for (int c = 0; c < 2; ++c)
        {
            juceAudio.copyFrom (c, 0, input[(size_t) c].data() + start, block);
            vectorAudio.copyFrom (c, 0, input[(size_t) c].data() + start, block);
        }
        // Wraps the full 96-sample buffer, the size every iteration uses.
        juce::dsp::AudioBlock<float> juceBlock (juceAudio);
        auto juceUp = reference->processSamplesUp (juceBlock);
        float* const* vectorUp = vector.processUp (vectorAudio.getArrayOfReadPointers(), 2, block);
        for (size_t c = 0; c < 2; ++c)
        {
            up.compare (juceUp.getChannelPointer (c), vectorUp[c], 4 * block);
            bend (juceUp.getChannelPointer (c), 4 * block);
            bend (vectorUp[c], 4 * block);
        }
        reference->processSamplesDown (juceBlock);
        vector.processDown (vectorAudio.getArrayOfWritePointers(), 2, block);
        for (int c = 0; c < 2; ++c)
            down.compare (juceAudio.getReadPointer (c), vectorAudio.getReadPointer (c), block);
    }
    EXPECT_EQ (up.mismatches, 0) << "largest " << up.largest;
    EXPECT_EQ (down.mismatches, 0) << "largest " << down.largest;
}

TEST (VectorOversampler, JuceGivesTheFingerprintsTheAarch64BuildIsHeldTo)
{
    // JUCE's oversampler behind the interface the fingerprints drive.
    struct JuceAdapter
    {
        // Created by the factory lambda below with PassThroughReference's settings.
        std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
        // Kept from processUp to processDown, because processDown ignores its arguments and lets
        // JUCE write back through this block into the channels processUp was given.
        std::unique_ptr<juce::dsp::AudioBlock<float>> block;
        // Room for two channel pointers, so the adapter serves at most two channels.
        std::array<float*, 2> up {};

        float* const* processUp (float* const* channels, int numChannels, int n)
        {
            block = std::make_unique<juce::dsp::AudioBlock<float>> (channels, (size_t) numChannels, (size_t) n);
            auto upBlock = oversampler->processSamplesUp (*block);
            for (size_t c = 0; c < (size_t) numChannels; ++c)
                up[c] = upBlock.getChannelPointer (c);
            return up.data();
        }
        void processDown (float* const*, int, int) { oversampler->processSamplesDown (*block); }
        void reset() { oversampler->reset(); }
    };

    using namespace OversamplerFingerprints;
    for (const auto& expected : juceOnX86)
    {
        // A fresh adapter is built for each expected entry, sized by the channel count and maximum
        // block passed to the factory.
        const uint64_t actual = fingerprint (expected.channels, expected.input, [] (int channels, int maxBlock) {
            auto adapter = std::make_unique<JuceAdapter>();
            adapter->oversampler = PassThroughReference::make (maxBlock, channels);
            return adapter;
        });
#if JUCE_INTEL
        // The hash is checked only when JUCE_INTEL is set; elsewhere it is computed and discarded.
        EXPECT_EQ (actual, expected.hash) << expected.channels << " channel(s), input " << (int) expected.input
                                          << ": 0x" << std::hex << actual;
#else
        // JUCE snaps its filter states to zero on Intel only, so its floats elsewhere differ.
        (void) actual;
#endif
    }
}

TEST (VectorOversampler, PedalDesignTableIsWhatJuceDesigns)
{
    // The engine's own tests (cross-built for aarch64, without JUCE) run the pedal's filters
    // from a table of floats; they must be the very ones JUCE designs here.
    const auto& table = PedalHalfBandDesign::stages();
    // For each stage, designs filters from the table's own shapes and checks all four coefficient
    // lists float for float.
    for (size_t s = 0; s < 2; ++s)
    {
        const auto& shape = PedalHalfBandDesign::filterShapes[s];
        const auto juce = TorvaFuzzProcessor::halfBandDesign (shape[0], shape[1], shape[2], shape[3]);
        // Pairs the table's list with JUCE's for the up-direct, up-delayed, down-direct and
        // down-delayed paths.
        for (const auto& [ours, juces] : { std::pair (&table[s].upDirect, &juce.upDirect), std::pair (&table[s].upDelayed, &juce.upDelayed),
                                           std::pair (&table[s].downDirect, &juce.downDirect),
                                           std::pair (&table[s].downDelayed, &juce.downDelayed) })
        {
            EXPECT_EQ (*ours, *juces) << "stage " << s;
            // On a mismatch, prints JUCE's coefficients as hex-float literals with an f suffix,
            // the same form the table uses.
            if (*ours != *juces)
                for (const float a : *juces)
                    std::printf ("%af, ", (double) a);
        }
    }

    // The Thiran top-up: JUCE's whole latency is its filters' own plus the top-up.
    auto withTopUp = PassThroughReference::make (64, 1);
    // With integer latency off, this copy reports the filters' own latency; withTopUp keeps make's
    // integer latency, which includes the top-up.
    auto without = PassThroughReference::make (64, 1);
    without->setUsingIntegerLatency (false);
    // This is exact float equality: the stored delay must bring the sum to precisely JUCE's
    // integer-latency figure.
    EXPECT_EQ (without->getLatencyInSamples() + PedalHalfBandDesign::fractionalDelay, withTopUp->getLatencyInSamples())
        << std::hexfloat << without->getLatencyInSamples() << " " << withTopUp->getLatencyInSamples();
    // The processor's own top-up computation must also reproduce the stored value exactly.
    EXPECT_EQ (TorvaFuzzProcessor::wholeSampleTopUp (without->getLatencyInSamples()), PedalHalfBandDesign::fractionalDelay);
}
