#pragma once

#include "ChannelCircuit.h"

#include <cstddef>

namespace fuzz
{

/** The linear parts of the circuit over a run of oversampled samples of one channel, in
    vector registers: the coupling high-passes and the tone's two bands are one-pole
    recursions, run several samples at a time (each vector lane L samples apart, after an
    L-tap look-back that folds the samples in between into it), which gives the per-sample
    recursion's values to rounding.

    Every buffer reaches past count to the next multiple of passGranule samples; the
    samples there are computed and ignored and must hold numbers. A double buffer given as
    "with history" has passHistory slots before its first sample that the pass writes. */
inline constexpr std::size_t passGranule = 8;
inline constexpr std::size_t passHistory = 8;

/** out[n] = the first coupling high-pass of u[n] = (x[n] * 0.3) * gain[n]. u and out are
    buffers with history. */
void inputCoupling (const float* x, const float* gain, double* u, double* out, std::size_t count,
                    OnePoleHighPass& filter) noexcept;

/** out[n] = the coupling high-pass of in[n]. in and out are buffers with history. */
void couplingPass (double* in, double* out, std::size_t count, OnePoleHighPass& filter) noexcept;

/** The smoothed controls that the output stage reads, one float per sample. */
struct OutputControls
{
    const float *bass, *treble, *level, *footswitch;
};

/** From the second clipper's answers v to the output: the last coupling high-pass, the
    tone's low and high bands, the level and the footswitch crossfade with the dry input,
    which samples holds on entry and the output replaces. v, y3, high and low are buffers
    with history (y3, high and low are scratch). */
void toneAndLevel (double* v, double* y3, double* high, double* low, float* samples, std::size_t count,
                   ChannelCircuit& circuit, const OutputControls& controls) noexcept;

} // namespace fuzz
