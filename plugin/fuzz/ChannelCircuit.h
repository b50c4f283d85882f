#pragma once

#include "DiodeClipper.h"

#include <cmath>

namespace fuzz
{

/** Gain followed by an inverting tanh saturation whose swing differs per polarity:
    positive input heads for -positiveLimit, negative input for +negativeLimit. */
struct GainStage
{
    double stageGain = 1.0;
    double positiveLimit = 1.0;
    double negativeLimit = 1.0;

    double process (double input) const noexcept
    {
        const double w = input * stageGain;
        if (w > 0.0)
            return -positiveLimit * std::tanh (w / positiveLimit);
        return negativeLimit * std::tanh (-w / negativeLimit);
    }
};

struct OnePoleHighPass
{
    double coefficient = 0.0;
    double lastInput = 0.0;
    double lastOutput = 0.0;

    void prepare (double timeConstant, double samplePeriod) noexcept
    {
        coefficient = timeConstant / (samplePeriod + timeConstant);
        lastInput = 0.0;
        lastOutput = 0.0;
    }

    double process (double input) noexcept
    {
        const double output = (lastOutput + input - lastInput) * coefficient;
        lastInput = input;
        lastOutput = output;
        return output;
    }
};

struct OnePoleLowPass
{
    double coefficient = 0.0;
    double lastOutput = 0.0;

    void prepare (double timeConstant, double samplePeriod) noexcept
    {
        coefficient = samplePeriod / (timeConstant + samplePeriod);
        lastOutput = 0.0;
    }

    double process (double input) noexcept
    {
        lastOutput = (input - lastOutput) * coefficient + lastOutput;
        return lastOutput;
    }
};

/** One channel of the pedal at the oversampled rate: input gain, two saturating stages
    each loaded by a diode pair, coupling high-passes, the three-band tone and the level. */
struct ChannelCircuit
{
    GainStage stage1;
    GainStage stage2;
    DiodeClipper clipper1;
    DiodeClipper clipper2;
    OnePoleHighPass highPass1;
    OnePoleHighPass highPass2;
    OnePoleHighPass highPass3;
    OnePoleHighPass trebleHighPass;
    OnePoleLowPass bassLowPass;

    /** Sets the stages and filter coefficients for the oversampled rate and clears every
        history; the diode set is left as it is. */
    void prepare (double oversampledRate) noexcept
    {
        stage1 = { 43.119998580528396, 0.7993333333333332, 8.100666666666667 };
        stage2 = { 75.12558542127147, 1.0927956254272044, 7.8072043745727955 };

        const double period = 1.0 / oversampledRate;
        highPass1.prepare (0.0047, period);
        highPass2.prepare (0.022000000000000002, period);
        highPass3.prepare (0.10000000000000002, period);
        trebleHighPass.prepare (0.0001, period);
        bassLowPass.prepare (0.0010340000000000002, period);

        clipper1.diodeVoltage = 0.0;
        clipper2.diodeVoltage = 0.0;
    }

    void setDiodes (DiodeSet set) noexcept
    {
        clipper1.setDiodes (set);
        clipper2.setDiodes (set);
    }

    /** Returns the processed ("wet") sample for input x with the smoothed controls:
        gain G, bass B, treble H and level V. */
    double process (float x, double gain, double bass, double treble, double level) noexcept
    {
        const double u = ((double) x * 0.3) * gain;
        const double d1 = clipper1.process (stage1.process (highPass1.process (u)));
        const double d2 = clipper2.process (stage2.process (highPass2.process (d1)));
        const double y3 = highPass3.process (d2);

        const double low = bassLowPass.process (y3);
        const double high = trebleHighPass.process (y3);
        const double mid = (y3 - low) - high;

        return ((mid * 0.5 + ((low * bass) * 1.6 + (high * treble) * 1.2)) * level) * 1.2;
    }
};

} // namespace fuzz
