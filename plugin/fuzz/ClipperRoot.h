#pragma once

#include "DiodeClipper.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fuzz
{

/** Where a DiodeClipper's warm-started solve ends up when it converges: the root of
    x = v + 2 Is R sinh (v / Vn), a function of the drive x alone.

    The root is odd in x and, for x >= 0, lies below both the linear solution and
    Vn asinh (x / (2 Is R)). Newton from the smaller of the two therefore descends onto
    the root without overshooting (the function is convex there).
*/
inline double clipperRoot (double drive, DiodeSet set, double resistance) noexcept
{
    const double x = std::abs (drive);
    const double a = 2.0 * set.saturationCurrent * resistance;
    const double vn = set.thermalVoltage;

    double v = std::min (x / (1.0 + a / vn), vn * std::asinh (x / a));
    for (int iteration = 0; iteration < 60; ++iteration)
    {
        const double e = std::exp (v / vn);
        const double g = v + a * 0.5 * (e - 1.0 / e) - x;
        const double slope = 1.0 + a / vn * 0.5 * (e + 1.0 / e);
        const double step = g / slope;
        v -= step;
        if (! (std::abs (step) > 1e-17))
            break;
    }
    return std::copysign (v, drive);
}

/** The converged voltage's distance below which the clipper's eight limited Newton steps,
    started there, always land on the root (to rounding). Measured over the whole drive
    range for both diode sets, the solve first needs more than seven steps 0.0459 V (germanium)
    and 0.0616 V (silicon) off the root; this keeps more than half of that as margin. A clipper
    whose previous answer lies this close to the new root answers with the root. */
inline constexpr double convergedReach = 0.02;

/** The root at evenly spaced drives, for one diode set and resistance, from 0 to maxDrive
    (the root is odd in the drive). Read linearly between neighbours it is good to about
    2e-6 V, close enough that one Halley step brings it to rounding. */
struct ClipperRootTable
{
    static constexpr double intervalsPerVolt = 512.0;
    static constexpr double maxDrive = 9.0; // the gain stages never swing beyond 8.9 V
    static constexpr int intervals = (int) (maxDrive * intervalsPerVolt);

    DiodeSet diodes {};
    double resistance = 0.0;
    std::vector<double> roots; // intervals + 1 of them, the last at maxDrive

    static ClipperRootTable make (DiodeSet set, double seriesResistance)
    {
        ClipperRootTable table;
        table.diodes = set;
        table.resistance = seriesResistance;
        table.roots.resize ((size_t) intervals + 1);
        for (int k = 0; k <= intervals; ++k)
            table.roots[(size_t) k] = clipperRoot (k / intervalsPerVolt, set, seriesResistance);
        return table;
    }

    /** True when the clipper solves the very equation this table holds. */
    bool fits (const DiodeClipper& clipper) const noexcept
    {
        return sameValue (clipper.seriesResistance, resistance)
               && sameValue (clipper.saturationCurrent, diodes.saturationCurrent)
               && sameValue (clipper.thermalVoltage, diodes.thermalVoltage);
    }

private:
    static bool sameValue (double a, double b) noexcept { return ! (a < b) && ! (b < a); }
};

} // namespace fuzz
