/*
 * Runs the lane kernels as a four-times oversampler. prepare checks the two half-band designs,
 * packs each path's coefficients into four lanes and points the kernel's view at this object's
 * state arrays. It also sizes the buffers, warms the kernels and clears all state. processUp
 * spreads each host sample over four lanes and fills two rate-four buffers; processDown filters
 * those same buffers back down, so it must follow a processUp of the same length. With fewer
 * channels than prepared, channel 1's lane state is saved before the kernel runs and put back
 * after, so only channel 0's filters advance.
 */
#include "VectorOversampler.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace fuzz
{
namespace
{
// Lanes 2 and 3 of every group of four: channel 1's direct and delayed paths.
void copyChannelOneLanes (const float* from, float* to, std::size_t count) noexcept
{
    // Every caller passes a multiple of four (32 for a cascade, 8 for held and thiran), so i + 3
    // stays in range.
    for (std::size_t i = 0; i < count; i += 4)
    {
        to[i + 2] = from[i + 2];
        to[i + 3] = from[i + 3];
    }
}

// Denormal-avoiding filters zero any state within 1e-8 of zero, NaN too.
void snapToZero (float* values, std::size_t count) noexcept
{
    // Written as a negated test so NaN, for which every comparison is false, is zeroed too.
    for (std::size_t i = 0; i < count; ++i)
        if (! (values[i] < -1.0e-8f || values[i] > 1.0e-8f))
            values[i] = 0.0f;
}
} // namespace

void VectorOversampler::prepare (int numChannels, int maximumBlockSize, const HalfBandDesign& first,
                                 const HalfBandDesign& second, float fractionalDelay, bool snapToZero)
{
    if (numChannels < 1 || numChannels > maxChannels)
        throw std::invalid_argument ("VectorOversampler: one or two channels");
    if (maximumBlockSize < 1)
        throw std::invalid_argument ("VectorOversampler: a block holds at least one sample");

    // Example: direct 3 and delayed 2 sections pass with delayedShorter set; delayed 4 fails as
    // longer than direct; delayed 1 fails because 1 + 1 < 3.
    auto setLanes = [] (Lanes& lanes, const std::vector<float>& direct, const std::vector<float>& delayed) {
        if (direct.size() > (std::size_t) maxHalfBandSections || delayed.size() > direct.size()
            || delayed.size() + 1 < direct.size())
            throw std::invalid_argument ("VectorOversampler: unsupported half-band design");
        // Zeroing first leaves unused sections, and the delayed lanes' skipped last section, with
        // coefficient 0.
        lanes.alpha.fill (0.0f);
        for (std::size_t n = 0; n < direct.size(); ++n)
        {
            // Both channels share one design: lanes 0 and 2 take the direct coefficients, lanes 1
            // and 3 the delayed ones.
            lanes.alpha[4 * n] = lanes.alpha[4 * n + 2] = direct[n];
            if (n < delayed.size())
                lanes.alpha[4 * n + 1] = lanes.alpha[4 * n + 3] = delayed[n];
        }
        lanes.sections = (int) direct.size();
        lanes.delayedShorter = delayed.size() < direct.size();
    };
    setLanes (up[0], first.upDirect, first.upDelayed);
    setLanes (down[0], first.downDirect, first.downDelayed);
    setLanes (up[1], second.upDirect, second.upDelayed);
    setLanes (down[1], second.downDirect, second.downDelayed);

    // The Thiran allpass's coefficient, found as a fractional delay line finds it: the delay
    // split into whole and fractional samples, a fraction below 0.618 taking one whole sample
    // (for stability), alpha = (1 - fraction) / (1 + fraction). Only a delay of no whole
    // samples beside the fraction is supported.
    if (! (fractionalDelay >= 0.0f && fractionalDelay < 1.618f))
        throw std::invalid_argument ("VectorOversampler: fractional delay out of range");
    // Example: 1.5 gives whole 1 and fraction 0.5, raised to 1.5, so alpha = -0.5 / 2.5 = -0.2.
    // 0.3 gives whole 0, fraction 0.3, alpha = 0.7 / 1.3, about 0.54.
    const int whole = (int) std::floor (fractionalDelay);
    float fraction = fractionalDelay - (float) whole;
    if (fraction < 0.618f && whole >= 1)
        fraction += 1.0f;
    kernelLanes.thiranAlpha = (1.0f - fraction) / (1.0f + fraction);
    // A zero delay leaves alpha at 1, but the allpass is then off and alpha goes unused.
    kernelLanes.thiranOn = fractionalDelay > 0.0f;

    for (int stage = 0; stage < 2; ++stage)
    {
        // The pointers stay valid for this object's life because the state arrays are std::array
        // members, never reallocated.
        kernelLanes.up[stage] = { up[(std::size_t) stage].alpha.data(), up[(std::size_t) stage].state.data(),
                                  up[(std::size_t) stage].sections, up[(std::size_t) stage].delayedShorter };
        kernelLanes.down[stage] = { down[(std::size_t) stage].alpha.data(), down[(std::size_t) stage].state.data(),
                                    down[(std::size_t) stage].sections, down[(std::size_t) stage].delayedShorter };
    }
    kernelLanes.held = held.data();
    kernelLanes.thiran = thiran.data();

    preparedChannels = numChannels;
    preparedBlockSize = maximumBlockSize;
    snapping = snapToZero;

    // spread holds four floats per host sample, the same length as each up buffer.
    const auto upLength = (std::size_t) factor * (std::size_t) maximumBlockSize;
    spread.assign (upLength, 0.0f);
    upBuffer0.assign (upLength, 0.0f);
    upBuffer1.assign (upLength, 0.0f);
    spareOutput.assign ((std::size_t) maximumBlockSize, 0.0f);
    upChannels = { upBuffer0.data(), upBuffer1.data() };

    // Each kernel picks its vector target on its first call: make those calls here, on one
    // sample of silence, rather than on the audio thread.
    float* scratch[maxChannels] { spareOutput.data(), spareOutput.data() };
    processUp (scratch, numChannels, 1);
    processDown (scratch, numChannels, 1);
    reset();
}

void VectorOversampler::reset() noexcept
{
    for (auto* lanes : { &up[0], &up[1], &down[0], &down[1] })
        lanes->state.fill (0.0f);
    held.fill (0.0f);
    thiran.fill (0.0f);
}

float* const* VectorOversampler::processUp (const float* const* input, int numChannels, int numSamples) noexcept
{
    // Negative counts become zero and long ones are cut, so no buffer is overrun.
    const auto count = (std::size_t) std::clamp (numSamples, 0, preparedBlockSize);
    numChannels = std::min (numChannels, preparedChannels);

    std::array<std::array<float, 4 * maxHalfBandSections>, 2> saved {};
    const bool keepChannelOne = numChannels < preparedChannels;
    if (keepChannelOne)
        for (std::size_t stage = 0; stage < 2; ++stage)
            saved[stage] = up[stage].state;

    if (numChannels > 0)
    {
        const float* in0 = input[0];
        // For mono input, channel 0 also feeds channel 1's lanes; when two channels were prepared,
        // those lanes are restored afterwards.
        const float* in1 = numChannels > 1 ? input[1] : input[0];
        for (std::size_t i = 0; i < count; ++i)
        {
            spread[4 * i] = spread[4 * i + 1] = in0[i];
            spread[4 * i + 2] = spread[4 * i + 3] = in1[i];
        }
        upsampleFourTimes (spread.data(), upBuffer0.data(), upBuffer1.data(), count, kernelLanes);
    }

    // The kernel advanced lanes 2 and 3 too; only those are put back, keeping channel 0's new
    // state.
    if (keepChannelOne)
        for (std::size_t stage = 0; stage < 2; ++stage)
            copyChannelOneLanes (saved[stage].data(), up[stage].state.data(), saved[stage].size());
    if (snapping)
        for (auto& lanes : up)
            snapToZero (lanes.state.data(), lanes.state.size());

    // Both buffers are returned whatever numChannels was; with one channel the second holds
    // nothing useful.
    return upChannels.data();
}

void VectorOversampler::processDown (float* const* output, int numChannels, int numSamples) noexcept
{
    const auto count = (std::size_t) std::clamp (numSamples, 0, preparedBlockSize);
    numChannels = std::min (numChannels, preparedChannels);

    std::array<std::array<float, 4 * maxHalfBandSections>, 2> saved {};
    // The held results and the Thiran allpass also carry channel 1 lanes, so they are saved
    // alongside the cascades.
    std::array<float, 8> savedHeld {}, savedThiran {};
    const bool keepChannelOne = numChannels < preparedChannels;
    if (keepChannelOne)
    {
        for (std::size_t stage = 0; stage < 2; ++stage)
            saved[stage] = down[stage].state;
        savedHeld = held;
        savedThiran = thiran;
    }

    if (numChannels > 0)
        downsampleFourTimes (upBuffer0.data(), upBuffer1.data(), output[0],
                             numChannels > 1 ? output[1] : spareOutput.data(), count, kernelLanes);

    if (keepChannelOne)
    {
        for (std::size_t stage = 0; stage < 2; ++stage)
            copyChannelOneLanes (saved[stage].data(), down[stage].state.data(), saved[stage].size());
        copyChannelOneLanes (savedHeld.data(), held.data(), held.size());
        copyChannelOneLanes (savedThiran.data(), thiran.data(), thiran.size());
    }
    // Only the down cascades are snapped; held and thiran values are left as they are.
    if (snapping)
        for (auto& lanes : down)
            snapToZero (lanes.state.data(), lanes.state.size());
}

} // namespace fuzz
