#pragma once

#include "ChannelCircuit.h"
#include "ClipperRoot.h"

#include <array>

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

    Holds only fixed-size scratch space: processing allocates nothing and locks nothing.
*/
class CircuitEngine
{
public:
    CircuitEngine();

    void process (ChannelCircuit& circuit, float* samples, int numSamples, const CircuitControls& controls) noexcept;

    /** The table for the clipper's diodes, or nullptr for a diode set without one (its
        samples then all take the clipper's own solve). */
    const ClipperRootTable* tableFor (const DiodeClipper& clipper) const noexcept;

private:
    static constexpr int chunkLength = 256;

    void processChunk (ChannelCircuit& circuit, float* samples, int count, const CircuitControls& controls) noexcept;

    ClipperRootTable germaniumTable, siliconTable;

    alignas (64) std::array<double, chunkLength> firstStageInput {};
    alignas (64) std::array<double, chunkLength> drive {};
    alignas (64) std::array<double, chunkLength> root {};
    alignas (64) std::array<double, chunkLength> secondStageInput {};
};

} // namespace fuzz
