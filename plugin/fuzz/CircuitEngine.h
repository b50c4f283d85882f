#pragma once

#include "ChannelCircuit.h"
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

    The circuit is run stage by stage over the run. The coupling filters are cheap serial
    passes; the gain stages and the clippers' converged answers (which depend on the drive
    alone) are computed for many samples at once in vector registers. A serial pass then
    walks each clipper through the run: where its previous answer lies within
    convergedReach of the new root, the eight-step solve would land on that root; anywhere
    else (a drive that jumps by volts, where eight steps fall short and the answer lags) the
    clipper's own solve runs from its actual previous answer, so the lag is reproduced.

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
        place; all channels share the controls. Two channels run side by side, which lets
        the CPU overlap their serial filter chains. */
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
    using Scratch = std::array<std::array<double, chunkLength>, 2>; // [channel][sample]

    template <std::size_t numChannels>
    void processChunk (ChannelCircuit* circuits, float* const* channels, int count, const CircuitControls& controls) noexcept;

    /** Prepares the answers of the solves that channel c's clipper will need over the run,
        from drive[c] and root[c]: see the class notes. */
    void prepareSolves (std::size_t c, const DiodeClipper& clipper, std::size_t count) noexcept;

    /** Solves the first count packed samples (packedDrive, packedStart, packedRoot) into
        packedAnswer and hands them to the samples listed in packedIndex. */
    void solvePacked (const DiodeClipper& clipper, std::size_t count, double* starts, double* answers) noexcept;

    // Shared by every engine in the process: built once, read only.
    const ClipperRootTable& germaniumTable;
    const ClipperRootTable& siliconTable;

    alignas (64) Scratch stageInput {};
    alignas (64) Scratch drive {};
    alignas (64) Scratch root {};

    // Prepared solves: where the clipper's previous answer is exactly firstStart[c][n], its
    // answer at n is firstAnswer[c][n]; likewise for the second; NaN starts match nothing.
    alignas (64) Scratch firstStart {};
    alignas (64) Scratch firstAnswer {};
    alignas (64) Scratch secondStart {};
    alignas (64) Scratch secondAnswer {};

    // One channel's solves, packed side by side for the vector unit.
    alignas (64) std::array<double, chunkLength> packedDrive {};
    alignas (64) std::array<double, chunkLength> packedStart {};
    alignas (64) std::array<double, chunkLength> packedRoot {};
    alignas (64) std::array<double, chunkLength> packedAnswer {};
    std::array<int, chunkLength> packedIndex {};
};

} // namespace fuzz
