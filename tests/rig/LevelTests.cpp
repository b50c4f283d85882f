// The meters' ballistics, the lock-free ring and the probe that fills it on the audio thread.
#include "AudioProbe.h"
#include "Levels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using rig::LevelBlock;
using rig::MeterBallistics;

namespace
{
// Builds a block through one add call over all the samples, so the cases below see one add per
// list.
LevelBlock blockOf (std::vector<float> samples)
{
    LevelBlock b;
    b.add (samples.data(), (int) samples.size());
    return b;
}

// A 1 kHz sine at `rate`. At 48 kHz, 800 frames span about 16.7 cycles, so the mean square is
// close to amplitude²/2 but not exactly that.
LevelBlock sine (float amplitude, int frames, double rate = 48000.0)
{
    std::vector<float> s ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        s[(size_t) i] = amplitude * (float) std::sin (2.0 * 3.14159265358979 * 1000.0 * i / rate);
    return blockOf (s);
}

/** Runs the meter on a 60 Hz window clock for `seconds`, the audio given by `at` each tick. */
template <typename Audio>
void run (MeterBallistics& meter, double seconds, Audio at)
{
    // The tick count is rounded from seconds × 60, so 0.5 s gives 30 ticks of 1/60 s each. `at`
    // receives the tick index.
    for (int tick = 0; tick < (int) std::lround (seconds * 60.0); ++tick)
        meter.advance (1.0 / 60.0, at (tick));
}
} // namespace

TEST (Meters, BlocksKeepThePeakTheEnergyAndTheClip)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* what;
        std::vector<float> samples;
        float peak, meanSquare;
        bool clipped;
    };
    // Peak is the largest magnitude; mean square divides the summed squares by every frame. For
    // "quiet", (0.01 + 0.04 + 0 + 0.04) / 4 = 0.0225. 32767/32768 already counts as a clip but
    // 0.9998 does not. NaN and infinity add nothing to the peak or energy yet still count as
    // frames and set the clip: (0.25 + 0) / 2 = 0.125.
    const Case cases[] {
        { "quiet", { 0.1f, -0.2f, 0.0f, 0.2f }, 0.2f, 0.0225f, false },
        { "a negative peak", { -0.5f, 0.25f }, 0.5f, 0.15625f, false },
        { "just under full scale", { 0.9998f }, 0.9998f, 0.9998f * 0.9998f, false },
        { "16-bit full scale", { 32767.0f / 32768.0f }, 32767.0f / 32768.0f, (32767.0f / 32768.0f) * (32767.0f / 32768.0f), true },
        { "beyond full scale", { -1.5f, 0.0f }, 1.5f, 1.125f, true },
        { "NaN", { nan, 0.5f }, 0.5f, 0.125f, true },
        { "infinity", { inf, -0.5f }, 0.5f, 0.125f, true },
        { "nothing", {}, 0.0f, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto b = blockOf (c.samples);
        EXPECT_FLOAT_EQ (b.peak, c.peak);
        EXPECT_FLOAT_EQ (b.meanSquare(), c.meanSquare);
        EXPECT_EQ (b.clipped, c.clipped);
        EXPECT_EQ (b.frames, (uint32_t) c.samples.size());
    }
    // Merging sums the energy over all frames rather than averaging the two means: (0.25 + 1 + 0)
    // / 3. The peak is the larger one, and the clip comes from the second block.
    auto merged = blockOf ({ 0.5f });
    merged.merge (blockOf ({ -1.0f, 0.0f }));
    EXPECT_FLOAT_EQ (merged.peak, 1.0f);
    EXPECT_FLOAT_EQ (merged.meanSquare(), 1.25f / 3.0f);
    EXPECT_TRUE (merged.clipped);
}

TEST (Meters, PeakFallsTwentyDecibelsASecondHoldWaitsAndClipLightsForASecond)
{
    MeterBallistics meter;
    meter.advance (1.0 / 60.0, blockOf ({ 0.5f, 1.0f })); // -0 dBFS and a clip
    EXPECT_NEAR (meter.peakDb(), 0.0, 1e-9);
    EXPECT_TRUE (meter.clipLit());

    // Empty blocks carry no audio. At 20 dB a second, 30 ticks bring the peak from 0 to -10 dB.
    run (meter, 0.5, [] (int) { return LevelBlock(); });
    EXPECT_NEAR (meter.peakDb(), -10.0, 0.01);
    EXPECT_NEAR (meter.holdDb(), 0.0, 1e-9) << "the hold mark stays";
    EXPECT_TRUE (meter.clipLit());

    run (meter, 0.5, [] (int) { return LevelBlock(); });
    EXPECT_NEAR (meter.peakDb(), -20.0, 0.01);
    EXPECT_FALSE (meter.clipLit()) << "a second after the clip";

    run (meter, 1.0, [] (int) { return LevelBlock(); });
    EXPECT_NEAR (meter.peakDb(), -40.0, 0.01);
    // By 2 s after the clip, the hold mark has fallen more than 5 dB yet still sits at or above
    // the peak.
    EXPECT_LT (meter.holdDb(), -5.0) << "the hold mark falls after 1.5 s";
    EXPECT_GE (meter.holdDb(), meter.peakDb());

    run (meter, 5.0, [] (int) { return LevelBlock(); });
    // Seven seconds of silence pin all three readings to exactly floorDb, hence exact equality.
    EXPECT_EQ (meter.peakDb(), MeterBallistics::floorDb);
    EXPECT_EQ (meter.holdDb(), MeterBallistics::floorDb);
    EXPECT_EQ (meter.rmsDb(), MeterBallistics::floorDb);

    // A louder peak rises at once; the RMS of a steady sine settles at 3 dB below its peak.
    run (meter, 2.0, [] (int) { return sine (0.5f, 800); });
    // 20·log10(0.5) = -6.02 dB for the peak. The RMS is 0.5/√2, giving -9.03 dB.
    EXPECT_NEAR (meter.peakDb(), -6.02, 0.05);
    EXPECT_NEAR (meter.rmsDb(), -9.03, 0.1);
    EXPECT_FALSE (meter.clipLit());
}

TEST (Meters, TheRingHandsOverEveryValueInOrderBetweenTwoThreads)
{
    struct Value
    {
        uint64_t n;
        // Holds ~n, so a value whose two halves came from different pushes fails the check at the
        // consumer.
        uint64_t check;
    };
    // Sixteen slots against 200000 values force the ring to wrap and fill many times. Each side
    // yields on a failed push or pop instead of spinning.
    rig::SnapshotQueue<Value, 16> queue;
    constexpr uint64_t count = 200000;
    std::thread producer ([&] {
        for (uint64_t n = 0; n < count;)
            if (queue.push ({ n, ~n }))
                ++n;
            else
                std::this_thread::yield();
    });
    uint64_t expected = 0;
    bool inOrder = true;
    while (expected < count)
    {
        Value v {};
        if (! queue.pop (v))
        {
            std::this_thread::yield();
            continue;
        }
        // One wrong value makes the result false for good, so the loop still drains every value
        // and lets the producer finish.
        inOrder = inOrder && v.n == expected && v.check == ~expected;
        ++expected;
    }
    producer.join();
    EXPECT_TRUE (inOrder);
    Value v {};
    // After the producer has joined and every value has been taken, the ring must report empty.
    EXPECT_FALSE (queue.pop (v));
}

TEST (Meters, TheProbeKeepsPeaksClipsAndTunerReadingsWhileTheWindowIsAway)
{
    rig::AudioProbe probe;
    probe.prepare (48000.0);
    std::vector<float> in (256), out (256);
    const float* inputs[] { in.data(), in.data() };
    const float* outputs[] { out.data(), out.data() };
    auto play = [&] (int blocks, float inLevel, float outLevel) {
        for (int b = 0; b < blocks; ++b)
        {
            for (size_t i = 0; i < in.size(); ++i)
            {
                in[i] = inLevel * (float) std::sin (2.0 * 3.14159265358979 * 110.0 * (double) (b * 256 + (int) i) / 48000.0);
                out[i] = outLevel;
            }
            probe.measureInput (inputs, 2, 256);
            probe.measureOutput (outputs, 2, 256);
        }
    };
    // Ten seconds with nobody reading fill the ring; a clip on the output comes at the end.
    play (1875, 0.25f, 0.1f);
    // Only the first output sample of this one block is at full scale. Both inputs and both
    // outputs share the same buffers.
    out[0] = 1.0f;
    probe.measureInput (inputs, 2, 256);
    probe.measureOutput (outputs, 2, 256);
    play (10, 0.25f, 0.1f);

    rig::Snapshot s;
    rig::Snapshot all;
    int count = 0;
    bool sawPitch = false;
    while (probe.snapshots().pop (s))
    {
        ++count;
        for (int c = 0; c < 2; ++c)
        {
            all.input[c].merge (s.input[c]);
            all.output[c].merge (s.output[c]);
        }
        if (s.hasPitch)
        {
            sawPitch = true;
            // The input is a 110 Hz sine, so any pitch shown must lie within 1 cent of it.
            EXPECT_NEAR (1200.0 * std::log2 (s.pitch.frequency / 110.0), 0.0, 1.0);
        }
    }
    EXPECT_EQ (count, 64) << "a full ring, then it waits";
    EXPECT_TRUE (sawPitch);
    // The input peak is the sine's amplitude, 0.25, merged over every snapshot the ring held.
    EXPECT_NEAR (all.input[0].peak, 0.25f, 0.001f);
    EXPECT_FALSE (all.input[0].clipped);
    EXPECT_FALSE (all.output[0].clipped) << "the clip came after the ring was full";

    // Once the window reads again, what gathered meanwhile arrives: the clip among it.
    play (2, 0.25f, 0.1f);
    ASSERT_TRUE (probe.snapshots().pop (s));
    EXPECT_TRUE (s.output[0].clipped);
    // The gathered snapshot keeps the exact value of the single clipped sample, not just the flag.
    EXPECT_FLOAT_EQ (s.output[0].peak, 1.0f);
}
