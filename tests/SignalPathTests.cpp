// The pedal's sound path on the class directly: preparation, processing, footswitch, host bypass.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace TorvaFuzzTest;

namespace
{
// Takes the smoother by value, so the processor's own ramp is left where it was; it forces a ramp
// from 0.5 to 1.5 and counts getNextValue calls until isSmoothing turns false, which gives the
// ramp length in steps whatever duration the smoother was reset with.
int rampSteps (juce::SmoothedValue<float> smoother)
{
    smoother.setCurrentAndTargetValue (0.5f);
    smoother.setTargetValue (1.5f);
    int steps = 0;
    while (smoother.isSmoothing())
    {
        smoother.getNextValue();
        ++steps;
    }
    return steps;
}

// Largest magnitude in v from index from up to, but not including, to; to is cut down to v.size(),
// so the default SIZE_MAX means the end, and an empty or out-of-range span gives 0.
float maxAbs (const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float m = 0.0f;
    for (size_t i = from; i < std::min (to, v.size()); ++i)
        m = std::max (m, std::abs (v[i]));
    return m;
}

// True only when every sample of every channel is finite; one NaN or infinity anywhere makes it
// false.
bool allFinite (const Signal& s)
{
    for (const auto& channel : s)
        for (float x : channel)
            if (! std::isfinite (x))
                return false;
    return true;
}
} // namespace

//==============================================================================
TEST (Preparation, CoefficientsAndRampsFollowTheRate)
{
    struct Case
    {
        double rate;
        int ramp;
    };
    // The expected ramp lengths are oversampled steps, rate × 4 × 0.03 s: 44100 × 4 × 0.03 = 5292
    // and 48000 × 4 × 0.03 = 5760, so doubling the rate doubles the count.
    for (const auto& c : { Case { 44100.0, 5292 }, Case { 48000.0, 5760 }, Case { 96000.0, 11520 } })
    {
        TorvaFuzzProcessor p;
        prepare (p, 2, c.rate, 512);
        for (auto* smoother : Access::smoothers (p))
            EXPECT_EQ (rampSteps (*smoother), c.ramp) << c.rate;

        // Sample period at the oversampled rate, four times the host rate; the coefficients below
        // are recomputed from it with EXPECT_EQ, so they must come out of the same arithmetic bit
        // for bit, not merely close.
        const double period = 1.0 / (c.rate * 4.0);
        for (auto& circuit : Access::circuits (p))
        {
            // One-pole forms: the high-passes use c / (T + c) and the low-pass T / (c + T), with T
            // the period above; the stage values do not depend on the rate and are the same in all
            // three cases.
            EXPECT_EQ (circuit.highPass1.coefficient, 0.0047 / (period + 0.0047));
            EXPECT_EQ (circuit.highPass3.coefficient, 0.10000000000000002 / (period + 0.10000000000000002));
            EXPECT_EQ (circuit.bassLowPass.coefficient, period / (0.0010340000000000002 + period));
            EXPECT_EQ (circuit.stage1.stageGain, 43.119998580528396);
            EXPECT_EQ (circuit.stage2.negativeLimit, 7.8072043745727955);
            // However the two limits are split, each stage's positive and negative limits add up
            // to 8.9.
            EXPECT_DOUBLE_EQ (circuit.stage1.positiveLimit + circuit.stage1.negativeLimit, 8.9);
            EXPECT_DOUBLE_EQ (circuit.stage2.positiveLimit + circuit.stage2.negativeLimit, 8.9);
        }
        // At 44100 Hz T = 1/176400 s, about 0.00000567, so the first high-pass gives 0.0047 /
        // 0.00470567 ≈ 0.998795 and the bass low-pass 0.00000567 / 0.00103967 ≈ 0.0054526,
        // readable anchors for the exact checks above.
        if (c.rate == 44100.0)
        {
            const auto& circuit = Access::circuits (p)[0];
            EXPECT_NEAR (circuit.highPass1.coefficient, 0.998795, 1e-6);
            EXPECT_NEAR (circuit.trebleHighPass.coefficient, 0.946352, 1e-6);
            EXPECT_NEAR (circuit.bassLowPass.coefficient, 0.0054526, 1e-7);
        }
    }
}

TEST (Preparation, OversamplerLatencyAndRingsForEachLayout)
{
    // Both layouts are checked because the oversampler, the dry delay rings and the reported
    // latency are set up per preparation; the circuits stay at two even for one channel.
    for (const int channels : { 1, 2 })
    {
        TorvaFuzzProcessor p;
        prepare (p, channels, 48000.0, 256);

        auto* oversampler = Access::oversampler (p);
        ASSERT_NE (oversampler, nullptr);
        EXPECT_EQ (oversampler->numChannels, (size_t) channels);
        EXPECT_EQ (oversampler->getOversamplingFactor(), 4u);

        const auto reference = PassThroughReference::make (256);
        const int latency = PassThroughReference::latency();
        EXPECT_GT (latency, 0);
        EXPECT_EQ (p.getLatencySamples(), latency);
        // The latency comes from a separately built reference oversampler, so the processor must
        // report exactly that delay, and each dry delay ring, one per channel, holds exactly that
        // many samples.
        EXPECT_EQ (oversampler->getLatencyInSamples(), reference->getLatencyInSamples());

        ASSERT_EQ (Access::dryDelay (p).size(), (size_t) channels);
        for (const auto& ring : Access::dryDelay (p))
            EXPECT_EQ (ring.size(), (size_t) latency);
        EXPECT_EQ (Access::circuits (p).size(), 2u);
    }
}

TEST (Preparation, RepreparingClearsTheAudioStateAndKeepsTheDiodes)
{
    TorvaFuzzProcessor played;
    prepare (played, 2, 48000.0, 512);
    // Diodes at 1 selects the silicon constants, as checked just below; playing 9000 samples gives
    // the second preparation state to clear.
    setRaw (played, "diodes", 1.0f);
    run (played, guitarLike (2, 9000, 48000.0), { 512 });
    prepare (played, 2, 48000.0, 512);
    // The diode choice survives re-preparation, while the clipper voltage and every smoother's
    // current value start again from 0.
    EXPECT_EQ (Access::circuits (played)[0].clipper1.saturationCurrent, fuzz::siliconDiodes.saturationCurrent);
    EXPECT_EQ (Access::circuits (played)[1].clipper2.diodeVoltage, 0.0);
    for (auto* smoother : Access::smoothers (played))
        EXPECT_EQ (smoother->getCurrentValue(), 0.0f);

    // Another rate: latency reported again, corners stay put in hertz.
    prepare (played, 2, 96000.0, 128);
    EXPECT_EQ (played.getLatencySamples(), PassThroughReference::latency());
    // The period is now 1 / (96000 × 4); the treble coefficient is recomputed from it while the
    // 0.0001 in the formula stays the same.
    const double period = 1.0 / 384000.0;
    EXPECT_EQ (Access::circuits (played)[0].trebleHighPass.coefficient, 0.0001 / (period + 0.0001));
}

// A later preparation used to jump the controls to their targets while the first faded them
// in from 0, so exporting the same project twice gave different audio, and the slow coupling
// high-pass carried the difference for well over 100 ms.
TEST (Preparation, RendersRepeatAfterEveryPreparation)
{
    const auto input = guitarLike (2, 24000, 48000.0);
    // The second pattern uses blocks of 7 and 300 rather than the prepared 512, so the repeat must
    // hold whatever the block boundaries.
    for (const auto& layout : { std::vector<int> { 512 }, std::vector<int> { 7, 300 } })
    {
        TorvaFuzzProcessor reused, fresh;
        for (auto* p : { &reused, &fresh })
        {
            setRaw (*p, "gain", 0.8f);
            setRaw (*p, "diodes", 1.0f);
        }

        // reused is prepared twice with a render in between, fresh only once; all three renders
        // must match sample for sample, so preparation must reset everything a render leaves
        // behind.
        prepare (reused, 2, 48000.0, 512);
        const auto first = run (reused, input, layout);
        prepare (reused, 2, 48000.0, 512);
        const auto second = run (reused, input, layout);
        prepare (fresh, 2, 48000.0, 512);
        const auto fromFresh = run (fresh, input, layout);

        EXPECT_EQ (second, first);
        EXPECT_EQ (fromFresh, first);
    }
}

//==============================================================================
class Processing : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int block = 256;
    // 30 ms at 48 kHz in host samples, which is 5760 steps at the fourfold rate.
    static constexpr int rampHostSamples = 1440; // 30 ms

    TorvaFuzzProcessor p;

    void SetUp() override { prepare (p, 2, rate, block); }

    /** Lets every ramp finish. */
    void settle()
    {
        // Zeros for one full ramp plus one spare block, so the ramps started by preparation have
        // ended by the time the test proper begins.
        run (p, makeSignal (2, rampHostSamples + block, [] (int, int) { return 0.0f; }), { block });
    }
};

TEST_F (Processing, SilenceInGivesExactZerosOut)
{
    setRaw (p, "gain", 1.0f);
    // Blocks of 1 and 100 do not divide the prepared 256, so a leftover offset or stale sample at
    // a block edge would show up as a nonzero; ASSERT_EQ wants exact 0.0 even at full gain.
    for (const int size : { 256, 1, 100, 256 })
    {
        const auto out = run (p, makeSignal (2, 5000, [] (int, int) { return 0.0f; }), { size });
        for (const auto& channel : out)
            for (float x : channel)
                ASSERT_EQ (x, 0.0f);
    }
}

TEST_F (Processing, FootswitchOffGivesTheOversamplerPassThroughWhateverTheKnobs)
{
    setRaw (p, "on", 0.0f);
    const auto input = guitarLike (2, 8192, rate);
    // The reference is what the oversampler alone makes of the input; the footswitch-off output
    // must equal it bit for bit.
    const auto reference = oversamplerPassThrough (input, block);

    EXPECT_EQ (run (p, input, { block }), reference);

    // Same with every other control moved, and after a re-preparation.
    setRaw (p, "gain", 1.0f);
    setRaw (p, "bass", 0.0f);
    setRaw (p, "treble", 1.0f);
    setRaw (p, "level", 0.0f);
    setRaw (p, "diodes", 1.0f);
    prepare (p, 2, rate, block);
    EXPECT_EQ (run (p, input, { block }), reference);

    // The pass-through is the input delayed by the reported latency.
    const int latency = p.getLatencySamples();
    // Samples before 2000 are skipped, leaving the start of the filters out; this part checks the
    // helper's pass-through against the latency that p reports.
    const auto lowTone = makeSignal (1, 8192, [] (int, int i) { return (float) std::sin (i * 0.01); });
    const auto passed = oversamplerPassThrough (lowTone, block);
    for (int i = 2000; i < 8192; ++i)
        ASSERT_NEAR (passed[0][(size_t) i], lowTone[0][(size_t) (i - latency)], 2e-3) << i;
}

TEST_F (Processing, LevelZeroWithFootswitchOnIsSilent)
{
    setRaw (p, "level", 0.0f);
    setRaw (p, "gain", 1.0f);
    const auto out = run (p, guitarLike (2, 48000, rate), { block });
    // From sample 6000, well past the 1440-sample ramp, the output must stay under 1e-6 even with
    // gain at its top.
    for (const auto& channel : out)
        EXPECT_LT (maxAbs (channel, 6000), 1e-6f);
}

TEST_F (Processing, FirstThirtyMillisecondsFadeFromDryIntoTheEffect)
{
    // 5760 host samples, four ramps long: the start is checked against the dry signal, the later
    // half for the effect.
    const auto input = guitarLike (2, 4 * rampHostSamples, rate);
    const auto dry = oversamplerPassThrough (input, block);

    const auto out = run (p, input, { block });
    // Gain, level and the footswitch all start at zero: the first samples are the dry signal.
    // (the footswitch weight is below 0.012 over these samples)
    for (int i = 0; i < 16; ++i)
        ASSERT_NEAR (out[0][(size_t) i], dry[0][(size_t) i], 0.02f * std::abs (dry[0][(size_t) i]) + 1e-4f) << i;
    // By the end of the render the footswitch ramp has finished at 1 and the level has reached its
    // target, so the fade-in is over.
    EXPECT_FALSE (Access::onSmoother (p).isSmoothing());
    EXPECT_EQ (Access::onSmoother (p).getCurrentValue(), 1.0f);
    EXPECT_EQ (Access::levelSmoother (p).getCurrentValue(), Access::levelSmoother (p).getTargetValue());

    // Fully wet afterwards: far from the dry signal.
    float difference = 0.0f;
    // The comparison starts at twice the ramp length, 2880 samples, keeping the fade out of it.
    for (size_t i = 2 * rampHostSamples; i < input[0].size(); ++i)
        difference = std::max (difference, std::abs (out[0][i] - dry[0][i]));
    EXPECT_GT (difference, 0.05f);
}

TEST_F (Processing, FootswitchRampsLinearlyBothWaysAndRestartsMidRamp)
{
    settle();
    const auto& on = Access::onSmoother (p);
    ASSERT_EQ (on.getCurrentValue(), 1.0f);

    const auto noise = makeSignal (2, 120, [] (int, int i) { return 0.1f * (float) std::sin (i * 0.3); });
    setRaw (p, "on", 0.0f);
    run (p, noise, { 120 }); // 480 of 5760 oversampled steps
    // 120 host samples are 480 steps of the 5760-step ramp, so a linear ramp stands at 1 -
    // 480/5760 ≈ 0.9167; a curved ramp would miss the 1e-5 tolerance.
    EXPECT_NEAR (on.getCurrentValue(), 1.0f - 480.0f / 5760.0f, 1e-5f);

    // Back on mid-ramp: a new full-length ramp from where it stood.
    const float from = on.getCurrentValue();
    setRaw (p, "on", 1.0f);
    run (p, noise, { 120 });
    // The restarted ramp covers the remaining distance in a full 5760 steps, so 480 steps move it
    // by (1 - from) × 480/5760, about 0.0069 from 0.9167.
    EXPECT_NEAR (on.getCurrentValue(), from + (1.0f - from) * 480.0f / 5760.0f, 1e-5f);
    // 1440 more host samples are 5760 steps, more than the 5280 the restarted ramp still needs, so
    // it ends at exactly 1.
    run (p, makeSignal (2, rampHostSamples, [] (int, int) { return 0.0f; }), { block });
    EXPECT_EQ (on.getCurrentValue(), 1.0f);

    // The ramp down is just as long, so one ramp's worth of zeros brings it to exactly 0.
    setRaw (p, "on", 0.0f);
    run (p, makeSignal (2, rampHostSamples, [] (int, int) { return 0.0f; }), { block });
    EXPECT_EQ (on.getCurrentValue(), 0.0f);
}

TEST_F (Processing, DiodeChangeActsAtTheNextBlockWithoutTouchingTheVoltage)
{
    settle();
    run (p, guitarLike (2, 1000, rate), { block });
    // The clipper's voltage after real audio, kept to show below that the diode switch leaves it
    // alone.
    const double remembered = Access::circuits (p)[0].clipper1.diodeVoltage;

    setRaw (p, "diodes", 1.0f);
    // Right after setRaw the clipper still holds the other diode constants; the change waits for
    // the next processBlock.
    EXPECT_EQ (Access::circuits (p)[0].clipper1.thermalVoltage, fuzz::germaniumDiodes.thermalVoltage);

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    // A zero-sample block is enough to put the silicon constants into both clippers of each
    // circuit, and because it processes no samples the voltage stays as remembered.
    p.processBlock (empty, midi);
    for (auto& circuit : Access::circuits (p))
        for (auto* clipper : { &circuit.clipper1, &circuit.clipper2 })
        {
            EXPECT_EQ (clipper->saturationCurrent, fuzz::siliconDiodes.saturationCurrent);
            EXPECT_EQ (clipper->thermalVoltage, fuzz::siliconDiodes.thermalVoltage);
        }
    EXPECT_EQ (Access::circuits (p)[0].clipper1.diodeVoltage, remembered);
}

TEST_F (Processing, ZeroLengthBlocksOnlyUpdateTargets)
{
    TorvaFuzzProcessor twin;
    prepare (twin, 2, rate, block);
    const auto input = guitarLike (2, 3000, rate);
    // Both instances get the same history, so their states match before the empty block.
    run (p, input, { block });
    run (twin, input, { block });

    setRaw (p, "gain", 0.9f);
    setRaw (twin, "gain", 0.9f);
    const float before = Access::gainSmoother (p).getCurrentValue();
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    // The empty block must not advance the gain smoother but must set its target, exp2(1.6) ≈ 3.03
    // for the raw value 0.9.
    p.processBlock (empty, midi);
    EXPECT_EQ (Access::gainSmoother (p).getCurrentValue(), before);
    EXPECT_FLOAT_EQ (Access::gainSmoother (p).getTargetValue(), std::exp2 (1.6f));

    // twin never saw the empty block yet renders the same, so an empty block changes nothing
    // audible.
    EXPECT_EQ (run (p, input, { block }), run (twin, input, { block }));
}

TEST_F (Processing, DcLeavesNoDcInTheProcessedPart)
{
    settle();
    // Two seconds of constant 0.5 after settling; only the last 9600 samples, 86400 to 96000, are
    // averaged, leaving the first 1.8 s for the step to decay.
    const auto out = run (p, makeSignal (2, 96000, [] (int, int) { return 0.5f; }), { block });
    for (const auto& channel : out)
    {
        double sum = 0.0;
        for (size_t i = 86400; i < channel.size(); ++i)
            sum += channel[i];
        // The mean over those 0.2 s must be under 1e-3: the constant input leaves no offset in the
        // output.
        EXPECT_LT (std::abs (sum / 9600.0), 1e-3);
    }
}

TEST_F (Processing, FullScaleAtMaximumGainStaysBounded)
{
    for (const char* id : { "gain", "bass", "treble", "level" })
        setRaw (p, id, 1.0f);
    for (const float diodes : { 0.0f, 1.0f })
    {
        setRaw (p, "diodes", diodes);
        // Full-scale square waves flipping every 40 samples on the left and 41 on the right, at
        // top gain, bass, treble and level, for each diode setting; the output must stay finite
        // and below 2.5.
        const auto out = run (p, makeSignal (2, 48000, [] (int c, int i) { return (i / (40 + c)) % 2 ? 1.0f : -1.0f; }), { block });
        EXPECT_TRUE (allFinite (out));
        for (const auto& channel : out)
            EXPECT_LT (maxAbs (channel), 2.5f);
    }

    // Each stage stays between -positiveLimit and +negativeLimit however hard it is driven.
    const auto& circuit = Access::circuits (p)[0];
    // Calls each stage directly with inputs from ±1e9 down to 0, so the bounds must hold for any
    // magnitude, not only for what the circuit feeds it.
    for (const auto* stage : { &circuit.stage1, &circuit.stage2 })
        for (const double x : { 1e9, 100.0, 1e-3, 0.0, -1e-3, -100.0, -1e9 })
        {
            const double y = stage->process (x);
            EXPECT_GE (y, -stage->positiveLimit);
            EXPECT_LE (y, stage->negativeLimit);
            EXPECT_LE (y * x, 0.0); // inverting
        }
}

TEST_F (Processing, MonoEqualsTheFirstChannelOfStereo)
{
    TorvaFuzzProcessor mono;
    prepare (mono, 1, rate, block);
    const auto stereoInput = guitarLike (2, 6000, rate);
    // The mono input is the stereo input's first channel, so both runs see the same samples there.
    const Signal monoInput { stereoInput[0] };

    setRaw (p, "gain", 0.8f);
    setRaw (mono, "gain", 0.8f);
    EXPECT_EQ (run (mono, monoInput, { block })[0], run (p, stereoInput, { block })[0]);
}

TEST_F (Processing, BlocksLongerThanPreparedRunInPreparedPieces)
{
    TorvaFuzzProcessor twin;
    prepare (twin, 2, rate, block);
    const auto input = guitarLike (2, 5 * block + 17, rate);

    // Blocks of 785 and 512 exceed the prepared 256; together they are exactly the input's 5 × 256
    // + 17 samples, and the output must match a run in prepared-size blocks exactly.
    EXPECT_EQ (run (p, input, { 3 * block + 17, 2 * block }), run (twin, input, { block }));
}

TEST (ProcessingEdges, BeforePreparationTheBufferIsLeftAlone)
{
    TorvaFuzzProcessor p;
    const auto input = guitarLike (2, 300, 48000.0);
    // Without prepareToPlay the buffer must come back unchanged, both normally and with the fourth
    // argument set, as the HostBypass tests use it.
    EXPECT_EQ (run (p, input, { 300 }), input);
    EXPECT_EQ (run (p, input, { 300 }, true), input);
}

TEST (ProcessingEdges, NonFiniteSamplesEnterAsSilenceAndTheSoundComesBack)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity() })
    {
        TorvaFuzzProcessor poisoned, clean;
        prepare (poisoned, 2, 48000.0, 256);
        prepare (clean, 2, 48000.0, 256);

        auto input = guitarLike (2, 24000, 48000.0);
        auto withZero = input;
        for (int c = 0; c < 2; ++c)
        {
            // Only sample 5000 of each channel is bad; the output must equal a clean run with 0
            // there, so the bad value enters as silence and leaves no trace in the state.
            input[(size_t) c][5000] = bad;
            withZero[(size_t) c][5000] = 0.0f;
        }

        const auto out = run (poisoned, input, { 256 });
        EXPECT_TRUE (allFinite (out));
        EXPECT_EQ (out, run (clean, withZero, { 256 }));
        // From sample 20000 on the sound must be back, peaking above 0.01.
        EXPECT_GT (maxAbs (out[0], 20000), 0.01f);
    }

    // Absurdly large but finite samples are limited before they reach the filters.
    TorvaFuzzProcessor p;
    prepare (p, 2, 48000.0, 256);
    // Alternating ±3e38 is close to the float maximum; the output, and a normal render after it,
    // must stay finite.
    const auto out = run (p, makeSignal (2, 4000, [] (int, int i) { return i % 2 ? 3.0e38f : -3.0e38f; }), { 256 });
    EXPECT_TRUE (allFinite (out));
    EXPECT_TRUE (allFinite (run (p, guitarLike (2, 4000, 48000.0), { 256 })));
}

// The raw values are what the audio thread reads; a host that bypasses the parameters' own
// clamping must not get NaN, or a value beyond the range, into the circuit.
TEST (ProcessingEdges, NonFiniteOrOutOfRangeRawParameterValuesNeverReachTheCircuit)
{
    const auto input = guitarLike (2, 8000, 48000.0);
    TorvaFuzzProcessor poisoned, reference;
    for (auto* p : { &poisoned, &reference })
        prepare (*p, 2, 48000.0, 256);

    // Storing straight into the raw atomics skips the parameters' own range handling and reaches
    // the values the audio thread reads.
    for (auto* id : { "gain", "bass", "treble", "level", "diodes", "on" })
        poisoned.parameters.getRawParameterValue (id)->store (std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ (run (poisoned, input, { 256 }), run (reference, input, { 256 })); // NaN acts as the default

    poisoned.parameters.getRawParameterValue ("gain")->store (1.0e30f);
    setRaw (reference, "gain", 1.0f);
    EXPECT_EQ (run (poisoned, input, { 256 }), run (reference, input, { 256 })); // beyond the range: the end
}

TEST (ProcessingEdges, UnusualRatesAndBlockSizesStayFinite)
{
    // Rates 0 and -1 make no sense yet must still give finite output; for them the signal is made
    // at 44100, and every block size is followed by blocks of 3.
    for (const double rate : { 8000.0, 22050.0, 44100.0, 192000.0, 384000.0, 0.0, -1.0 })
        for (const int size : { 1, 7, 4096 })
        {
            TorvaFuzzProcessor p;
            prepare (p, 2, rate, size);
            setRaw (p, "gain", 1.0f);
            const auto out = run (p, guitarLike (2, 6000, rate > 0 ? rate : 44100.0), { size, 3 });
            EXPECT_TRUE (allFinite (out)) << rate << " " << size;
            // Past sample 3000 the signal must still be heard, above 0.01.
            EXPECT_GT (maxAbs (out[0], 3000), 0.01f) << rate << " " << size;
        }

    TorvaFuzzProcessor p;
    // A prepared block size of 0 followed by 64-sample blocks must still stay finite.
    prepare (p, 2, 48000.0, 0);
    EXPECT_TRUE (allFinite (run (p, guitarLike (2, 2000, 48000.0), { 64 })));
}

TEST (ProcessingEdges, LongSilenceLeavesNoDenormalsInTheCircuit)
{
    TorvaFuzzProcessor p;
    prepare (p, 2, 48000.0, 512);
    run (p, guitarLike (2, 48000, 48000.0), { 512 });
    // Ten seconds of zeros after one second of signal lets filter states and clipper voltages
    // decay toward 0, where a decaying value can pass through the subnormal range.
    const auto tail = run (p, makeSignal (2, 10 * 48000, [] (int, int) { return 0.0f; }), { 512 });

    // Despite its name it only rules out subnormals; zero and normal values pass.
    auto normalOrZero = [] (double x) { return std::fpclassify (x) != FP_SUBNORMAL; };
    for (auto& circuit : Access::circuits (p))
        for (const double x : { circuit.highPass1.lastOutput, circuit.highPass2.lastOutput, circuit.highPass3.lastOutput,
                                circuit.trebleHighPass.lastOutput, circuit.bassLowPass.lastOutput,
                                circuit.clipper1.diodeVoltage, circuit.clipper2.diodeVoltage })
            EXPECT_TRUE (normalOrZero (x)) << x;
    for (const auto& channel : tail)
        for (const float x : channel)
            ASSERT_NE (std::fpclassify (x), FP_SUBNORMAL);
}

//==============================================================================
TEST (HostBypass, ImpulseComesOutExactlyLatencyLaterForAnyBlockPattern)
{
    // Patterns from single samples up to 1000, beyond the prepared 512, including irregular mixes.
    const std::vector<std::vector<int>> patterns { { 1 }, { 3 }, { 64 }, { 512 }, { 5, 200, 1, 17 }, { 2, 1000 } };
    for (const int channels : { 1, 2 })
        for (const auto& pattern : patterns)
        {
            TorvaFuzzProcessor p;
            prepare (p, channels, 44100.0, 512);
            const int latency = p.getLatencySamples();
            ASSERT_GE (latency, 1);

            // An impulse at 0 and a per-channel value at 700 (-0.5 on channel 0, -1.5 on channel
            // 1) make any shift or channel mix-up visible.
            const auto input = makeSignal (channels, 3000, [] (int c, int i) { return i == 0 ? 1.0f : (i == 700 ? -0.5f - (float) c : 0.0f); });
            // Bypassed output must be the input delayed by exactly the latency, with exact zeros
            // before it, for every pattern and layout.
            const auto out = run (p, input, pattern, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 3000; ++i)
                    ASSERT_EQ (out[(size_t) c][(size_t) i], i >= latency ? input[(size_t) c][(size_t) (i - latency)] : 0.0f)
                        << "channel " << c << " sample " << i << " pattern " << pattern[0];
        }
}

// The bypass rings used to be written only while bypassed, so switching bypass on after a
// stretch of normal processing first played audio left over from the previous bypass.
TEST (HostBypass, StartsFromTheInputJustBeforeIt)
{
    for (const int channels : { 1, 2 })
    {
        TorvaFuzzProcessor p;
        prepare (p, channels, 48000.0, 256);
        const int latency = p.getLatencySamples();

        // Three distinct ramps: old sits at 0.5 and above, recent is negative, next starts at 0,
        // so any sample taken from the wrong stretch fails the exact comparison.
        const auto old = makeSignal (channels, 1000, [] (int, int i) { return 0.5f + (float) i * 1.0e-4f; });
        const auto recent = makeSignal (channels, 3000, [] (int c, int i) { return -0.25f - (float) (i + c) * 1.0e-5f; });
        const auto next = makeSignal (channels, 300, [] (int, int i) { return (float) i * 1.0e-3f; });

        // old goes through bypass, recent through normal processing in irregular blocks of 100 and
        // 3, then next through bypass.
        run (p, old, { 256 }, true);
        run (p, recent, { 100, 3 });
        const auto out = run (p, next, { 64 }, true);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 300; ++i)
            {
                // The first latency samples must be the last latency samples of recent, the audio
                // just before bypass, not leftovers of old; after them comes next, delayed by the
                // latency.
                const float expected = i < latency ? recent[(size_t) c][(size_t) (3000 - latency + i)]
                                                   : next[(size_t) c][(size_t) (i - latency)];
                ASSERT_EQ (out[(size_t) c][(size_t) i], expected) << "channel " << c << " sample " << i;
            }
    }
}

TEST (HostBypass, FreezesTheCircuitAndResumesFromIt)
{
    TorvaFuzzProcessor bypassed, straight;
    prepare (bypassed, 2, 48000.0, 256);
    prepare (straight, 2, 48000.0, 256);
    const auto input = guitarLike (2, 3000, 48000.0);

    // Both process the same 3000 samples; only bypassed then gets a bypassed pass, after which its
    // normal render must match straight's second render.
    run (bypassed, input, { 256 });
    run (straight, input, { 256 });
    run (bypassed, input, { 256 }, true); // the circuit neither advances nor reads parameters
    EXPECT_EQ (run (bypassed, input, { 256 }), run (straight, input, { 256 }));
}
