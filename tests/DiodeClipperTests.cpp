// The diode pair on its own: small drive, non-convergence and catch-up, big swings.
#include "fuzz/DiodeClipper.h"

#include <gtest/gtest.h>

#include <type_traits>

using fuzz::DiodeClipper;

namespace
{
// Returns a clipper by value, which the value-type test below allows. Only the diode parameters
// are set, so diodeVoltage keeps its constructed 0.0 and every test starts from rest.
DiodeClipper clipperFor (fuzz::DiodeSet set)
{
    DiodeClipper clipper;
    clipper.setDiodes (set);
    return clipper;
}
} // namespace

TEST (DiodeClipper, IsAPlainValueTypeStartingAsGermaniumAtRest)
{
    static_assert (std::is_trivially_copyable_v<DiodeClipper>);
    static_assert (std::is_standard_layout_v<DiodeClipper>);
    // Four doubles and nothing more: series resistance, saturation current, thermal voltage and
    // the remembered diode voltage. Any added field or padding fails the build here.
    static_assert (sizeof (DiodeClipper) == 4 * sizeof (double));

    // The defaults are compared exactly, so retuning them means updating these four numbers.
    const DiodeClipper clipper;
    EXPECT_EQ (clipper.seriesResistance, 10000.0);
    EXPECT_EQ (clipper.saturationCurrent, 1e-6);
    EXPECT_EQ (clipper.thermalVoltage, 0.033605);
    EXPECT_EQ (clipper.diodeVoltage, 0.0);
}

TEST (DiodeClipper, ZeroDriveFromRestIsExactlyZero)
{
    for (auto set : { fuzz::germaniumDiodes, fuzz::siliconDiodes })
    {
        auto clipper = clipperFor (set);
        // At v = 0 the residual (0 − 0)/R − 2·Is·sinh(0) is exactly zero, so no iteration error
        // can creep in.
        EXPECT_EQ (clipper.process (0.0), 0.0);
        EXPECT_EQ (clipper.diodeVoltage, 0.0);
    }
}

TEST (DiodeClipper, SmallDrivePassesAlmostLinearly)
{
    auto silicon = clipperFor (fuzz::siliconDiodes);
    auto germanium = clipperFor (fuzz::germaniumDiodes);
    // Linearising the residual at zero gives v ≈ x / (1 + 2·R·Is/Vt). For silicon (2.52e-9,
    // 0.0452375) that is 0.01/1.0011 ≈ 0.009989. For the starting values 1e-6 and 0.033605 it is
    // 0.01/1.595 ≈ 0.00627, and the curve lowers that slightly to 0.0062555.
    EXPECT_NEAR (silicon.process (0.01), 0.0099888, 5e-7);
    EXPECT_NEAR (germanium.process (0.01), 0.0062555, 5e-7);
}

TEST (DiodeClipper, UnitStepConvergesForSiliconAndCatchesUpForGermanium)
{
    // Both signs give mirrored results because sinh is odd.
    for (const double sign : { 1.0, -1.0 })
    {
        auto silicon = clipperFor (fuzz::siliconDiodes);
        // Check: (1 − 0.45181)/1e4 ≈ 5.48e-5 A, and 2·2.52e-9·sinh(9.987) ≈ 5.49e-5 A, so silicon
        // reaches the root in one call.
        EXPECT_NEAR (silicon.process (sign), sign * 0.45181, 1e-5);

        // Eight steps are not enough from rest; the warm start finishes the job next call.
        auto germanium = clipperFor (fuzz::germaniumDiodes);
        EXPECT_NEAR (germanium.process (sign), sign * 0.26529, 1e-5);
        // The returned value is stored, so the next call starts its iteration from 0.26529 rather
        // than from 0.
        EXPECT_NEAR (germanium.diodeVoltage, sign * 0.26529, 1e-5);
        // 0.14933 is the root: (1 − 0.14933)/1e4 ≈ 8.5e-5 A, and 2e-6·sinh(4.444) ≈ 8.5e-5 A. The
        // first call therefore overshot it, and these pinned numbers catch any change to the step
        // count or step limiting.
        EXPECT_NEAR (germanium.process (sign), sign * 0.14933, 1e-5);
    }
}

TEST (DiodeClipper, ResidualIsZeroOnceConverged)
{
    for (auto set : { fuzz::germaniumDiodes, fuzz::siliconDiodes })
    {
        auto clipper = clipperFor (set);
        for (int i = 0; i < 4; ++i)
            clipper.process (1.0);
        const double v = clipper.diodeVoltage;
        // This is the current through the series resistor minus the current of the antiparallel
        // pair. It is taken from the set's own parameters, so it also checks that setDiodes copied
        // them.
        const double residual = (1.0 - v) / clipper.seriesResistance
                              - 2.0 * set.saturationCurrent * std::sinh (v / set.thermalVoltage);
        EXPECT_NEAR (residual, 0.0, 1e-12);
    }
}

TEST (DiodeClipper, LargeSwingsAreFollowedOverSeveralCalls)
{
    struct Case
    {
        fuzz::DiodeSet set;
        double expected[4];
    };
    // Germanium overshoots to −0.4513 and is still moving at the fourth call. Silicon swings to
    // −0.5821 and then sits at −0.5703.
    const Case cases[] {
        { fuzz::germaniumDiodes, { 0.2703, -0.4513, -0.2262, -0.2241 } },
        { fuzz::siliconDiodes, { 0.5703, -0.5821, -0.5703, -0.5703 } },
    };
    // The repeated −8.1 shows the warm start walking toward the new root, one call at a time.
    const double drive[] { 8.1, -8.1, -8.1, -8.1 };

    for (const auto& c : cases)
    {
        auto clipper = clipperFor (c.set);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR (clipper.process (drive[i]), c.expected[i], 1e-4) << "call " << i;
    }
}

TEST (DiodeClipper, DriveFarBeyondTheKneeStaysBounded)
{
    struct Case
    {
        fuzz::DiodeSet set;
        double bound;
    };
    for (const auto& c : { Case { fuzz::germaniumDiodes, 0.3 }, Case { fuzz::siliconDiodes, 0.66 } })
    {
        for (const double x : { 8.1, 50.0, -50.0 })
        {
            // A fresh clipper for each drive keeps one drive's remembered voltage out of the next.
            auto clipper = clipperFor (c.set);
            double v = 0.0;
            for (int i = 0; i < 40; ++i)
                v = clipper.process (x);
            EXPECT_LT (std::abs (v), c.bound) << x;
            // After 40 calls the output must carry the drive's sign, so no overshoot may be left
            // flipping it.
            EXPECT_GT (v * x, 0.0) << x;
        }
    }
}

TEST (DiodeClipper, ChangingTheDiodeSetKeepsTheRememberedVoltage)
{
    auto clipper = clipperFor (fuzz::germaniumDiodes);
    clipper.process (1.0);
    const double remembered = clipper.diodeVoltage;
    // Only the two diode parameters are replaced. The series resistance and the remembered voltage
    // stay, so the next solve starts from the old voltage.
    clipper.setDiodes (fuzz::siliconDiodes);
    EXPECT_EQ (clipper.diodeVoltage, remembered);
    EXPECT_EQ (clipper.saturationCurrent, 2.52e-9);
    EXPECT_EQ (clipper.thermalVoltage, 0.0452375);
    EXPECT_EQ (clipper.seriesResistance, 10000.0);
}
