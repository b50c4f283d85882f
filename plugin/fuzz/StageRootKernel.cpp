// Compiled once per vector target; the best one the CPU supports runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fuzz/StageRootKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/contrib/math/math-inl.h>
#include <hwy/highway.h>

#include "StageRootKernel.h"

#include <algorithm>
#include <limits>

HWY_BEFORE_NAMESPACE();
namespace fuzz
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

static void StageAndRoot (const double* HWY_RESTRICT input, double* HWY_RESTRICT drive, double* HWY_RESTRICT root,
                   std::size_t count, const GainStage& stage, const ClipperRootTable* table)
{
    const hn::ScalableTag<double> d;
    const hn::RebindToSigned<decltype (d)> di;
    const std::size_t lanes = hn::Lanes (d);

    const auto zero = hn::Zero (d);
    const auto stageGain = hn::Set (d, stage.stageGain);
    const auto positiveLimit = hn::Set (d, stage.positiveLimit);
    const auto negativeLimit = hn::Set (d, stage.negativeLimit);
    const auto inversePositive = hn::Set (d, 1.0 / stage.positiveLimit);
    const auto inverseNegative = hn::Set (d, 1.0 / stage.negativeLimit);

    // Three passes over the run rather than one long loop: each has a short chain of
    // dependent steps, so the CPU overlaps many vectors of it.
    for (std::size_t i = 0; i < count; i += lanes)
    {
        const auto w = hn::Mul (hn::LoadU (d, input + i), stageGain);
        const auto positive = hn::Gt (w, zero);
        const auto limit = hn::IfThenElse (positive, positiveLimit, negativeLimit);
        const auto inverse = hn::IfThenElse (positive, inversePositive, inverseNegative);
        hn::StoreU (hn::Neg (hn::Mul (limit, hn::Tanh (d, hn::Mul (w, inverse)))), d, drive + i);
    }

    const auto unknown = hn::Set (d, std::numeric_limits<double>::quiet_NaN());
    if (table == nullptr)
    {
        for (std::size_t i = 0; i < count; i += lanes)
            hn::StoreU (unknown, d, root + i);
        return;
    }

    // The table's guess on |x| (NaN and out-of-range lanes look up 0 and are marked later).
    const auto maxDrive = hn::Set (d, ClipperRootTable::maxDrive);
    const auto intervalsPerVolt = hn::Set (d, ClipperRootTable::intervalsPerVolt);
    const auto lastInterval = hn::Set (d, ClipperRootTable::intervals - 1.0);
    const auto twoToThe52 = hn::Set (d, 4503599627370496.0);
    const double* roots = table->roots.data();
    for (std::size_t i = 0; i < count; i += lanes)
    {
        const auto x = hn::LoadU (d, drive + i);
        const auto ax = hn::IfThenElseZero (hn::Le (hn::Abs (x), maxDrive), hn::Abs (x));
        const auto scaled = hn::Mul (ax, intervalsPerVolt);
        const auto k = hn::Min (hn::Floor (scaled), lastInterval);
        const auto t = hn::Sub (scaled, k);
        const auto index = hn::Sub (hn::BitCast (di, hn::Add (k, twoToThe52)), hn::BitCast (di, twoToThe52));
        const auto below = hn::GatherIndex (d, roots, index);
        const auto above = hn::GatherIndex (d, roots + 1, index);
        hn::StoreU (hn::MulAdd (hn::Sub (above, below), t, below), d, root + i);
    }

    // One Halley step on g (v) = v + a sinh (v / Vn) - |x|, every term scaled by
    // e = exp (v / Vn) so that a single division remains.
    const double a = 2.0 * table->diodes.saturationCurrent * table->resistance;
    const double vn = table->diodes.thermalVoltage;
    const auto inverseVn = hn::Set (d, 1.0 / vn);
    const auto halfA = hn::Set (d, 0.5 * a);
    const auto halfAOverVn = hn::Set (d, 0.5 * a / vn);
    const auto halfAOverVnSquared = hn::Set (d, 0.5 * a / (vn * vn));
    const auto one = hn::Set (d, 1.0);
    const auto two = hn::Set (d, 2.0);
    for (std::size_t i = 0; i < count; i += lanes)
    {
        const auto x = hn::LoadU (d, drive + i);
        const auto inRange = hn::Le (hn::Abs (x), maxDrive);
        const auto ax = hn::IfThenElseZero (inRange, hn::Abs (x));
        auto v = hn::LoadU (d, root + i);
        const auto e = hn::Exp (d, hn::Mul (v, inverseVn));
        const auto eSquared = hn::Mul (e, e);
        const auto eSquaredMinusOne = hn::Sub (eSquared, one);
        const auto g = hn::MulAdd (hn::Sub (v, ax), e, hn::Mul (halfA, eSquaredMinusOne));
        const auto slope = hn::MulAdd (halfAOverVn, hn::Add (eSquared, one), e);
        const auto curvature = hn::Mul (halfAOverVnSquared, eSquaredMinusOne);
        const auto numerator = hn::Mul (two, hn::Mul (g, slope));
        const auto denominator = hn::NegMulAdd (g, curvature, hn::Mul (two, hn::Mul (slope, slope)));
        v = hn::Sub (v, hn::Div (numerator, denominator));
        hn::StoreU (hn::IfThenElse (inRange, hn::CopySign (v, x), unknown), d, root + i);
    }
}

static void SolveFrom (const double* HWY_RESTRICT drive, const double* HWY_RESTRICT start, const double* HWY_RESTRICT root,
                       double* HWY_RESTRICT answer, std::size_t count, const DiodeClipper& clipper)
{
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes (d);

    // The clipper's step num / den, with both scaled by e = exp (v / Vn) so that one
    // division remains: num e = (x - v) e / R - Is (e^2 - 1), den e = -e / R - Is (e^2 + 1) / Vn.
    const auto inverseVn = hn::Set (d, 1.0 / clipper.thermalVoltage);
    const auto inverseR = hn::Set (d, 1.0 / clipper.seriesResistance);
    const auto minusIs = hn::Set (d, -clipper.saturationCurrent);
    const auto minusIsOverVn = hn::Set (d, -clipper.saturationCurrent / clipper.thermalVoltage);
    const auto one = hn::Set (d, 1.0);
    const auto lowestExponent = hn::Set (d, -60.0);
    const auto highestExponent = hn::Set (d, 60.0);
    const auto stepLimit = hn::Set (d, 0.5);
    const auto minusStepLimit = hn::Set (d, -0.5);
    const auto converged = hn::Set (d, 1e-9);

    // Step by step over a block of samples, rather than sample by sample through all steps:
    // the steps of one sample depend on each other, the samples do not, so the CPU overlaps
    // many of them. A sample stops after its first step below the tolerance, as the clipper's
    // loop does; its last step, kept in lastStep, says whether it has.
    constexpr std::size_t blockLength = 256;
    alignas (64) double lastStep[blockLength];
    for (std::size_t first = 0; first < count; first += blockLength)
    {
        const std::size_t length = std::min (blockLength, count - first);
        double* v = answer + first;
        const double* x = drive + first;
        for (std::size_t i = 0; i < length; i += lanes)
        {
            hn::StoreU (hn::LoadU (d, start + first + i), d, v + i);
            hn::StoreU (one, d, lastStep + i);
        }

        for (int iteration = 0; iteration < DiodeClipper::maxIterations; ++iteration)
        {
            bool stepped = false;
            for (std::size_t i = 0; i < length; i += lanes)
            {
                const auto previousStep = hn::LoadU (d, lastStep + i);
                const auto active = hn::Not (hn::Lt (hn::Abs (previousStep), converged));
                if (hn::AllFalse (d, active))
                    continue;
                stepped = true;

                const auto voltage = hn::LoadU (d, v + i);
                const auto t = hn::Min (hn::Max (hn::Mul (voltage, inverseVn), lowestExponent), highestExponent);
                const auto e = hn::Exp (d, t);
                const auto eSquared = hn::Mul (e, e);
                const auto numerator = hn::MulAdd (hn::Mul (hn::Sub (hn::LoadU (d, x + i), voltage), inverseR), e,
                                                   hn::Mul (minusIs, hn::Sub (eSquared, one)));
                const auto denominator = hn::MulSub (minusIsOverVn, hn::Add (eSquared, one), hn::Mul (e, inverseR));
                const auto step = hn::Min (hn::Max (hn::Div (numerator, denominator), minusStepLimit), stepLimit);
                hn::StoreU (hn::Sub (voltage, hn::IfThenElseZero (active, step)), d, v + i);
                hn::StoreU (hn::IfThenElse (active, step, previousStep), d, lastStep + i);
            }
            if (! stepped)
                break;
        }

        // A converged sample answers with the tabulated root (to rounding the same value), so
        // the serial walk recognises it as settled.
        for (std::size_t i = 0; i < length; i += lanes)
        {
            const auto unfinished = hn::Not (hn::Lt (hn::Abs (hn::LoadU (d, lastStep + i)), converged));
            const auto r = hn::LoadU (d, root + first + i);
            const auto settled = hn::AndNot (unfinished, hn::Eq (r, r));
            hn::StoreU (hn::IfThenElse (settled, r, hn::LoadU (d, v + i)), d, v + i);
        }
    }
}

static std::size_t CountJumps (const double* HWY_RESTRICT root, double before, std::size_t count, double reach)
{
    if (count == 0)
        return 0;
    const hn::ScalableTag<double> d;
    const std::size_t lanes = hn::Lanes (d);
    const auto limit = hn::Set (d, reach);

    std::size_t jumps = ! (std::abs (root[0] - before) < reach) ? 1u : 0u;
    std::size_t i = 1;
    for (; i + lanes <= count; i += lanes)
    {
        const auto within = hn::Lt (hn::Abs (hn::Sub (hn::LoadU (d, root + i), hn::LoadU (d, root + i - 1))), limit);
        jumps += lanes - hn::CountTrue (d, within);
    }
    for (; i < count; ++i)
        jumps += ! (std::abs (root[i] - root[i - 1]) < reach) ? 1u : 0u;
    return jumps;
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace fuzz
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace fuzz
{
HWY_EXPORT (StageAndRoot);
HWY_EXPORT (SolveFrom);
HWY_EXPORT (CountJumps);

void stageAndRoot (const double* input, double* drive, double* root, std::size_t count, const GainStage& stage,
                   const ClipperRootTable* table) noexcept
{
    HWY_DYNAMIC_DISPATCH (StageAndRoot) (input, drive, root, count, stage, table);
}

void solveFrom (const double* drive, const double* start, const double* root, double* answer, std::size_t count,
                const DiodeClipper& clipper) noexcept
{
    HWY_DYNAMIC_DISPATCH (SolveFrom) (drive, start, root, answer, count, clipper);
}

std::size_t countJumps (const double* root, double before, std::size_t count, double reach) noexcept
{
    return HWY_DYNAMIC_DISPATCH (CountJumps) (root, before, count, reach);
}
} // namespace fuzz
#endif
