// The vector oversampler on its own, without JUCE, so that the aarch64 build runs it too: its
// floats must be the same on every architecture (OversamplerTests shows that on x86-64 they
// are JUCE's, bit for bit), and it must take bad calls calmly.
#include "OversamplerFingerprints.h"
#include "PedalHalfBandDesign.h"
#include "fuzz/VectorOversampler.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

TEST (VectorOversamplerModel, SameFloatsOnEveryArchitectureAndVectorTargetAsJuceOnX86)
{
    using namespace OversamplerFingerprints;
#if defined(HWY_COMPILE_ONLY_STATIC)
    const std::vector<int64_t> targets { 0 };
#else
    // The build machine runs the widest target; older CPUs get the others.
    const auto targets = hwy::SupportedAndGeneratedTargets();
#endif
    for (const auto target : targets)
    {
#if ! defined(HWY_COMPILE_ONLY_STATIC)
        hwy::SetSupportedTargetsForTest (target);
#endif
        for (const auto& expected : juceOnX86)
        {
            const uint64_t actual = fingerprint (expected.channels, expected.input, [] (int channels, int maxBlock) {
                auto oversampler = std::make_unique<fuzz::VectorOversampler>();
                const auto& stages = PedalHalfBandDesign::stages();
                oversampler->prepare (channels, maxBlock, stages[0], stages[1], PedalHalfBandDesign::fractionalDelay, true);
                return oversampler;
            });
            EXPECT_EQ (actual, expected.hash) << hwy::TargetName (target) << ", " << expected.channels
                                              << " channel(s), input " << (int) expected.input << ": 0x" << std::hex << actual;
        }
    }
#if ! defined(HWY_COMPILE_ONLY_STATIC)
    hwy::SetSupportedTargetsForTest (0);
#endif
}

TEST (VectorOversamplerModel, RefusesDesignsItCannotRunAndTakesBadCallsCalmly)
{
    const auto& stages = PedalHalfBandDesign::stages();
    fuzz::VectorOversampler oversampler;
    auto longer = stages[0];
    longer.upDelayed.push_back (0.5f);
    longer.upDelayed.push_back (0.5f); // the delayed path longer than the direct one
    auto tooLong = stages[0];
    tooLong.upDirect.assign (fuzz::maxHalfBandSections + 1, 0.5f);
    tooLong.upDelayed.assign (fuzz::maxHalfBandSections + 1, 0.5f);
    EXPECT_THROW (oversampler.prepare (2, 64, longer, stages[1], 1.5f, true), std::invalid_argument);
    EXPECT_THROW (oversampler.prepare (2, 64, tooLong, stages[1], 1.5f, true), std::invalid_argument);
    EXPECT_THROW (oversampler.prepare (3, 64, stages[0], stages[1], 1.5f, true), std::invalid_argument);
    EXPECT_THROW (oversampler.prepare (2, 0, stages[0], stages[1], 1.5f, true), std::invalid_argument);
    EXPECT_THROW (oversampler.prepare (2, 64, stages[0], stages[1], 2.0f, true), std::invalid_argument);

    // Longer blocks than prepared are cut to the prepared length; no channels, nothing.
    oversampler.prepare (2, 16, stages[0], stages[1], PedalHalfBandDesign::fractionalDelay, true);
    std::vector<float> left (64, 0.5f), right (64, -0.5f);
    float* channels[] { left.data(), right.data() };
    float* const* up = oversampler.processUp (channels, 2, 64);
    EXPECT_TRUE (std::isfinite (up[0][4 * 16 - 1]));
    oversampler.processDown (channels, 2, 64);
    EXPECT_EQ (left[16], 0.5f);
    oversampler.processUp (channels, 0, 8);
    oversampler.processDown (channels, 0, 8);
    oversampler.processUp (channels, 2, -3);
    oversampler.processDown (channels, 2, -3);
}
