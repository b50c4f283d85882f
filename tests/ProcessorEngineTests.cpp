// The processor runs its circuits through the engine; the per-sample loop it replaced stays
// in the processor as the reference. Both must give the same output through processBlock.
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace TorvaFuzzTest;

namespace
{
/** Runs the input through a processor in the given mode, turning knobs between blocks. */
Signal runWith (bool straight, int channels, double rate, const std::vector<int>& blocks, const Signal& input)
{
    // A fresh processor per call, so the loop and engine runs start from the same state.
    TorvaFuzzProcessor p;
    prepare (p, channels, rate, *std::max_element (blocks.begin(), blocks.end()));
    // Chooses the per-sample loop (true) or the engine (false) before any audio runs.
    Access::runStraightCircuit (p) = straight;
    setRaw (p, "gain", 1.0f);

    // Starts as a copy of the input for its shape; each block's output overwrites its own span.
    Signal output = input;
    const int length = (int) input[0].size();
    for (int start = 0, block = 0; start < length; ++block)
    {
        // Sizes cycle through the pattern, and the last block is cut to the samples that remain.
        const int n = std::min (blocks[(size_t) block % blocks.size()], length - start);
        // In every 40 blocks, "on" drops to 0 at block 20 and returns at block 30, so blocks 20 to
        // 29 of each 40 run with the footswitch off.
        if (block % 40 == 20)
            setRaw (p, "on", 0.0f);
        if (block % 40 == 30)
            setRaw (p, "on", 1.0f);
        // Diodes change at blocks 12, 37, 62, 87 and so on. 12 % 50 is under 25, giving 1; 37
        // gives 0; 62 gives 1 again.
        if (block % 25 == 12)
            setRaw (p, "diodes", block % 50 < 25 ? 1.0f : 0.0f);
        // Treble steps through 0, 1/6, ..., 1 over seven blocks; gain holds 0.6 for nine blocks,
        // then 1.0 for nine.
        setRaw (p, "treble", (float) (block % 7) / 6.0f);
        setRaw (p, "gain", 0.6f + 0.4f * (float) ((block / 9) % 2));

        Signal piece ((size_t) channels);
        for (int c = 0; c < channels; ++c)
            piece[(size_t) c].assign (input[(size_t) c].begin() + start, input[(size_t) c].begin() + start + n);
        // Each block is a separate run call, so every knob change lands exactly on a block
        // boundary.
        const auto processed = run (p, piece, { n });
        for (int c = 0; c < channels; ++c)
            std::copy (processed[(size_t) c].begin(), processed[(size_t) c].end(), output[(size_t) c].begin() + start);
        start += n;
    }
    return output;
}
} // namespace

TEST (ProcessorEngine, SoundsLikeThePerSampleLoopForAnyLayoutRateAndBlockPattern)
{
    const std::vector<std::vector<int>> patterns { { 1 }, { 7 }, { 64 }, { 512 }, { 4096 }, { 5, 200, 1, 17 } };
    float largestOfAll = 0.0f;
    for (const int channels : { 1, 2 })
        for (const double rate : { 44100.0, 96000.0 })
            for (const auto& pattern : patterns)
            {
                // Full-scale noise and a full-scale square only where the blocks are long,
                // to keep the loop's share of the run time down.
                std::vector<Signal> inputs { guitarLike (channels, 12000, rate) };
                // The extra inputs are added only for patterns that start at 64 samples or more.
                if (pattern[0] >= 64)
                {
                    uint32_t seed = 1;
                    inputs.push_back (makeSignal (channels, 12000, [&seed] (int, int) {
                        seed = seed * 1664525u + 1013904223u;
                        // Maps the full 32-bit state onto -1 up to just under 1: seed / 2^31 spans
                        // 0 to nearly 2.
                        return (float) seed / 2147483648.0f - 1.0f;
                    }));
                    // Flips sign every 60 + c samples: a 120-sample period on channel 0 and 122 on
                    // channel 1.
                    inputs.push_back (makeSignal (channels, 12000, [] (int c, int i) { return (i / (60 + c)) % 2 ? 1.0f : -1.0f; }));
                }
                for (const auto& input : inputs)
                {
                    const auto straight = runWith (true, channels, rate, pattern, input);
                    const auto engine = runWith (false, channels, rate, pattern, input);
                    float largest = 0.0f;
                    for (size_t c = 0; c < input.size(); ++c)
                        for (size_t i = 0; i < input[c].size(); ++i)
                            largest = std::max (largest, std::abs (straight[c][i] - engine[c][i]));
                    // The limit is 1e-6 absolute, not bit-exact, taken over every channel and
                    // sample.
                    EXPECT_LE (largest, 1e-6f) << channels << " channel(s), " << rate << " Hz, blocks of " << pattern[0];
                    largestOfAll = std::max (largestOfAll, largest);
                }
            }
    std::printf ("largest difference through processBlock: %.3g\n", (double) largestOfAll);
}

TEST (ProcessorEngine, SilenceAndTheFootswitchOffPathStayExact)
{
    TorvaFuzzProcessor p;
    prepare (p, 2, 48000.0, 256);
    setRaw (p, "on", 0.0f);
    setRaw (p, "gain", 1.0f);
    const auto input = guitarLike (2, 4096, 48000.0);
    // With the footswitch off, the output must equal oversamplerPassThrough of the input at the
    // same block size, compared exactly.
    EXPECT_EQ (run (p, input, { 256 }), oversamplerPassThrough (input, 256));

    TorvaFuzzProcessor quiet;
    prepare (quiet, 1, 48000.0, 64);
    setRaw (quiet, "gain", 1.0f);
    const auto out = run (quiet, makeSignal (1, 3000, [] (int, int) { return 0.0f; }), { 64 });
    // Silence in must give exact zeros out.
    for (const float x : out[0])
        ASSERT_EQ (x, 0.0f);
}

TEST (ProcessorEngine, SleepsInSilenceAndWakesOnTheFirstSampleAsThePerSampleLoopSounds)
{
    // A burst, silence long enough for the circuit to fade and the pedal to fall asleep, a
    // burst whose first sample falls inside a block, silence again, and a single sample.
    constexpr double rate = 44100.0;
    // The input totals 3 x 150000 + 2 x 6000 = 462000 samples: a burst at 0, a second at 156077, a
    // lone 0.5 at 313078, then 148921 zeros.
    const int burst = 6000, quiet = 150000;
    const auto guitar = guitarLike (2, burst, rate);
    Signal input (2, std::vector<float> ((size_t) (3 * quiet + 2 * burst), 0.0f));
    // 156077 sits at offset 429 of block 304 with 512-sample blocks, and at offset 45 of block
    // 2438 with 64-sample blocks.
    const int secondBurst = burst + quiet + 77;
    const int lastSample = secondBurst + burst + quiet + 1001;
    for (size_t c = 0; c < 2; ++c)
    {
        std::copy (guitar[c].begin(), guitar[c].end(), input[c].begin());
        std::copy (guitar[c].begin(), guitar[c].end(), input[c].begin() + secondBurst);
        input[c][(size_t) lastSample] = 0.5f;
    }

    for (const int channels : { 1, 2 })
        for (const int blockSize : { 512, 64 })
        {
            // The first `channels` channels of the stereo input.
            Signal in (input.begin(), input.begin() + channels);
            TorvaFuzzProcessor straight, engine;
            for (auto* p : { &straight, &engine })
            {
                prepare (*p, channels, rate, blockSize);
                setRaw (*p, "gain", 1.0f);
            }
            // Only this processor runs the loop; the other one, the engine, is the one expected to
            // sleep.
            Access::runStraightCircuit (straight) = true;

            // Block by block, noting where the engine's pedal sleeps.
            std::vector<bool> asleepAfter;
            Signal expected = in, actual = in;
            for (int start = 0; start < (int) in[0].size(); start += blockSize)
            {
                const int n = std::min (blockSize, (int) in[0].size() - start);
                Signal piece ((size_t) channels);
                for (size_t c = 0; c < (size_t) channels; ++c)
                    piece[c].assign (in[c].begin() + start, in[c].begin() + start + n);
                const auto a = run (straight, piece, { n });
                const auto b = run (engine, piece, { n });
                for (size_t c = 0; c < (size_t) channels; ++c)
                {
                    std::copy (a[c].begin(), a[c].end(), expected[c].begin() + start);
                    std::copy (b[c].begin(), b[c].end(), actual[c].begin() + start);
                }
                // Records after every block whether the engine is asleep.
                asleepAfter.push_back (engine.isAsleep());
            }
            // The loop processor must not be asleep at the end.
            ASSERT_FALSE (straight.isAsleep());

            const std::string what = std::to_string (channels) + " channel(s), blocks of " + std::to_string (blockSize);
            float largest = 0.0f, loudest = 0.0f;
            for (size_t c = 0; c < (size_t) channels; ++c)
                for (size_t i = 0; i < in[c].size(); ++i)
                {
                    largest = std::max (largest, std::abs (expected[c][i] - actual[c][i]));
                    loudest = std::max (loudest, std::abs (expected[c][i]));
                }
            EXPECT_LE (largest, 1e-6f) << what;
            // Rules out both outputs being near-silent, which would make the match trivial.
            EXPECT_GT (loudest, 0.1f) << what;
            std::printf ("sleeping and waking, %s: largest difference %.3g, asleep in %d of %d blocks\n", what.c_str(),
                         (double) largest, (int) std::count (asleepAfter.begin(), asleepAfter.end(), true), (int) asleepAfter.size());

            // Asleep before each burst, awake from the block holding its first sample, and the
            // onsets are heard: the latency-delayed first samples are not silent.
            const auto blockOf = [blockSize] (int sample) { return (size_t) (sample / blockSize); };
            // At 512 samples, blockOf(6000) is block 11 (samples 5632 to 6143), which holds the
            // first burst's end; the engine must still be awake there.
            EXPECT_FALSE (asleepAfter[blockOf (burst)]) << what;
            EXPECT_TRUE (asleepAfter[blockOf (secondBurst) - 1]) << what;
            EXPECT_FALSE (asleepAfter[blockOf (secondBurst)]) << what;
            EXPECT_TRUE (asleepAfter[blockOf (lastSample) - 1]) << what;
            EXPECT_FALSE (asleepAfter[blockOf (lastSample)]) << what;
            const int latency = engine.getLatencySamples();
            float onset = 0.0f;
            // On channel 0, the span from the second burst's first sample to latency + 8 samples
            // later must already hold sound.
            for (int i = secondBurst; i < secondBurst + latency + 8; ++i)
                onset = std::max (onset, std::abs (actual[0][(size_t) i]));
            EXPECT_GT (onset, 1e-4f) << what;
            // After the last roughly 149000 zeros, the engine must be asleep again.
            EXPECT_TRUE (asleepAfter.back()) << what;
        }
}

TEST (ProcessorEngine, HostBypassRightAfterSleepPlaysTheLatestInput)
{
    TorvaFuzzProcessor straight, engine;
    for (auto* p : { &straight, &engine })
    {
        prepare (*p, 2, 48000.0, 256);
        run (*p, guitarLike (2, 2048, 48000.0), { 256 });
        run (*p, makeSignal (2, 200000, [] (int, int) { return 0.0f; }), { 256 });
    }
    // Switched only after the shared warm-up, so only the tail and the bypassed block go through
    // the loop.
    Access::runStraightCircuit (straight) = true;
    // 200000 zeros at 48 kHz have put the engine to sleep.
    ASSERT_TRUE (engine.isAsleep());

    // The last silent block ends in a few samples that a bypass switched on next must play.
    auto tail = makeSignal (2, 256, [] (int c, int i) { return i >= 250 ? 0.25f * (float) (c + 1) : 0.0f; });
    const auto next = guitarLike (2, 256, 48000.0);
    // The tail is silent except samples 250 to 255: 0.25 on channel 0 and 0.5 on channel 1.
    for (auto* p : { &straight, &engine })
        run (*p, tail, { 256 });
    // The final true argument runs the next block with the host bypass the test names, and
    // EXPECT_EQ requires the engine to match the loop bit for bit.
    EXPECT_EQ (run (engine, next, { 256 }, true), run (straight, next, { 256 }, true));
}
