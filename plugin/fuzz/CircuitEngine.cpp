#include "CircuitEngine.h"

#include "StageRootKernel.h"

#include <algorithm>
#include <cmath>

namespace fuzz
{
namespace
{
static_assert (256 % stageRootGranule == 0, "the scratch buffers end on whole vectors");

/** The clipper's answer for one sample: the tabulated root when the previous answer lies
    within reach of it, otherwise the clipper's own eight-step solve from that answer. */
inline double clipperAnswer (DiodeClipper& clipper, double previous, double root, double drive) noexcept
{
    if (std::abs (root - previous) < convergedReach)
        return root;
    clipper.diodeVoltage = previous;
    return clipper.process (drive);
}
} // namespace

CircuitEngine::CircuitEngine()
    : germaniumTable (ClipperRootTable::make (germaniumDiodes, DiodeClipper().seriesResistance)),
      siliconTable (ClipperRootTable::make (siliconDiodes, DiodeClipper().seriesResistance))
{
    // The first call picks the vector target; make it here rather than on the audio thread.
    stageAndRoot (firstStageInput.data(), drive.data(), root.data(), 1, GainStage(), &germaniumTable);
}

const ClipperRootTable* CircuitEngine::tableFor (const DiodeClipper& clipper) const noexcept
{
    if (germaniumTable.fits (clipper))
        return &germaniumTable;
    if (siliconTable.fits (clipper))
        return &siliconTable;
    return nullptr;
}

void CircuitEngine::process (ChannelCircuit& circuit, float* samples, int numSamples, const CircuitControls& controls) noexcept
{
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const CircuitControls offset { controls.gain + start, controls.footswitch + start, controls.bass + start,
                                       controls.treble + start, controls.level + start };
        processChunk (circuit, samples + start, std::min (chunkLength, numSamples - start), offset);
    }
}

void CircuitEngine::processChunk (ChannelCircuit& circuit, float* samples, int count, const CircuitControls& controls) noexcept
{
    const auto n = (size_t) count;

    // Input gain and the first coupling high-pass.
    {
        auto& filter = circuit.highPass1;
        double lastInput = filter.lastInput, lastOutput = filter.lastOutput;
        const double coefficient = filter.coefficient;
        for (size_t i = 0; i < n; ++i)
        {
            const double u = ((double) samples[i] * 0.3) * (double) controls.gain[i];
            lastOutput = (lastOutput + (u - lastInput)) * coefficient;
            lastInput = u;
            firstStageInput[i] = lastOutput;
        }
        filter.lastInput = lastInput;
        filter.lastOutput = lastOutput;
    }

    stageAndRoot (firstStageInput.data(), drive.data(), root.data(), n, circuit.stage1, tableFor (circuit.clipper1));

    // First clipper and the second coupling high-pass.
    {
        auto& clipper = circuit.clipper1;
        auto& filter = circuit.highPass2;
        double v = clipper.diodeVoltage;
        double lastInput = filter.lastInput, lastOutput = filter.lastOutput;
        const double coefficient = filter.coefficient;
        for (size_t i = 0; i < n; ++i)
        {
            v = clipperAnswer (clipper, v, root[i], drive[i]);
            lastOutput = (lastOutput + (v - lastInput)) * coefficient;
            lastInput = v;
            secondStageInput[i] = lastOutput;
        }
        clipper.diodeVoltage = v;
        filter.lastInput = lastInput;
        filter.lastOutput = lastOutput;
    }

    stageAndRoot (secondStageInput.data(), drive.data(), root.data(), n, circuit.stage2, tableFor (circuit.clipper2));

    // Second clipper, the last coupling high-pass, tone, level and the footswitch crossfade.
    {
        auto& clipper = circuit.clipper2;
        double v = clipper.diodeVoltage;
        double couplingInput = circuit.highPass3.lastInput, y3 = circuit.highPass3.lastOutput;
        double trebleInput = circuit.trebleHighPass.lastInput, high = circuit.trebleHighPass.lastOutput;
        double low = circuit.bassLowPass.lastOutput;
        const double couplingCoefficient = circuit.highPass3.coefficient;
        const double trebleCoefficient = circuit.trebleHighPass.coefficient;
        const double bassCoefficient = circuit.bassLowPass.coefficient;

        for (size_t i = 0; i < n; ++i)
        {
            v = clipperAnswer (clipper, v, root[i], drive[i]);
            y3 = (y3 + (v - couplingInput)) * couplingCoefficient;
            couplingInput = v;

            low = (y3 - low) * bassCoefficient + low;
            high = (high + (y3 - trebleInput)) * trebleCoefficient;
            trebleInput = y3;
            const double mid = (y3 - low) - high;

            const double wet = ((mid * 0.5 + ((low * (double) controls.bass[i]) * 1.6 + (high * (double) controls.treble[i]) * 1.2))
                                * (double) controls.level[i])
                               * 1.2;
            const double on = controls.footswitch[i];
            const double dry = 1.0 - on;
            samples[i] = (float) (wet * on + (double) samples[i] * dry);
        }

        clipper.diodeVoltage = v;
        circuit.highPass3.lastInput = couplingInput;
        circuit.highPass3.lastOutput = y3;
        circuit.trebleHighPass.lastInput = trebleInput;
        circuit.trebleHighPass.lastOutput = high;
        circuit.bassLowPass.lastOutput = low;
    }
}

} // namespace fuzz
