#pragma once

#include <algorithm>
#include <cmath>

namespace fuzz
{

/** Saturation current and n·VT of one kind of diode. */
struct DiodeSet
{
    double saturationCurrent;
    double thermalVoltage;
};

inline constexpr DiodeSet germaniumDiodes { 1e-6, 0.033605 };
inline constexpr DiodeSet siliconDiodes { 2.52e-9, 0.0452375 };

/** A series resistor driving two identical diodes in anti-parallel to ground.

    process() returns the voltage across the diodes for a drive voltage x, solving
    (x - v) / R = 2 Is sinh (v / Vn) by at most eight Newton steps that start from the
    previous answer. A drive that moves faster than the cap allows is caught up over the
    next calls through that warm start.
*/
struct DiodeClipper
{
    double seriesResistance = 10000.0;
    double saturationCurrent = germaniumDiodes.saturationCurrent;
    double thermalVoltage = germaniumDiodes.thermalVoltage;
    double diodeVoltage = 0.0;

    void setDiodes (DiodeSet set) noexcept
    {
        saturationCurrent = set.saturationCurrent;
        thermalVoltage = set.thermalVoltage;
    }

    double process (double x) noexcept
    {
        const double resistance = seriesResistance;
        const double vn = thermalVoltage;
        const double twoIs = saturationCurrent + saturationCurrent;
        const double minusInverseR = -1.0 / resistance;
        double v = diodeVoltage;

        for (int iteration = 0; iteration < maxIterations; ++iteration)
        {
            // The exponent is clamped to +-60 so sinh and cosh stay finite far off the knee.
            const double t = v / vn;
            const double e = t < -60.0 ? expOfMinus60 : std::exp (std::min (t, 60.0));
            const double inverseE = 1.0 / e;
            const double sinhT = (e - inverseE) * 0.5;
            const double coshT = (inverseE + e) * 0.5;

            const double numerator = sinhT * -twoIs + (x - v) / resistance;
            const double denominator = minusInverseR - (coshT * twoIs) / vn;
            double step = numerator / denominator;

            // A limited step never counts as converged.
            if (step > 0.5)
                step = 0.5;
            if (step < -0.5)
                step = -0.5;

            v -= step;

            if (std::abs (step) < 1e-9)
                break;
        }

        diodeVoltage = v;
        return v;
    }

    static constexpr int maxIterations = 8;
    static constexpr double expOfMinus60 = 8.75651076269652e-27;
};

} // namespace fuzz
