#include "CircuitEngine.h"

#include "StageRootKernel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fuzz
{
namespace
{
static_assert (256 % stageRootGranule == 0, "the scratch buffers end on whole vectors");

/** True for the very same voltage (never for NaN). */
inline bool sameVoltage (double a, double b) noexcept
{
    return ! (a < b) && ! (b < a) && ! std::isnan (a) && ! std::isnan (b);
}

/** Where the answers prepared for a channel's run lie (see CircuitEngine::prepareSolves).
    They are read only on the rare samples that need them. */
struct PreparedSolves
{
    const double *firstStart, *firstAnswer, *secondStart, *secondAnswer;
};

/** The clipper's answer for one sample: the tabulated root when the previous answer lies
    within reach of it, else a solve prepared from exactly that previous answer, else the
    clipper's own eight-step solve from it. */
inline double clipperAnswer (DiodeClipper& clipper, double previous, double root, double drive,
                             const PreparedSolves& prepared, std::size_t i) noexcept
{
    if (std::abs (root - previous) < convergedReach)
        return root;
    if (sameVoltage (previous, prepared.firstStart[i]))
        return prepared.firstAnswer[i];
    if (sameVoltage (previous, prepared.secondStart[i]))
        return prepared.secondAnswer[i];
    clipper.diodeVoltage = previous;
    return clipper.process (drive);
}

/** The tables for the pedal's two diode sets, built on first use and shared by every
    instance: building them takes thousands of root solves. */
struct SharedTables
{
    ClipperRootTable germanium, silicon;
};

const SharedTables& sharedTables()
{
    static const SharedTables tables { ClipperRootTable::make (germaniumDiodes, DiodeClipper().seriesResistance),
                                       ClipperRootTable::make (siliconDiodes, DiodeClipper().seriesResistance) };
    return tables;
}
} // namespace

CircuitEngine::CircuitEngine()
    : germaniumTable (sharedTables().germanium),
      siliconTable (sharedTables().silicon)
{
    // The first call picks the vector target; make it here rather than on the audio thread.
    stageAndRoot (stageInput[0].data(), drive[0].data(), root[0].data(), 1, GainStage(), &germaniumTable);
}

const ClipperRootTable* CircuitEngine::tableFor (const DiodeClipper& clipper) const noexcept
{
    if (germaniumTable.fits (clipper))
        return &germaniumTable;
    if (siliconTable.fits (clipper))
        return &siliconTable;
    return nullptr;
}

void CircuitEngine::solvePacked (const DiodeClipper& clipper, std::size_t count, double* starts, double* answers) noexcept
{
    if (count == 0)
        return;
    // The vector code works in whole granules: the spare slots get a drive and start of 0,
    // which settle at once.
    const std::size_t padded = std::min ((count + stageRootGranule - 1) / stageRootGranule * stageRootGranule, (std::size_t) chunkLength);
    std::fill (packedDrive.begin() + (std::ptrdiff_t) count, packedDrive.begin() + (std::ptrdiff_t) padded, 0.0);
    std::fill (packedStart.begin() + (std::ptrdiff_t) count, packedStart.begin() + (std::ptrdiff_t) padded, 0.0);
    std::fill (packedRoot.begin() + (std::ptrdiff_t) count, packedRoot.begin() + (std::ptrdiff_t) padded, 0.0);
    solveFrom (packedDrive.data(), packedStart.data(), packedRoot.data(), packedAnswer.data(), count, clipper);
    for (std::size_t k = 0; k < count; ++k)
    {
        const auto n = (std::size_t) packedIndex[k];
        starts[n] = packedStart[k];
        answers[n] = packedAnswer[k];
    }
}

void CircuitEngine::prepareSolves (std::size_t c, const DiodeClipper& clipper, std::size_t count) noexcept
{
    constexpr double nothing = std::numeric_limits<double>::quiet_NaN();
    auto clearStarts = [&] {
        std::fill_n (firstStart[c].data(), count, nothing);
        std::fill_n (secondStart[c].data(), count, nothing);
    };
    if (tableFor (clipper) == nullptr)
    {
        clearStarts();
        return;
    }

    const double* roots = root[c].data();
    const double* drives = drive[c].data();

    // Most runs of ordinary playing hold no jump at all: a vector pass finds them before any
    // packing.
    if (countJumps (roots, clipper.diodeVoltage, count, convergedReach) == 0)
        return; // every sample settles on its root: no prepared solve is looked at
    clearStarts();

    // From the previous sample's root (at the start of the run, from the clipper's voltage),
    // wherever the new root lies out of its reach.
    std::size_t listed = 0;
    double previous = clipper.diodeVoltage;
    for (std::size_t n = 0; n < count; ++n)
    {
        if (! (std::abs (roots[n] - previous) < convergedReach))
        {
            packedIndex[listed] = (int) n;
            packedDrive[listed] = drives[n];
            packedStart[listed] = previous;
            packedRoot[listed] = roots[n];
            ++listed;
        }
        previous = roots[n];
    }
    solvePacked (clipper, listed, firstStart[c].data(), firstAnswer[c].data());

    // From those answers that fell short of their root, where the next root is out of reach.
    std::size_t again = 0;
    for (std::size_t k = 0; k < listed; ++k)
    {
        const auto n = (std::size_t) packedIndex[k];
        const double answer = firstAnswer[c][n];
        const std::size_t next = std::min (n + 1, count - 1);
        packedIndex[again] = (int) next;
        packedDrive[again] = drives[next];
        packedStart[again] = answer;
        packedRoot[again] = roots[next];
        again += (n + 1 < count && ! sameVoltage (answer, roots[n]) && ! (std::abs (roots[next] - answer) < convergedReach)) ? 1u : 0u;
    }
    solvePacked (clipper, again, secondStart[c].data(), secondAnswer[c].data());
}

void CircuitEngine::process (ChannelCircuit* circuits, float* const* channels, int numChannels, int numSamples,
                             const CircuitControls& controls) noexcept
{
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int count = std::min (chunkLength, numSamples - start);
        const CircuitControls offset { controls.gain + start, controls.footswitch + start, controls.bass + start,
                                       controls.treble + start, controls.level + start };
        int c = 0;
        for (; c + 1 < numChannels; c += 2)
        {
            float* const pair[] { channels[c] + start, channels[c + 1] + start };
            processChunk<2> (circuits + c, pair, count, offset);
        }
        if (c < numChannels)
        {
            float* const single[] { channels[c] + start };
            processChunk<1> (circuits + c, single, count, offset);
        }
    }
}

template <std::size_t numChannels>
void CircuitEngine::processChunk (ChannelCircuit* circuits, float* const* samples, int count, const CircuitControls& controls) noexcept
{
    constexpr std::size_t channels = numChannels;
    const auto n = (size_t) count;
    PreparedSolves prepared[channels];
    for (std::size_t c = 0; c < channels; ++c)
        prepared[c] = { firstStart[c].data(), firstAnswer[c].data(), secondStart[c].data(), secondAnswer[c].data() };

    // Input gain and the first coupling high-pass.
    {
        double lastInput[channels], lastOutput[channels], coefficient[channels];
        for (std::size_t c = 0; c < channels; ++c)
        {
            lastInput[c] = circuits[c].highPass1.lastInput;
            lastOutput[c] = circuits[c].highPass1.lastOutput;
            coefficient[c] = circuits[c].highPass1.coefficient;
        }
        for (size_t i = 0; i < n; ++i)
        {
            const double gain = controls.gain[i];
            for (std::size_t c = 0; c < channels; ++c)
            {
                const double u = ((double) samples[c][i] * 0.3) * gain;
                lastOutput[c] = (lastOutput[c] + (u - lastInput[c])) * coefficient[c];
                lastInput[c] = u;
                stageInput[c][i] = lastOutput[c];
            }
        }
        for (std::size_t c = 0; c < channels; ++c)
        {
            circuits[c].highPass1.lastInput = lastInput[c];
            circuits[c].highPass1.lastOutput = lastOutput[c];
        }
    }

    for (std::size_t c = 0; c < channels; ++c)
    {
        stageAndRoot (stageInput[c].data(), drive[c].data(), root[c].data(), n, circuits[c].stage1,
                      tableFor (circuits[c].clipper1));
        prepareSolves (c, circuits[c].clipper1, n);
    }

    // First clipper and the second coupling high-pass.
    {
        double v[channels], lastInput[channels], lastOutput[channels], coefficient[channels];
        for (std::size_t c = 0; c < channels; ++c)
        {
            v[c] = circuits[c].clipper1.diodeVoltage;
            lastInput[c] = circuits[c].highPass2.lastInput;
            lastOutput[c] = circuits[c].highPass2.lastOutput;
            coefficient[c] = circuits[c].highPass2.coefficient;
        }
        for (size_t i = 0; i < n; ++i)
            for (std::size_t c = 0; c < channels; ++c)
            {
                v[c] = clipperAnswer (circuits[c].clipper1, v[c], root[c][i], drive[c][i], prepared[c], i);
                lastOutput[c] = (lastOutput[c] + (v[c] - lastInput[c])) * coefficient[c];
                lastInput[c] = v[c];
                stageInput[c][i] = lastOutput[c];
            }
        for (std::size_t c = 0; c < channels; ++c)
        {
            circuits[c].clipper1.diodeVoltage = v[c];
            circuits[c].highPass2.lastInput = lastInput[c];
            circuits[c].highPass2.lastOutput = lastOutput[c];
        }
    }

    for (std::size_t c = 0; c < channels; ++c)
    {
        stageAndRoot (stageInput[c].data(), drive[c].data(), root[c].data(), n, circuits[c].stage2,
                      tableFor (circuits[c].clipper2));
        prepareSolves (c, circuits[c].clipper2, n);
    }

    // Second clipper, the last coupling high-pass, tone, level and the footswitch crossfade.
    {
        double v[channels], couplingInput[channels], y3[channels], trebleInput[channels], high[channels], low[channels];
        double couplingCoefficient[channels], trebleCoefficient[channels], bassCoefficient[channels];
        for (std::size_t c = 0; c < channels; ++c)
        {
            const auto& circuit = circuits[c];
            v[c] = circuit.clipper2.diodeVoltage;
            couplingInput[c] = circuit.highPass3.lastInput;
            y3[c] = circuit.highPass3.lastOutput;
            trebleInput[c] = circuit.trebleHighPass.lastInput;
            high[c] = circuit.trebleHighPass.lastOutput;
            low[c] = circuit.bassLowPass.lastOutput;
            couplingCoefficient[c] = circuit.highPass3.coefficient;
            trebleCoefficient[c] = circuit.trebleHighPass.coefficient;
            bassCoefficient[c] = circuit.bassLowPass.coefficient;
        }

        for (size_t i = 0; i < n; ++i)
        {
            const double bass = controls.bass[i], treble = controls.treble[i], level = controls.level[i];
            const double on = controls.footswitch[i];
            const double dry = 1.0 - on;
            for (std::size_t c = 0; c < channels; ++c)
            {
                v[c] = clipperAnswer (circuits[c].clipper2, v[c], root[c][i], drive[c][i], prepared[c], i);
                y3[c] = (y3[c] + (v[c] - couplingInput[c])) * couplingCoefficient[c];
                couplingInput[c] = v[c];

                low[c] = (y3[c] - low[c]) * bassCoefficient[c] + low[c];
                high[c] = (high[c] + (y3[c] - trebleInput[c])) * trebleCoefficient[c];
                trebleInput[c] = y3[c];
                const double mid = (y3[c] - low[c]) - high[c];

                const double wet = ((mid * 0.5 + ((low[c] * bass) * 1.6 + (high[c] * treble) * 1.2)) * level) * 1.2;
                samples[c][i] = (float) (wet * on + (double) samples[c][i] * dry);
            }
        }

        for (std::size_t c = 0; c < channels; ++c)
        {
            auto& circuit = circuits[c];
            circuit.clipper2.diodeVoltage = v[c];
            circuit.highPass3.lastInput = couplingInput[c];
            circuit.highPass3.lastOutput = y3[c];
            circuit.trebleHighPass.lastInput = trebleInput[c];
            circuit.trebleHighPass.lastOutput = high[c];
            circuit.bassLowPass.lastOutput = low[c];
        }
    }
}

} // namespace fuzz
