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

    // Shared by every engine in the process: built once, read only.
    const ClipperRootTable& germaniumTable;
    const ClipperRootTable& siliconTable;

    alignas (64) Scratch stageInput {};
    alignas (64) Scratch drive {};
    alignas (64) Scratch root {};
};

} // namespace fuzz
