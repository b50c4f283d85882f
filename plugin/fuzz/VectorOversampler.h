#pragma once

#include "HalfBandKernel.h"

#include <array>
#include <vector>

namespace fuzz
{

/** The allpass coefficients of one 2x half-band stage of polyphase IIR filters, up and down:
    the direct path carries the even samples at the higher rate, the delayed path (behind its
    one-sample delay) the odd ones. The direct path has as many sections as the delayed one or
    one more. */
struct HalfBandDesign
{
    std::vector<float> upDirect, upDelayed, downDirect, downDelayed;
};

/** Four times oversampling in two 2x half-band polyphase IIR stages, with both channels side
    by side in vector lanes: each channel's direct and delayed paths run together, so a stereo
    block costs about what one path of one channel would alone.

    Sample for sample it is the usual scalar structure: per section y = a x + s, s = x - a y;
    up, the direct path's output is the even sample and the delayed path's the odd one; down,
    each output is (the delayed path's previous output + the direct path's) * 0.5; then,
    optionally, a first-order Thiran allpass y = x[n-1] + alpha (x[n] - y[n-1]) that tops the
    delay up to a whole number of host samples. With snapping on, every allpass state within
    1e-8 of zero (or NaN) is set to zero at the end of each block, as denormal-avoiding filters
    do. Every float operation is the scalar one, in the same order, so the results are the
    scalar structure's to the bit.

    Allocates only in prepare(); processing is real-time safe. Mono runs through the same
    lanes, channel 0 in both halves. */
class VectorOversampler
{
public:
    static constexpr int maxChannels = 2;
    static constexpr int factor = 4;

    VectorOversampler() = default;
    // The kernel's view holds pointers into this object's own arrays.
    VectorOversampler (const VectorOversampler&) = delete;
    VectorOversampler& operator= (const VectorOversampler&) = delete;

    /** Sizes everything for up to maximumBlockSize host samples a block. fractionalDelay is
        the Thiran allpass's delay in samples, 0 for none (below 1.618, as an integer-latency
        top-up is). Throws std::invalid_argument for a design the lanes cannot run (more than
        maxHalfBandSections sections a path, a delayed path longer than the direct one or
        shorter by more than one, a delay out of range) or a channel count other than 1 or 2. */
    void prepare (int numChannels, int maximumBlockSize, const HalfBandDesign& first, const HalfBandDesign& second,
                  float fractionalDelay, bool snapToZero);

    /** Clears every filter state, as a fresh preparation would. */
    void reset() noexcept;

    /** Up-samples numSamples (cut to the prepared block size) of numChannels (at most the
        prepared count) input channels; returns the channels' buffers at four times the rate
        (4 numSamples samples each), for processDown to read back after they are processed
        in place. With fewer channels than prepared, the others' filters stay as they are. */
    float* const* processUp (const float* const* input, int numChannels, int numSamples) noexcept;

    /** Down-samples the buffers the last processUp returned into numSamples of each channel. */
    void processDown (float* const* output, int numChannels, int numSamples) noexcept;

    int getNumChannels() const noexcept { return preparedChannels; }

private:
    // All filter states: each stage's cascades up and down, the down stages' held results and
    // the Thiran allpass. Four lanes each: [ch0 direct, ch0 delayed, ch1 direct, ch1 delayed].
    struct alignas (16) Lanes
    {
        std::array<float, 4 * maxHalfBandSections> alpha {}, state {};
        int sections = 0;
        bool delayedShorter = false;
    };
    std::array<Lanes, 2> up, down;
    alignas (16) std::array<float, 8> held {};
    alignas (16) std::array<float, 8> thiran {};
    FourTimesLanes kernelLanes;

    int preparedChannels = 0;
    int preparedBlockSize = 0;
    bool snapping = false;
    std::vector<float> spread, upBuffer0, upBuffer1, spareOutput;
    std::array<float*, maxChannels> upChannels {};
};

} // namespace fuzz
