// Compiled once per vector target; the best one the CPU supports runs.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fuzz/CircuitPassKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "CircuitPassKernel.h"

HWY_BEFORE_NAMESPACE();
namespace fuzz
{
namespace HWY_NAMESPACE
{
namespace hn = hwy::HWY_NAMESPACE;

// At most passGranule lanes, so every buffer length above is a whole number of vectors.
using Tag = hn::CappedTag<double, passGranule>;

/** Turns the driving terms b[n] in y into y[n] = a y[n-1] + b[n], from y[-1] = last, and
    leaves last = y[count - 1]. y is a buffer with history (overwritten with zeros).

    With L lanes, z[n] = b[n] + a b[n-1] + ... + a^(L-1) b[n-L+1] is built in log2 L
    doubling steps; then y[n] = a^L y[n-L] + z[n] takes one multiply-add per L samples on
    the serial path instead of one per sample. */
static HWY_INLINE void OnePole (double* HWY_RESTRICT y, std::size_t count, double a, double& last)
{
    const Tag d;
    const std::size_t lanes = hn::Lanes (d);
    const std::size_t end = (count + lanes - 1) / lanes * lanes;

    alignas (64) double power[passGranule + 1];
    power[0] = 1.0;
    for (std::size_t k = 1; k <= lanes; ++k)
        power[k] = power[k - 1] * a;

    for (std::size_t k = 1; k <= passHistory; ++k)
        y[-(std::ptrdiff_t) k] = 0.0;

    // In place from the end, so each step reads the previous step's values below it.
    for (std::size_t shift = 1; shift < lanes; shift += shift)
    {
        const auto factor = hn::Set (d, power[shift]);
        for (std::size_t i = end; i > 0;)
        {
            i -= lanes;
            hn::StoreU (hn::MulAdd (factor, hn::LoadU (d, y + i - shift), hn::LoadU (d, y + i)), d, y + i);
        }
    }

    const auto step = hn::Set (d, power[lanes]);
    auto previous = hn::Mul (hn::LoadU (d, power + 1), hn::Set (d, last));
    auto current = hn::Add (previous, hn::LoadU (d, y));
    hn::StoreU (current, d, y);
    for (std::size_t i = lanes; i < end; i += lanes)
    {
        current = hn::MulAdd (step, current, hn::LoadU (d, y + i));
        hn::StoreU (current, d, y + i);
    }
    last = y[count - 1];
}

/** out[n] = coefficient (in[n] - in[n-1]), from in[-1] = the filter's last input, then the
    high-pass recursion on it. */
static HWY_INLINE void HighPass (double* HWY_RESTRICT in, double* HWY_RESTRICT out, std::size_t count,
                                 OnePoleHighPass& filter)
{
    const Tag d;
    const std::size_t lanes = hn::Lanes (d);
    const auto coefficient = hn::Set (d, filter.coefficient);
    in[-1] = filter.lastInput;
    for (std::size_t i = 0; i < count; i += lanes)
        hn::StoreU (hn::Mul (coefficient, hn::Sub (hn::LoadU (d, in + i), hn::LoadU (d, in + i - 1))), d, out + i);
    filter.lastInput = in[count - 1];
    OnePole (out, count, filter.coefficient, filter.lastOutput);
}

static void InputCoupling (const float* HWY_RESTRICT x, const float* HWY_RESTRICT gain, double* HWY_RESTRICT u,
                           double* HWY_RESTRICT out, std::size_t count, OnePoleHighPass& filter)
{
    const Tag d;
    const hn::Rebind<float, Tag> df;
    const std::size_t lanes = hn::Lanes (d);
    const auto scale = hn::Set (d, 0.3);
    for (std::size_t i = 0; i < count; i += lanes)
    {
        const auto input = hn::PromoteTo (d, hn::LoadU (df, x + i));
        hn::StoreU (hn::Mul (hn::Mul (input, scale), hn::PromoteTo (d, hn::LoadU (df, gain + i))), d, u + i);
    }
    HighPass (u, out, count, filter);
}

static void CouplingPass (double* HWY_RESTRICT in, double* HWY_RESTRICT out, std::size_t count, OnePoleHighPass& filter)
{
    HighPass (in, out, count, filter);
}

static void ToneAndLevel (double* HWY_RESTRICT v, double* HWY_RESTRICT y3, double* HWY_RESTRICT high,
                          double* HWY_RESTRICT low, float* HWY_RESTRICT samples, std::size_t count,
                          ChannelCircuit& circuit, const OutputControls& controls)
{
    const Tag d;
    const hn::Rebind<float, Tag> df;
    const std::size_t lanes = hn::Lanes (d);

    HighPass (v, y3, count, circuit.highPass3);
    HighPass (y3, high, count, circuit.trebleHighPass);

    // low[n] = (y3[n] - low[n-1]) b + low[n-1] = (1 - b) low[n-1] + b y3[n]
    const double b = circuit.bassLowPass.coefficient;
    const auto bassCoefficient = hn::Set (d, b);
    for (std::size_t i = 0; i < count; i += lanes)
        hn::StoreU (hn::Mul (hn::LoadU (d, y3 + i), bassCoefficient), d, low + i);
    OnePole (low, count, 1.0 - b, circuit.bassLowPass.lastOutput);

    const auto half = hn::Set (d, 0.5), bassGain = hn::Set (d, 1.6), trebleGain = hn::Set (d, 1.2);
    const auto outputGain = hn::Set (d, 1.2), one = hn::Set (d, 1.0);
    for (std::size_t i = 0; i < count; i += lanes)
    {
        const auto y = hn::LoadU (d, y3 + i), l = hn::LoadU (d, low + i), h = hn::LoadU (d, high + i);
        const auto mid = hn::Sub (hn::Sub (y, l), h);
        const auto bass = hn::PromoteTo (d, hn::LoadU (df, controls.bass + i));
        const auto treble = hn::PromoteTo (d, hn::LoadU (df, controls.treble + i));
        const auto level = hn::PromoteTo (d, hn::LoadU (df, controls.level + i));
        const auto on = hn::PromoteTo (d, hn::LoadU (df, controls.footswitch + i));
        const auto tone = hn::Add (hn::Mul (mid, half),
                                   hn::Add (hn::Mul (hn::Mul (l, bass), bassGain), hn::Mul (hn::Mul (h, treble), trebleGain)));
        const auto wet = hn::Mul (hn::Mul (tone, level), outputGain);
        const auto dry = hn::PromoteTo (d, hn::LoadU (df, samples + i));
        const auto mixed = hn::Add (hn::Mul (wet, on), hn::Mul (dry, hn::Sub (one, on)));
        hn::StoreU (hn::DemoteTo (df, mixed), df, samples + i);
    }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace fuzz
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace fuzz
{
HWY_EXPORT (InputCoupling);
HWY_EXPORT (CouplingPass);
HWY_EXPORT (ToneAndLevel);

void inputCoupling (const float* x, const float* gain, double* u, double* out, std::size_t count,
                    OnePoleHighPass& filter) noexcept
{
    HWY_DYNAMIC_DISPATCH (InputCoupling) (x, gain, u, out, count, filter);
}

void couplingPass (double* in, double* out, std::size_t count, OnePoleHighPass& filter) noexcept
{
    HWY_DYNAMIC_DISPATCH (CouplingPass) (in, out, count, filter);
}

void toneAndLevel (double* v, double* y3, double* high, double* low, float* samples, std::size_t count,
                   ChannelCircuit& circuit, const OutputControls& controls) noexcept
{
    HWY_DYNAMIC_DISPATCH (ToneAndLevel) (v, y3, high, low, samples, count, circuit, controls);
}
} // namespace fuzz
#endif
