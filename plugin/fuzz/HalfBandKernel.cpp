// Compiled once per vector target; the best one the CPU supports runs. Every lane does the
// same float operations in the same order as one scalar allpass cascade, never fused into
// multiply-adds (the build says so too; this holds wherever the file is built without it), so
// the lanes round as the scalar filters do.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC optimize("fp-contract=off")
#endif
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "fuzz/HalfBandKernel.cpp"
#include <hwy/foreach_target.h> // IWYU pragma: keep

#include <hwy/highway.h>

#include "HalfBandKernel.h"

#if HWY_TARGET == HWY_SVE || HWY_TARGET == HWY_SVE2 || HWY_TARGET == HWY_SVE_256 || HWY_TARGET == HWY_SVE2_128
#define TORVAFUZZ_HALF_BAND_ON_NEON 1
// Scalable vectors may not sit in arrays, members or lambda captures; four lanes are NEON's
// anyway, which every CPU with SVE has: the SVE targets run the NEON kernel.
namespace fuzz::N_NEON
{
static void UpsampleFourTimes (const float*, float*, float*, std::size_t, const FourTimesLanes&);
static void DownsampleFourTimes (const float*, const float*, float*, float*, std::size_t, const FourTimesLanes&);
} // namespace fuzz::N_NEON
#else
#define TORVAFUZZ_HALF_BAND_ON_NEON 0
#endif

HWY_BEFORE_NAMESPACE();
namespace fuzz
{
namespace HWY_NAMESPACE
{
#if TORVAFUZZ_HALF_BAND_ON_NEON
static void UpsampleFourTimes (const float* spread, float* out0, float* out1, std::size_t numSamples,
                               const FourTimesLanes& lanes)
{
    N_NEON::UpsampleFourTimes (spread, out0, out1, numSamples, lanes);
}

static void DownsampleFourTimes (const float* in0, const float* in1, float* out0, float* out1, std::size_t numSamples,
                                 const FourTimesLanes& lanes)
{
    N_NEON::DownsampleFourTimes (in0, in1, out0, out1, numSamples, lanes);
}
#else
#if HWY_TARGET == HWY_SCALAR
// Highway's one-lane fallback target: the four lanes one after another, the same operations.
namespace hn
{
struct D
{
};
struct V
{
    float lane[4];
};
struct M
{
    bool lane[4];
};
template <class Op>
V eachLane (Op op)
{
    V r;
    for (int i = 0; i < 4; ++i)
        r.lane[i] = op (i);
    return r;
}
inline V Load (D, const float* p) { return eachLane ([p] (int i) { return p[i]; }); }
inline V LoadU (D d, const float* p) { return Load (d, p); }
inline void Store (V v, D, float* p) { for (int i = 0; i < 4; ++i) p[i] = v.lane[i]; }
inline void StoreU (V v, D d, float* p) { Store (v, d, p); }
inline V Zero (D) { return eachLane ([] (int) { return 0.0f; }); }
inline V Set (D, float x) { return eachLane ([x] (int) { return x; }); }
inline V Add (V a, V b) { return eachLane ([&] (int i) { return a.lane[i] + b.lane[i]; }); }
inline V Sub (V a, V b) { return eachLane ([&] (int i) { return a.lane[i] - b.lane[i]; }); }
inline V Mul (V a, V b) { return eachLane ([&] (int i) { return a.lane[i] * b.lane[i]; }); }
inline V IfThenElse (M m, V yes, V no) { return eachLane ([&] (int i) { return m.lane[i] ? yes.lane[i] : no.lane[i]; }); }
inline V DupEven (V v) { return eachLane ([&] (int i) { return v.lane[i & ~1]; }); }
inline V DupOdd (V v) { return eachLane ([&] (int i) { return v.lane[i | 1]; }); }
inline V OddEven (V odd, V even) { return eachLane ([&] (int i) { return (i & 1) ? odd.lane[i] : even.lane[i]; }); }
inline V ConcatLowerLower (D, V hi, V lo) { return eachLane ([&] (int i) { return i < 2 ? lo.lane[i] : hi.lane[i - 2]; }); }
inline V ConcatUpperUpper (D, V hi, V lo) { return eachLane ([&] (int i) { return i < 2 ? lo.lane[i + 2] : hi.lane[i]; }); }
inline float GetLane (V v) { return v.lane[0]; }
inline float ExtractLane (V v, int i) { return v.lane[i]; }
} // namespace hn
using D = hn::D;
using V = hn::V;
using M = hn::M;
#else
namespace hn = hwy::HWY_NAMESPACE;
using D = hn::FixedTag<float, 4>;
using V = hn::Vec<D>;
using M = hn::Mask<D>;
#endif

/** A half-band stage's allpass cascade held in registers for a block. With Sections given
    (above 0) the section loop unrolls completely and the states stay in registers; with 0 it
    runs the count the lanes hold, up to maxHalfBandSections. */
template <int Sections>
struct Cascade
{
    static constexpr int bound = Sections > 0 ? Sections : maxHalfBandSections;

    Cascade (const HalfBandLanes& lanes, M directLanes, M allLanes)
        : source (lanes), sections (Sections > 0 ? Sections : lanes.sections),
          lastLanes (lanes.delayedShorter ? directLanes : allLanes)
    {
        const D d;
        for (int n = 0; n < bound; ++n)
        {
            alpha[n] = n < sections ? hn::Load (d, lanes.alpha + 4 * (std::size_t) n) : hn::Zero (d);
            state[n] = n < sections ? hn::Load (d, lanes.state + 4 * (std::size_t) n) : hn::Zero (d);
        }
    }

    ~Cascade()
    {
        const D d;
        for (int n = 0; n < bound; ++n)
            if (n < sections)
                hn::Store (state[n], d, source.state + 4 * (std::size_t) n);
    }

    HWY_INLINE V run (V x)
    {
        for (int n = 0; n < bound; ++n)
        {
            if (Sections == 0 && n == sections)
                break;
            const V y = hn::Add (hn::Mul (alpha[n], x), state[n]);
            state[n] = hn::Sub (x, hn::Mul (alpha[n], y));
            // A delayed path one section shorter passes its input through the last section.
            x = n + 1 == sections ? hn::IfThenElse (lastLanes, y, x) : y;
        }
        return x;
    }

    const HalfBandLanes& source;
    const int sections;
    const M lastLanes;
    V alpha[static_cast<std::size_t> (bound)];
    V state[static_cast<std::size_t> (bound)];
};

static HWY_INLINE M directPathLanes()
{
#if HWY_TARGET == HWY_SCALAR
    return { { true, false, true, false } };
#else
    const D d;
    alignas (16) static constexpr float pattern[4] { 1.0f, 0.0f, 1.0f, 0.0f };
    return hn::Gt (hn::Load (d, pattern), hn::Zero (d));
#endif
}

static HWY_INLINE M allLanes()
{
#if HWY_TARGET == HWY_SCALAR
    return { { true, true, true, true } };
#else
    return hn::FirstN (D(), 4);
#endif
}

template <int FirstSections, int SecondSections>
static void upsample (const float* HWY_RESTRICT spread, float* HWY_RESTRICT out0, float* HWY_RESTRICT out1,
               std::size_t numSamples, const FourTimesLanes& lanes)
{
    const D d;
    Cascade<FirstSections> first (lanes.up[0], directPathLanes(), allLanes());
    Cascade<SecondSections> second (lanes.up[1], directPathLanes(), allLanes());

    if (numSamples == 0)
        return;

    // [ch0 2i, ch0 2i+1, ch1 2i, ch1 2i+1] at twice the rate, each sample then fed to both
    // paths of the second stage. The first stage runs a frame ahead of the second, so the two
    // independent chains sit side by side in the instruction stream.
    auto finish = [&] (V middle, std::size_t i) {
        const V even = second.run (hn::DupEven (middle));
        const V odd = second.run (hn::DupOdd (middle));
        hn::StoreU (hn::ConcatLowerLower (d, odd, even), d, out0 + 4 * i);
        hn::StoreU (hn::ConcatUpperUpper (d, odd, even), d, out1 + 4 * i);
    };
    V middle = first.run (hn::LoadU (d, spread));
    for (std::size_t i = 0; i + 1 < numSamples; ++i)
    {
        const V next = first.run (hn::LoadU (d, spread + 4 * (i + 1)));
        finish (middle, i);
        middle = next;
    }
    finish (middle, numSamples - 1);
}

template <int FirstSections, int SecondSections>
static void downsample (const float* HWY_RESTRICT in0, const float* HWY_RESTRICT in1, float* HWY_RESTRICT out0,
                 float* HWY_RESTRICT out1, std::size_t numSamples, const FourTimesLanes& lanes)
{
    const D d;
    Cascade<SecondSections> second (lanes.down[1], directPathLanes(), allLanes());
    Cascade<FirstSections> first (lanes.down[0], directPathLanes(), allLanes());
    V heldSecond = hn::Load (d, lanes.held + 4);
    V heldFirst = hn::Load (d, lanes.held);
    V thiranIn = hn::Load (d, lanes.thiran);
    V thiranOut = hn::Load (d, lanes.thiran + 4);
    const V alpha = hn::Set (d, lanes.thiranAlpha);
    const V half = hn::Set (d, 0.5f);

    // Each output is (the delayed path's previous result + the direct path's) / 2, in the
    // direct lanes.
    auto combine = [half] (V& held, V result) {
        const V sum = hn::Mul (hn::Add (hn::DupOdd (held), result), half);
        held = result;
        return sum;
    };

    // The second stage runs a frame ahead of the first, so the two independent chains sit
    // side by side in the instruction stream.
    auto secondStage = [&] (std::size_t i) {
        const V a = hn::LoadU (d, in0 + 4 * i);
        const V b = hn::LoadU (d, in1 + 4 * i);
        const V even = combine (heldSecond, second.run (hn::ConcatLowerLower (d, b, a)));
        const V odd = combine (heldSecond, second.run (hn::ConcatUpperUpper (d, b, a)));
        return hn::OddEven (hn::DupEven (odd), even);
    };
    auto firstStage = [&] (V middle, std::size_t i) {
        V y = combine (heldFirst, first.run (middle));
        if (lanes.thiranOn)
        {
            const V x = y;
            y = hn::Add (thiranIn, hn::Mul (alpha, hn::Sub (x, thiranOut)));
            thiranIn = x;
            thiranOut = y;
        }
        out0[i] = hn::GetLane (y);
        out1[i] = hn::ExtractLane (y, 2);
    };
    if (numSamples > 0)
    {
        V middle = secondStage (0);
        for (std::size_t i = 0; i + 1 < numSamples; ++i)
        {
            const V next = secondStage (i + 1);
            firstStage (middle, i);
            middle = next;
        }
        firstStage (middle, numSamples - 1);
    }

    hn::Store (heldSecond, d, lanes.held + 4);
    hn::Store (heldFirst, d, lanes.held);
    hn::Store (thiranIn, d, lanes.thiran);
    hn::Store (thiranOut, d, lanes.thiran + 4);
}

// The pedal's filters (four and three sections up, three and two down) run fully unrolled;
// any other design counts its sections as it goes.
static void UpsampleFourTimes (const float* spread, float* out0, float* out1, std::size_t numSamples,
                               const FourTimesLanes& lanes)
{
    if (lanes.up[0].sections == 4 && lanes.up[1].sections == 3)
        upsample<4, 3> (spread, out0, out1, numSamples, lanes);
    else
        upsample<0, 0> (spread, out0, out1, numSamples, lanes);
}

static void DownsampleFourTimes (const float* in0, const float* in1, float* out0, float* out1, std::size_t numSamples,
                                 const FourTimesLanes& lanes)
{
    if (lanes.down[0].sections == 3 && lanes.down[1].sections == 2)
        downsample<3, 2> (in0, in1, out0, out1, numSamples, lanes);
    else
        downsample<0, 0> (in0, in1, out0, out1, numSamples, lanes);
}
#endif // TORVAFUZZ_HALF_BAND_ON_NEON

// NOLINTNEXTLINE(google-readability-namespace-comments)
} // namespace HWY_NAMESPACE
} // namespace fuzz
HWY_AFTER_NAMESPACE();
#undef TORVAFUZZ_HALF_BAND_ON_NEON

#if HWY_ONCE
namespace fuzz
{
HWY_EXPORT (UpsampleFourTimes);
HWY_EXPORT (DownsampleFourTimes);

void upsampleFourTimes (const float* spread, float* out0, float* out1, std::size_t numSamples,
                        const FourTimesLanes& lanes) noexcept
{
    HWY_DYNAMIC_DISPATCH (UpsampleFourTimes) (spread, out0, out1, numSamples, lanes);
}

void downsampleFourTimes (const float* in0, const float* in1, float* out0, float* out1, std::size_t numSamples,
                          const FourTimesLanes& lanes) noexcept
{
    HWY_DYNAMIC_DISPATCH (DownsampleFourTimes) (in0, in1, out0, out1, numSamples, lanes);
}
} // namespace fuzz
#endif
