#pragma once

#include <cstddef>

namespace fuzz
{

/** One direction of a 2x half-band stage in vector lanes: a cascade of allpass sections
    y = a x + s, s = x - a y on four lanes [channel 0 direct path, channel 0 delayed path,
    channel 1 direct path, channel 1 delayed path]. The delayed path may have one section fewer
    than the direct one; its lanes then skip the last section. */
struct HalfBandLanes
{
    const float* alpha = nullptr; // sections x 4 lanes
    float* state = nullptr;       // sections x 4 lanes
    int sections = 0;
    bool delayedShorter = false;
};

/** Two half-band stages (the first at the host rate) up and down, then on the way down an
    optional first-order Thiran allpass that makes the whole delay a whole number of samples. */
struct FourTimesLanes
{
    HalfBandLanes up[2], down[2];
    float* held = nullptr;   // 2 x 4 lanes: each stage's last down-sampling result, whose delayed lanes meet the next direct sample
    float* thiran = nullptr; // 2 x 4 lanes: the Thiran allpass's last input and last output
    float thiranAlpha = 0.0f;
    bool thiranOn = false;
};

inline constexpr int maxHalfBandSections = 8;

/** Up-samples numSamples frames of spread input (4 floats a frame: channel 0 twice, channel 1
    twice) into 4 numSamples samples of each channel. Sections at most maxHalfBandSections. */
void upsampleFourTimes (const float* spread, float* out0, float* out1, std::size_t numSamples,
                        const FourTimesLanes& lanes) noexcept;

/** Down-samples 4 numSamples samples of each channel into numSamples of each. */
void downsampleFourTimes (const float* in0, const float* in1, float* out0, float* out1, std::size_t numSamples,
                          const FourTimesLanes& lanes) noexcept;

} // namespace fuzz
