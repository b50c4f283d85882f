// The circuit engine against the per-sample ChannelCircuit loop it replaces, over signals,
// settings, rates, run lengths and channel counts. Depends on plugin/fuzz alone, so the same
// tests also run cross-built for aarch64.
#include "fuzz/CircuitEngine.h"
#include "fuzz/StageRootKernel.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double tolerance = 1e-6;
constexpr double twoPi = 6.283185307179586;

/** A float linear ramp that behaves like the processor's smoothers: a new target starts a
    ramp of the given length from the current value; an unchanged target is ignored. */
struct Ramp
{
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, length = 0;

    void setTarget (float newTarget)
    {
        // Changes within one millionth of the target's size (an absolute 1e-6 below magnitude 1)
        // count as unchanged, so a control recomputed to the same value each block never restarts
        // its ramp. For example, with target 4, a new target of 4.000003 differs by 3e-6, which is
        // at most 4e-6, so it is ignored.
        if (std::abs (newTarget - target) <= 1e-6f * std::max (1.0f, std::abs (target)))
            return;
        target = newTarget;
        // With no ramp length the value jumps straight to the target and no ramp runs.
        if (length <= 0)
        {
            current = target;
            countdown = 0;
            return;
        }
        countdown = length;
        // The step is taken from the present value, so a target changed mid-ramp bends away from
        // where the ramp is now. For example, from 0 to 1 over 5760 samples the step is about
        // 1.736e-4.
        step = (target - current) / (float) countdown;
    }

    float next()
    {
        // A settled ramp returns its target without touching current, so current stays at the last
        // ramped value.
        if (countdown <= 0)
            return target;
        --countdown;
        // The last sample of a ramp is set to the target itself rather than the accumulated sum,
        // so float rounding in step leaves no residue.
        current = countdown > 0 ? current + step : target;
        return current;
    }
};

/** Knob positions as the processor reads them, turned into circuit controls. */
struct Knobs
{
    // Knob positions run from 0 to 1, as the processor reads them.
    float gain = 0.5f, bass = 0.5f, treble = 0.5f, level = 0.7f;
    bool on = true;
    bool silicon = false;

    float gainControl() const
    {
        // Below the middle the gain is 20^(2g-1), and from the middle up it is 2^(2t), which is
        // 4^(2g-1). Both branches give 1 at g = 0.5. Gain 0 gives 0.05 and gain 1 gives 4.
        const float t = gain + gain - 1.0f;
        return gain < 0.5f ? std::pow (20.0f, t) : std::exp2 (t + t);
    }
    // Level maps 0 to 0 and 1 to 1 along a 40 dB curve. For example, 0.7 gives (10^1.4 - 1) / 99,
    // which is about 0.244.
    float levelControl() const { return (std::pow (10.0f, level + level) - 1.0f) / 99.0f; }
};

using Signal = std::vector<std::vector<float>>; // [channel][oversampled sample]
using Schedule = std::function<void (int blockIndex, int firstSample, Knobs&)>;

// One comparison run: the host rate, the block pattern, the starting knobs and how they change.
struct Scenario
{
    double hostRate = 48000.0;
    // Host block sizes, used in turn and repeated; compare multiplies each by four to get
    // oversampled samples.
    std::vector<int> hostBlocks { 512 };
    Knobs knobs;
    bool rampFromZero = false; // the first block after preparation: every control rises from 0
    // Called before each block with its index and first oversampled sample. Any knob it changes
    // becomes a new ramp target from that block on.
    Schedule schedule;
};

struct Outcome
{
    // Largest absolute output difference over every channel and sample.
    double maxDifference = 0.0;
    // Largest difference between the two paths' clipper voltages and filter outputs once the whole
    // signal is done.
    double maxStateDifference = 0.0;
};

/** Runs the signal through the per-sample loop and through the engine with identical
    controls, block by block, and measures how far apart they end up. */
Outcome compare (const Signal& input, const Scenario& run)
{
    // Both paths run at four times the host rate, the rate the circuit sees after 4x up-sampling.
    const double osRate = run.hostRate * 4.0;
    // The pointer array below holds two entries, so the input may have one or two channels.
    const auto channels = input.size();
    // Every channel is taken to be as long as channel 0.
    const int length = (int) input[0].size();

    // Two separate sets of circuits, prepared alike, so any difference comes from the processing
    // path alone.
    std::vector<fuzz::ChannelCircuit> straight (channels), engineCircuits (channels);
    for (auto* set : { &straight, &engineCircuits })
        for (auto& c : *set)
            c.prepare (osRate);

    // Each path gets its own ramps. They receive the same targets and advance the same number of
    // times, so both see identical control values.
    std::array<Ramp, 5> straightRamps, engineRamps; // gain, on, bass, treble, level
    for (auto* ramps : { &straightRamps, &engineRamps })
        for (auto& r : *ramps)
            r.length = (int) std::floor (osRate * 0.03);

    Knobs knobs = run.knobs;
    // The diode set is applied to every circuit on every block, and each control becomes a ramp
    // target. Unchanged targets are dropped by Ramp::setTarget.
    auto applyKnobs = [&] (std::array<Ramp, 5>& ramps, std::vector<fuzz::ChannelCircuit>& circuits) {
        for (auto& c : circuits)
            c.setDiodes (knobs.silicon ? fuzz::siliconDiodes : fuzz::germaniumDiodes);
        ramps[0].setTarget (knobs.gainControl());
        ramps[1].setTarget (knobs.on ? 1.0f : 0.0f);
        ramps[2].setTarget (knobs.bass);
        ramps[3].setTarget (knobs.treble);
        ramps[4].setTarget (knobs.levelControl());
    };
    // Ramps normally start settled at the knob values. For the first-block case they stay at 0, so
    // the first applyKnobs starts a 30 ms rise from 0 for every control.
    if (! run.rampFromZero)
        for (auto* ramps : { &straightRamps, &engineRamps })
        {
            // Same order as the ramps: gain, on, bass, treble, level.
            const float values[] { knobs.gainControl(), knobs.on ? 1.0f : 0.0f, knobs.bass, knobs.treble, knobs.levelControl() };
            for (size_t i = 0; i < 5; ++i)
                (*ramps)[i].current = (*ramps)[i].target = values[i];
        }

    // Both outputs start as copies of the input and are overwritten in place.
    Signal expected = input, actual = input;
    fuzz::CircuitEngine engine;
    // One control buffer per ramp, resized to each block's length and reused.
    std::array<std::vector<float>, 5> controls;

    for (int start = 0, block = 0; start < length; ++block)
    {
        // For example, host pattern {5, 200} gives oversampled blocks of 20 and 800 in turn. The
        // last block is cut to the samples that remain.
        const int n = std::min (4 * run.hostBlocks[(size_t) block % run.hostBlocks.size()], length - start);
        // The schedule runs before the ramps are retargeted, so its changes act from this block's
        // first sample.
        if (run.schedule)
            run.schedule (block, start, knobs);
        applyKnobs (straightRamps, straight);
        applyKnobs (engineRamps, engineCircuits);

        for (int i = start; i < start + n; ++i)
        {
            // One set of control values per sample, shared by every channel, read from the float
            // ramps as doubles.
            const double gain = straightRamps[0].next(), on = straightRamps[1].next(), bass = straightRamps[2].next(),
                         treble = straightRamps[3].next(), level = straightRamps[4].next();
            for (size_t c = 0; c < channels; ++c)
            {
                const float x = expected[c][(size_t) i];
                const double wet = straight[c].process (x, gain, bass, treble, level);
                // The ramped footswitch crossfades wet and dry: at on = 1 the output is all
                // circuit, and at 0 it is all input.
                expected[c][(size_t) i] = (float) (wet * on + (double) x * (1.0 - on));
            }
        }

        // The engine's controls come from the same ramp sequence, written out for the whole block
        // before processing instead of drawn per sample.
        for (size_t k = 0; k < 5; ++k)
        {
            controls[k].resize ((size_t) n);
            for (auto& v : controls[k])
                v = engineRamps[k].next();
        }
        // Field order matches the ramps: gain, on, bass, treble, level.
        const fuzz::CircuitControls view { controls[0].data(), controls[1].data(), controls[2].data(), controls[3].data(),
                                           controls[4].data() };
        float* pointers[2] {};
        for (size_t c = 0; c < channels; ++c)
            pointers[c] = actual[c].data() + start;
        // All channels are processed in place for n samples. Circuit state carries over from block
        // to block, as in the loop above.
        engine.process (engineCircuits.data(), pointers, (int) channels, n, view);
        start += n;
    }

    Outcome outcome;
    for (size_t c = 0; c < channels; ++c)
    {
        for (size_t i = 0; i < (size_t) length; ++i)
            outcome.maxDifference = std::max (outcome.maxDifference, (double) std::abs (expected[c][i] - actual[c][i]));

        // Internal state is compared as well, because equal outputs with drifted state could
        // diverge later.
        const auto& a = straight[c];
        const auto& b = engineCircuits[c];
        for (const auto& pair : { std::make_pair (a.clipper1.diodeVoltage, b.clipper1.diodeVoltage),
                                  std::make_pair (a.clipper2.diodeVoltage, b.clipper2.diodeVoltage),
                                  std::make_pair (a.highPass1.lastOutput, b.highPass1.lastOutput),
                                  std::make_pair (a.highPass2.lastOutput, b.highPass2.lastOutput),
                                  std::make_pair (a.highPass3.lastOutput, b.highPass3.lastOutput),
                                  std::make_pair (a.trebleHighPass.lastOutput, b.trebleHighPass.lastOutput),
                                  std::make_pair (a.bassLowPass.lastOutput, b.bassLowPass.lastOutput) })
            outcome.maxStateDifference = std::max (outcome.maxStateDifference, std::abs (pair.first - pair.second));
    }
    return outcome;
}

/** The largest difference seen per family of cases, printed once at the end. */
struct Largest
{
    std::map<std::string, double> byFamily;
    // The object lives at namespace scope, so this prints once when the test program exits.
    ~Largest()
    {
        for (const auto& [family, value] : byFamily)
            std::printf ("largest engine difference, %-28s %.3g\n", family.c_str(), value);
    }
    // A new family enters the map at 0.0, and differences are never negative, so the first note
    // simply stores its value.
    void note (const std::string& family, double value) { byFamily[family] = std::max (byFamily[family], value); }
};
Largest largest;

// Runs one comparison, records its output difference under the family and fails the test if either
// limit is passed. The label `what` names the case.
void expectClose (const Signal& input, const Scenario& run, const std::string& family, const std::string& what)
{
    const auto outcome = compare (input, run);
    largest.note (family, outcome.maxDifference);
    EXPECT_LE (outcome.maxDifference, tolerance) << family << ": " << what;
    // State is held to 1e-9, tighter than the output tolerance.
    EXPECT_LE (outcome.maxStateDifference, 1e-9) << family << ": " << what;
}

//==============================================================================
Signal makeSignal (size_t channels, int length, const std::function<float (size_t channel, int index)>& f)
{
    Signal s (channels, std::vector<float> ((size_t) length));
    for (size_t c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s[c][(size_t) i] = f (c, i);
    return s;
}

/** Full-scale white noise at the host rate as the circuit receives it: up-sampled four
    times (zeros stuffed, windowed-sinc low-pass below the host rate's Nyquist frequency).
    White noise made at the oversampled rate itself never reaches the circuit, and there
    the per-sample loop is chaotic: one ulp in a filter coefficient moves its output by
    0.1 within a few thousand samples, so no other arithmetic can follow it. */
Signal upsampledNoise (size_t channels, int length)
{
    // A fixed seed gives the same noise on every run. Channels draw one after another from a
    // single generator, so they differ.
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    // 129 taps at the oversampled rate, 32 host samples to each side.
    const int taps = 64;
    std::vector<double> kernel (2 * taps + 1);
    for (int k = -taps; k <= taps; ++k)
    {
        // t is in host-rate samples, so the sinc's zeros fall on the host sample grid scaled by
        // the cutoff.
        const double t = k / 4.0, cutoff = 0.9; // of the host rate's Nyquist frequency
        // At k = 0 the sinc takes its limit, the cutoff.
        const double sinc = k == 0 ? cutoff : std::sin (3.141592653589793 * cutoff * t) / (3.141592653589793 * t);
        // A Hann window that reaches zero at ±(taps + 1), one step past the outermost taps.
        kernel[(size_t) (k + taps)] = sinc * (0.5 + 0.5 * std::cos (3.141592653589793 * k / (taps + 1)));
    }

    Signal s (channels, std::vector<float> ((size_t) length));
    for (size_t c = 0; c < channels; ++c)
    {
        // length / 4 + 1 host samples cover every index up to (length - 1) / 4.
        std::vector<double> host ((size_t) length / 4 + 1);
        for (auto& x : host)
            x = uniform (random);
        for (int i = 0; i < length; ++i)
        {
            double sum = 0.0;
            // Only taps that land on a stuffed host sample contribute: (i - k) a multiple of 4 and
            // inside the host signal. For example, for i = 5, taps k = 1, 5 and -3 pick host[1],
            // host[0] and host[2].
            for (int k = -taps; k <= taps; ++k)
                if ((i - k) % 4 == 0 && i - k >= 0 && (i - k) / 4 < (int) host.size())
                    sum += host[(size_t) ((i - k) / 4)] * kernel[(size_t) (k + taps)];
            s[c][(size_t) i] = (float) sum;
        }
    }
    return s;
}

/** Test signals at the oversampled rate, full scale 1.0. */
std::map<std::string, Signal> signalsAt (double osRate, int length, size_t channels)
{
    // A std::map, so tests visit the signals in name order.
    std::map<std::string, Signal> s;
    // Eight harmonics at 1/h amplitude, with a different fundamental per channel. The decaying
    // envelope restarts every quarter second, falling to e^-1.5 before each restart.
    s["guitar-like"] = makeSignal (channels, length, [osRate] (size_t c, int i) {
        const double t = i / osRate;
        const double f = c == 0 ? 82.41 : 146.83;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin (twoPi * f * h * t) / h;
        return (float) (0.4 * v * std::exp (-6.0 * std::fmod (t, 0.25)));
    });
    for (const double dB : { -40.0, -12.0, 0.0 })
        s["sweep " + std::to_string ((int) dB) + " dBFS"] = makeSignal (channels, length, [=] (size_t c, int i) {
            const double duration = length / osRate, t = i / osRate;
            // An exponential sweep: the frequency is 20·e^(kt), so it rises a thousandfold over
            // the signal. Each channel's phase is offset by c radians.
            const double k = std::log (1000.0) / duration; // 20 Hz to 20 kHz
            return (float) (std::pow (10.0, dB / 20.0) * std::sin (twoPi * 20.0 * (std::exp (k * t) - 1.0) / k + (double) c));
        });
    s["full-scale noise"] = upsampledNoise (channels, length);
    s["square"] = makeSignal (channels, length, [osRate] (size_t c, int i) {
        return std::fmod (i / osRate * (c == 0 ? 110.0 : 331.0), 1.0) < 0.5 ? 1.0f : -1.0f;
    });
    // i * 6 / length runs from 0 to 5 because i < length, giving six equal segments. Channel 1 is
    // scaled by -0.7.
    s["DC steps"] = makeSignal (channels, length, [length] (size_t c, int i) {
        const float levels[] { 0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 0.1f };
        return levels[(size_t) (i * 6 / length)] * (c == 0 ? 1.0f : -0.7f);
    });
    s["square 3 kHz"] = makeSignal (channels, length, [osRate] (size_t c, int i) {
        // Channel 1 is shifted by a quarter period.
        return std::fmod (i / osRate * 3000.0 + 0.25 * (double) c, 1.0) < 0.5 ? 1.0f : -1.0f;
    });
    s["burst into silence"] = makeSignal (channels, length, [osRate, length] (size_t, int i) {
        return i < length / 3 ? (float) std::sin (twoPi * 440.0 * i / osRate) : 0.0f;
    });
    s["silence into burst"] = makeSignal (channels, length, [osRate, length] (size_t, int i) {
        return i < length / 2 ? 0.0f : (float) std::sin (twoPi * 440.0 * i / osRate);
    });
    // Single-sample impulses every 3001 samples, with channel c delayed by 50c samples.
    s["impulses"] = makeSignal (channels, length, [] (size_t c, int i) { return i % 3001 == (int) c * 50 ? 1.0f : 0.0f; });
    return s;
}

std::string describe (const Knobs& k)
{
    // snprintf truncates anything beyond 95 characters.
    char text[96];
    std::snprintf (text, sizeof text, "gain %.2f %s bass %.1f treble %.1f level %.1f", k.gain,
                   k.silicon ? "silicon" : "germanium", k.bass, k.treble, k.level);
    return text;
}
} // namespace

//==============================================================================
TEST (CircuitEngine, MatchesTheCircuitForEverySignalAtEveryGainWithBothDiodeSets)
{
    // The defaults: a 48 kHz host in blocks of 512.
    const Scenario base;
    const auto signals = signalsAt (base.hostRate * 4.0, 24000, 2);
    // 11 signals, 3 gains and both diode sets: 66 comparisons.
    for (const auto& [name, signal] : signals)
        for (const float gain : { 0.0f, 0.5f, 1.0f })
            for (const bool silicon : { false, true })
            {
                Scenario run = base;
                run.knobs.gain = gain;
                run.knobs.silicon = silicon;
                expectClose (signal, run, "signal: " + name, describe (run.knobs));
            }
}

TEST (CircuitEngine, MatchesTheCircuitAtToneExtremesLevelAndUnderAutomation)
{
    const double osRate = 192000.0;
    const auto signals = signalsAt (osRate, 32000, 2);
    const auto& guitar = signals.at ("guitar-like");
    const auto& square = signals.at ("square");

    for (const float bass : { 0.0f, 1.0f })
        for (const float treble : { 0.0f, 1.0f })
        {
            Scenario run;
            // Fields in order gain, bass, treble, level, on, silicon: full gain, full level, on,
            // germanium.
            run.knobs = { 1.0f, bass, treble, 1.0f, true, false };
            expectClose (guitar, run, "setting: tone extremes, level 1", describe (run.knobs));
        }

    struct Case
    {
        const char* name;
        bool rampFromZero;
        Schedule schedule;
    };
    // Blocks of 64 host samples are 256 oversampled samples, far shorter than a 5760-sample ramp.
    // Each flip below therefore starts while the last ramp is still running.
    const Case cases[] {
        { "footswitch flips", false, [] (int block, int, Knobs& k) { k.on = (block / 3) % 2 == 0; } },
        { "footswitch flip mid-ramp", false, [] (int block, int, Knobs& k) { k.on = block % 5 < 2; } },
        { "diode switch", false, [] (int block, int, Knobs& k) { k.silicon = (block / 4) % 2 == 1; } },
        { "knob automation", false,
          [] (int block, int, Knobs& k) {
              // Gain swings between 0 and 1 from block to block. Bass, treble and level step
              // through fixed positions.
              k.gain = 0.5f + 0.5f * (float) std::sin (block * 0.7);
              k.bass = (float) (block % 3) * 0.5f;
              k.treble = 1.0f - (float) (block % 4) / 3.0f;
              k.level = (float) (block % 5) / 4.0f;
          } },
        { "first block after preparation", true, nullptr },
    };
    for (const auto& c : cases)
        for (const auto* signal : { &guitar, &square })
        {
            Scenario run;
            run.hostRate = 48000.0;
            run.hostBlocks = { 64 };
            run.knobs.gain = 1.0f;
            run.rampFromZero = c.rampFromZero;
            run.schedule = c.schedule;
            expectClose (*signal, run, std::string ("setting: ") + c.name, c.name);
        }
}

TEST (CircuitEngine, MatchesTheCircuitAtEveryRateRunLengthAndChannelCount)
{
    // Single-sample blocks, odd sizes and one irregular pattern.
    const std::vector<std::vector<int>> blockPatterns { { 1 }, { 7 }, { 64 }, { 512 }, { 4096 }, { 5, 200, 1, 17, 1000, 3 } };
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (const size_t channels : { (size_t) 1, (size_t) 2 })
        {
            const auto signals = signalsAt (rate * 4.0, 20000, channels);
            for (const auto& pattern : blockPatterns)
            {
                Scenario run;
                run.hostRate = rate;
                run.hostBlocks = pattern;
                run.knobs.gain = 1.0f;
                // Gain alternates every block, so the gain ramp is retargeted on each block.
                run.schedule = [] (int block, int, Knobs& k) { k.gain = block % 2 ? 1.0f : 0.8f; };
                // The label shows only the pattern's first block size.
                const std::string what = std::to_string ((int) rate) + " Hz, " + std::to_string (channels) + " channel(s), blocks of "
                                         + std::to_string (pattern[0]);
                expectClose (signals.at ("guitar-like"), run, "rate, blocks and channels", what);
                expectClose (signals.at ("full-scale noise"), run, "rate, blocks and channels", what);
            }
        }
}

TEST (CircuitEngine, ReproducesTheLagOfTheEightStepSolve)
{
    // From -8.9 V to +2 V the germanium clipper's eight steps end over 0.2 V off the root.
    fuzz::DiodeClipper clipper;
    // The clipper starts settled at the exact root for a -8.9 V drive.
    clipper.diodeVoltage = fuzz::clipperRoot (-8.9, fuzz::germaniumDiodes, 10000.0);
    const double lagging = clipper.process (2.0);
    EXPECT_GT (std::abs (lagging - fuzz::clipperRoot (2.0, fuzz::germaniumDiodes, 10000.0)), 0.2);

    // A full-scale square at full gain makes the circuit's own clippers lag like that,
    // and the engine follows them.
    const double osRate = 192000.0;
    const auto square = signalsAt (osRate, 8000, 1).at ("square");
    fuzz::ChannelCircuit circuit;
    circuit.prepare (osRate);
    double largestLag = 0.0;
    for (const float x : square[0])
    {
        // Full gain control (4), with bass and treble centred and full level.
        circuit.process (x, 4.0, 0.5, 0.5, 1.0);
        // Rebuilds the drive that the second clipper received by passing highPass2's output
        // through stage2. Its exact root is then compared with the voltage the clipper reached.
        const double drive = circuit.stage2.process (circuit.highPass2.lastOutput);
        largestLag = std::max (largestLag, std::abs (circuit.clipper2.diodeVoltage
                                                     - fuzz::clipperRoot (drive, fuzz::germaniumDiodes, 10000.0)));
    }
    EXPECT_GT (largestLag, 0.1);

    Scenario run;
    run.hostRate = 48000.0;
    run.knobs = { 1.0f, 0.5f, 0.5f, 1.0f, true, false };
    // The engine must match the loop even where the clippers lag.
    expectClose (square, run, "lagging clippers", "full-scale square, full gain");
}

#if ! defined(HWY_COMPILE_ONLY_STATIC)
TEST (CircuitEngine, EveryVectorTargetAndTheScalarPathSoundTheSame)
{
    // The build machine runs the widest target; older CPUs get the others.
    const auto targets = hwy::SupportedAndGeneratedTargets();
    // At least two targets, so more than one code path is compared.
    EXPECT_GE (targets.size(), (size_t) 2);
    const auto signals = signalsAt (192000.0, 12000, 2);
    for (const auto target : targets)
    {
        // Restricts dispatch to this one target, so the engine takes that target's code.
        hwy::SetSupportedTargetsForTest (target);
        for (const bool silicon : { false, true })
            for (const char* name : { "guitar-like", "full-scale noise", "square" })
            {
                Scenario run;
                run.knobs.gain = 1.0f;
                run.knobs.silicon = silicon;
                expectClose (signals.at (name), run, std::string ("vector target ") + hwy::TargetName (target),
                             std::string (name) + (silicon ? ", silicon" : ", germanium"));
            }
    }
    // 0 lifts the restriction.
    hwy::SetSupportedTargetsForTest (0);
}
#endif

TEST (CircuitEngine, DiodesWithoutATableTakeTheClippersOwnSolve)
{
    fuzz::CircuitEngine engine;
    fuzz::DiodeClipper unusual;
    // A diode set with no prepared table, so tableFor returns nothing and the clipper's own solve
    // is used.
    unusual.setDiodes ({ 1e-7, 0.04 });
    EXPECT_EQ (engine.tableFor (unusual), nullptr);
    fuzz::DiodeClipper silicon;
    silicon.setDiodes (fuzz::siliconDiodes);
    ASSERT_NE (engine.tableFor (silicon), nullptr);
    EXPECT_EQ (engine.tableFor (silicon)->diodes.thermalVoltage, fuzz::siliconDiodes.thermalVoltage);

    // The same circuit with that diode set, engine against loop.
    const double osRate = 192000.0;
    const auto guitar = signalsAt (osRate, 6000, 1).at ("guitar-like");
    fuzz::ChannelCircuit straight, fast;
    straight.prepare (osRate);
    fast.prepare (osRate);
    straight.setDiodes ({ 1e-7, 0.04 });
    fast.setDiodes ({ 1e-7, 0.04 });

    // Constant controls: gain 4, on 1, bass and treble 0.5. The level buffer is the all-ones
    // array.
    const std::vector<float> gain (guitar[0].size(), 4.0f), on (guitar[0].size(), 1.0f), half (guitar[0].size(), 0.5f);
    auto out = guitar[0];
    // The single-channel overload takes one circuit and processes the whole signal in one call.
    engine.process (fast, out.data(), (int) out.size(), { gain.data(), on.data(), half.data(), half.data(), on.data() });
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_NEAR (out[i], (float) straight.process (guitar[0][i], 4.0, 0.5, 0.5, 1.0), tolerance) << i;
    EXPECT_NEAR (fast.clipper1.diodeVoltage, straight.clipper1.diodeVoltage, 1e-12);
}

//==============================================================================
TEST (ClipperRoot, TableAndOneHalleyStepGiveTheRootToRounding)
{
    for (const auto set : { fuzz::germaniumDiodes, fuzz::siliconDiodes })
    {
        const auto table = fuzz::ClipperRootTable::make (set, 10000.0);
        // 16384 inputs spaced evenly from -8.95 up to just under 8.95.
        const size_t n = 1 << 14;
        std::vector<double> input (n), drive (n), root (n);
        for (size_t i = 0; i < n; ++i)
            input[i] = -8.95 + 17.9 * (double) i / (double) n;

        // A stage this wide passes its input nearly unchanged: the drives cover the table.
        const fuzz::GainStage wide { -1.0, 1000.0, 1000.0 };
        // Fills drive with the stage's output and root with the clipper root for that drive.
        fuzz::stageAndRoot (input.data(), drive.data(), root.data(), n, wide, &table);
        double worst = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            ASSERT_NEAR (drive[i], wide.process (input[i]), 1e-12);
            worst = std::max (worst, std::abs (root[i] - fuzz::clipperRoot (drive[i], set, 10000.0)));
        }
        EXPECT_LT (worst, 1e-14);

        // Beyond the table, a non-finite drive, or no table at all: no answer.
        const double odd[] { 9.5, -12.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             0.0, 0.0, 0.0, 0.0 };
        // Buffers of one granule, so all eight entries fit as long as the granule is at least
        // eight.
        std::vector<double> oddInput (fuzz::stageRootGranule, 0.0), oddDrive (oddInput.size()), oddRoot (oddInput.size());
        std::copy (std::begin (odd), std::end (odd), oddInput.begin());
        fuzz::stageAndRoot (oddInput.data(), oddDrive.data(), oddRoot.data(), 8, wide, &table);
        // NaN is the "no answer" that sends a sample to the clipper's own solve.
        for (size_t i = 0; i < 4; ++i)
            EXPECT_TRUE (std::isnan (oddRoot[i])) << odd[i];
        // A zero drive lies inside the table, so it gets a root.
        EXPECT_EQ (oddRoot[4], 0.0);
        // With no table, even the in-range zero gets NaN.
        fuzz::stageAndRoot (oddInput.data(), oddDrive.data(), oddRoot.data(), 8, wide, nullptr);
        EXPECT_TRUE (std::isnan (oddRoot[4]));
    }
}

TEST (ClipperRoot, WithinReachTheEightStepSolveLandsOnTheRoot)
{
    // Over a dense grid of drives, from every start within twice the reach the engine
    // relies on, the clipper's own solve ends on the root.
    for (const auto set : { fuzz::germaniumDiodes, fuzz::siliconDiodes })
    {
        double worst = 0.0;
        // 3601 drives from -9 to 9, each tried from 161 starts spread over twice the reach on
        // either side of its root.
        for (int i = -1800; i <= 1800; ++i)
        {
            const double drive = i * 0.005;
            const double root = fuzz::clipperRoot (drive, set, 10000.0);
            for (int j = -80; j <= 80; ++j)
            {
                fuzz::DiodeClipper clipper;
                clipper.setDiodes (set);
                clipper.diodeVoltage = root + j * (2.0 * fuzz::convergedReach / 80.0);
                worst = std::max (worst, std::abs (clipper.process (drive) - root));
            }
        }
        EXPECT_LT (worst, 1e-13) << set.thermalVoltage;
    }
}

TEST (ClipperRoot, PreparedSolvesEndWhereTheClippersOwnSolveEnds)
{
    // Starts and drives far apart, where the eight steps often fall short (the lag the engine
    // must keep), and close together, where they settle on the root.
    for (const auto set : { fuzz::germaniumDiodes, fuzz::siliconDiodes })
    {
        fuzz::DiodeClipper clipper;
        clipper.setDiodes (set);
        std::vector<double> drive, start, root;
        // 90 drives from -8.9 to 8.9 in 0.2 steps, each with 33 starts from -0.8 to 0.8: 2970
        // cases.
        for (int i = -89; i <= 89; i += 2)
            for (int j = -16; j <= 16; ++j)
            {
                drive.push_back (i * 0.1);
                start.push_back (j * 0.05);
                root.push_back (fuzz::clipperRoot (i * 0.1, set, clipper.seriesResistance));
            }
        const size_t count = drive.size();
        // Rounds the count up to a whole number of granules, since the arrays are padded with
        // zeros to that length.
        const size_t padded = (count + fuzz::stageRootGranule - 1) / fuzz::stageRootGranule * fuzz::stageRootGranule;
        drive.resize (padded, 0.0);
        start.resize (padded, 0.0);
        root.resize (padded, 0.0);
        std::vector<double> answer (padded);
        // Only count cases are solved, but the padded arrays give the vector code room for a full
        // last granule.
        fuzz::solveFrom (drive.data(), start.data(), root.data(), answer.data(), count, clipper);

        size_t lagging = 0;
        for (size_t k = 0; k < count; ++k)
        {
            // The clipper is reset to each start, so every reference result is one independent
            // process call.
            clipper.diodeVoltage = start[k];
            const double expected = clipper.process (drive[k]);
            ASSERT_NEAR (answer[k], expected, 1e-12) << "drive " << drive[k] << " from " << start[k];
            lagging += std::abs (expected - root[k]) > 1e-9 ? 1 : 0;
        }
        // More than a tenth of the cases must lag, so the test really covers the lag the engine
        // keeps.
        EXPECT_GT (lagging, count / 10);
    }
}

TEST (ClipperRoot, JumpsAreCountedAtEveryRunLength)
{
    // A jump every fifth sample, one at the start (from the voltage before the run) and a NaN
    // root, which always counts: every run length, so each vector width meets a short tail.
    std::vector<double> roots (fuzz::stageRootGranule * 4);
    // Roots alternate between 0.1 and -0.1 in runs of five, so a 0.2 jump falls at each multiple
    // of five.
    for (size_t n = 0; n < roots.size(); ++n)
        roots[n] = (n / 5) % 2 == 0 ? 0.1 : -0.1;
    // Any comparison with NaN is false, so the NaN root counts as a jump both into index 37 and
    // out of it at 38.
    roots[37] = std::numeric_limits<double>::quiet_NaN();
    for (size_t count = 1; count <= roots.size(); ++count)
    {
        // The voltage before the run is 0.5, so whether roots[0] counts as a jump follows the same
        // rule as the rest.
        size_t expected = std::abs (roots[0] - 0.5) < fuzz::convergedReach ? 0 : 1;
        for (size_t n = 1; n < count; ++n)
            expected += std::abs (roots[n] - roots[n - 1]) < fuzz::convergedReach ? 0 : 1;
        // Every count from 1 up to four granules is tried, so each vector width meets every tail
        // length.
        EXPECT_EQ (fuzz::countJumps (roots.data(), 0.5, count, fuzz::convergedReach), expected) << count;
    }
    // Starting at 0.1, the first four roots are all 0.1, so nothing counts.
    EXPECT_EQ (fuzz::countJumps (roots.data(), 0.1, 4, fuzz::convergedReach), 0u);
}
