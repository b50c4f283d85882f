#pragma once

#include "fuzz/VectorOversampler.h"

#include <array>

/** The pedal's oversampling filters as plain floats, for tests that run without JUCE: two
    2x half-band stages (transition width and stop band, up then down) as JUCE designs them,
    and the fractional delay JUCE adds to reach whole samples. OversamplerTests checks the
    table against JUCE's design. */
namespace PedalHalfBandDesign
{
inline constexpr float filterShapes[2][4] { { 0.05f, -90.0f, 0.06f, -75.0f }, { 0.1f, -80.0f, 0.12f, -65.0f } };

inline const std::array<fuzz::HalfBandDesign, 2>& stages()
{
    static const std::array<fuzz::HalfBandDesign, 2> table {
        fuzz::HalfBandDesign { { 0x1.769aep-5f, 0x1.547b2cp-2f, 0x1.538f38p-1f, 0x1.de225ap-1f },
                               { 0x1.583e48p-3f, 0x1.024bf4p-1f, 0x1.9b892ap-1f },
                               { 0x1.bc2664p-5f, 0x1.88480cp-2f, 0x1.7f585ap-1f },
                               { 0x1.930adp-3f, 0x1.257222p-1f, 0x1.d41e4ep-1f } },
        fuzz::HalfBandDesign { { 0x1.bc423p-5f, 0x1.985e3cp-2f, 0x1.b9d05ep-1f },
                               { 0x1.98fc18p-3f, 0x1.3e0068p-1f },
                               { 0x1.21db7ap-4f, 0x1.06bde6p-1f },
                               { 0x1.080aa4p-2f, 0x1.a2776cp-1f } },
    };
    return table;
}

inline constexpr float fractionalDelay = 0x1.913c6p+0f;
} // namespace PedalHalfBandDesign
