#pragma once

#include "ChannelCircuit.h"
#include "CircuitPassKernel.h"
#include "ClipperRoot.h"

#include <array>
#include <cstddef>

namespace fuzz
{

/** The smoothed controls of a run of oversampled samples, one value per sample: gain G,
    footswitch K, bass B, treble H and level V, as the processor's smoothers produce them. */
struct CircuitControls
{
    const float* gain;
    const float* footswitch;
    const float* bass;
    const float* treble;
    const float* level;
};

/** Runs a ChannelCircuit over a run of samples far faster than sample by sample, with the
    same result to rounding: for every sample, out = wet * K + x * (1 - K) in double with wet
    from circuit.process (x, G, B, H, V), and the circuit's state ends where the per-sample
    loop leaves it.

    The circuit is run stage by stage over the run, each stage a pass over the whole run in
    vector registers: the linear filters (CircuitPassKernel.h), the gain stages and the
    clippers' converged answers, which depend on the drive alone (StageRootKernel.h). Then each
    clipper is walked through the run: where its previous answer lies within convergedReach of
    the new root, the eight-step solve would land on that root; anywhere else (a drive that
    jumps by volts, where eight steps fall short and the answer lags) the clipper's own solve
    runs from its actual previous answer, so the lag is reproduced. A run whose roots never
    jump out of reach (most of ordinary playing) needs no walk at all: the roots are the answers.

    Those solves are mostly done ahead in vector registers too: wherever the root jumps out of
    reach, the solve is run from the previous sample's root (where a settled clipper starts)
    and, where that one falls short, once more from its answer (where a clipper that lagged for
    one sample starts). The serial walk takes a prepared answer only when its previous answer is
    exactly the start it was prepared from; any longer lag runs the clipper's own solve.

    Holds only fixed-size scratch space: processing allocates nothing and locks nothing.
*/
class CircuitEngine
{
public:
    CircuitEngine();

    /** Runs numChannels circuits, one per channel of samples, over numSamples samples in
        place; all channels share the controls. */
    void process (ChannelCircuit* circuits, float* const* channels, int numChannels, int numSamples,
                  const CircuitControls& controls) noexcept;

    void process (ChannelCircuit& circuit, float* samples, int numSamples, const CircuitControls& controls) noexcept
    {
        process (&circuit, &samples, 1, numSamples, controls);
    }

    /** The table for the clipper's diodes, or nullptr for a diode set without one (its
        samples then all take the clipper's own solve). */
    const ClipperRootTable* tableFor (const DiodeClipper& clipper) const noexcept;

private:
    static constexpr int chunkLength = 256;
    using Run = std::array<double, chunkLength>;

    /** A run of samples with room before its first sample for the filters' histories. */
    struct alignas (64) RunWithHistory
    {
        std::array<double, passHistory + chunkLength> slots {};
        double* samples() noexcept { return slots.data() + passHistory; }
    };

    void processChunk (ChannelCircuit& circuit, float* samples, std::size_t count, const CircuitControls& controls) noexcept;

    /** The clipper's answers over the run, from drive and root: root itself where no root
        jumps out of reach, else the answers of the walk. */
    double* walk (DiodeClipper& clipper, std::size_t count) noexcept;

    /** Prepares the answers of the solves that the clipper will need over the run, from
        drive and root: see the class notes. False when every sample settles on its root. */
    bool prepareSolves (const DiodeClipper& clipper, std::size_t count) noexcept;

    /** Solves the first count packed samples (packedDrive, packedStart, packedRoot) into
        packedAnswer and hands them to the samples listed in packedIndex. */
    void solvePacked (const DiodeClipper& clipper, std::size_t count, double* starts, double* answers) noexcept;

    // Shared by every engine in the process: built once, read only.
    const ClipperRootTable& germaniumTable;
    const ClipperRootTable& siliconTable;

    RunWithHistory input, stageInput, root, walked, high, low;
    alignas (64) Run drive {};

    // Prepared solves: where the clipper's previous answer is exactly firstStart[n], its
    // answer at n is firstAnswer[n]; likewise for the second; NaN starts match nothing.
    alignas (64) Run firstStart {};
    alignas (64) Run firstAnswer {};
    alignas (64) Run secondStart {};
    alignas (64) Run secondAnswer {};

    // The solves, packed side by side for the vector unit.
    alignas (64) Run packedDrive {};
    alignas (64) Run packedStart {};
    alignas (64) Run packedRoot {};
    alignas (64) Run packedAnswer {};
    std::array<int, chunkLength> packedIndex {};

    // A run that ends inside a vector is copied here, so no pass reads or writes past it:
    // the input (then the output), gain, bass, treble, level and footswitch.
    alignas (64) std::array<std::array<float, chunkLength>, 6> paddedRuns {};
};

} // namespace fuzz
