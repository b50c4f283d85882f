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
    // Each vector routine picks its target on its first call: make those calls here rather
    // than on the audio thread, with one short run through a throwaway circuit whose input
    // jumps, so every routine (the solves too) is called.
    ChannelCircuit circuit;
    circuit.prepare (192000.0);
    std::array<float, passGranule> samples { 0.0f, 1.0f, -1.0f, 1.0f, -1.0f, 0.0f, 0.0f, 0.0f };
    const std::array<float, passGranule> zeros {};
    std::array<float, passGranule> gain {};
    gain.fill (4.0f);
    process (circuit, samples.data(), (int) samples.size(), { gain.data(), zeros.data(), zeros.data(), zeros.data(), zeros.data() });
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

bool CircuitEngine::prepareSolves (const DiodeClipper& clipper, std::size_t count) noexcept
{
    constexpr double nothing = std::numeric_limits<double>::quiet_NaN();
    auto clearStarts = [&] {
        std::fill_n (firstStart.data(), count, nothing);
        std::fill_n (secondStart.data(), count, nothing);
    };
    if (tableFor (clipper) == nullptr)
    {
        clearStarts();
        return true;
    }

    const double* roots = root.samples();
    const double* drives = drive.data();

    // Most runs of ordinary playing hold no jump at all: a vector pass finds them before any
    // packing.
    if (countJumps (roots, clipper.diodeVoltage, count, convergedReach) == 0)
        return false;
    clearStarts();

    // From the previous sample's root (at the start of the run, from the clipper's voltage),
    // wherever the new root lies out of its reach.
    std::size_t listed = 0;
    double previous = clipper.diodeVoltage;
    for (std::size_t n = 0; n < count; ++n)
    {
        // Written every time and kept only where listed: noise makes the test a coin toss.
        packedIndex[listed] = (int) n;
        packedDrive[listed] = drives[n];
        packedStart[listed] = previous;
        packedRoot[listed] = roots[n];
        listed += ! (std::abs (roots[n] - previous) < convergedReach) ? 1u : 0u;
        previous = roots[n];
    }
    solvePacked (clipper, listed, firstStart.data(), firstAnswer.data());

    // From those answers that fell short of their root, where the next root is out of reach.
    std::size_t again = 0;
    for (std::size_t k = 0; k < listed; ++k)
    {
        const auto n = (std::size_t) packedIndex[k];
        const double answer = firstAnswer[n];
        const std::size_t next = std::min (n + 1, count - 1);
        packedIndex[again] = (int) next;
        packedDrive[again] = drives[next];
        packedStart[again] = answer;
        packedRoot[again] = roots[next];
        again += (n + 1 < count && ! sameVoltage (answer, roots[n]) && ! (std::abs (roots[next] - answer) < convergedReach)) ? 1u : 0u;
    }
    solvePacked (clipper, again, secondStart.data(), secondAnswer.data());
    return true;
}

double* CircuitEngine::walk (DiodeClipper& clipper, std::size_t count) noexcept
{
    double* roots = root.samples();
    if (! prepareSolves (clipper, count))
    {
        clipper.diodeVoltage = roots[count - 1];
        return roots;
    }

    const PreparedSolves prepared { firstStart.data(), firstAnswer.data(), secondStart.data(), secondAnswer.data() };
    const double* drives = drive.data();
    double* answers = walked.samples();
    double v = clipper.diodeVoltage;
    for (std::size_t i = 0; i < count; ++i)
    {
        v = clipperAnswer (clipper, v, roots[i], drives[i], prepared, i);
        answers[i] = v;
    }
    clipper.diodeVoltage = v;
    return answers;
}

void CircuitEngine::process (ChannelCircuit* circuits, float* const* channels, int numChannels, int numSamples,
                             const CircuitControls& controls) noexcept
{
    for (int start = 0; start < numSamples; start += chunkLength)
    {
        const int count = std::min (chunkLength, numSamples - start);
        const CircuitControls offset { controls.gain + start, controls.footswitch + start, controls.bass + start,
                                       controls.treble + start, controls.level + start };
        for (int c = 0; c < numChannels; ++c)
            processChunk (circuits[c], channels[c] + start, (std::size_t) count, offset);
    }
}

void CircuitEngine::processChunk (ChannelCircuit& circuit, float* samples, std::size_t count,
                                  const CircuitControls& controls) noexcept
{
    // The passes work in whole vectors: a run that ends inside one is copied to buffers
    // that hold numbers past its end.
    const bool whole = count % passGranule == 0;
    const float* sources[] { samples, controls.gain, controls.bass, controls.treble, controls.level, controls.footswitch };
    const float* run[6];
    for (std::size_t k = 0; k < 6; ++k)
    {
        run[k] = sources[k];
        if (! whole)
        {
            std::copy_n (sources[k], count, paddedRuns[k].begin());
            std::fill (paddedRuns[k].begin() + (std::ptrdiff_t) count, paddedRuns[k].end(), 0.0f);
            run[k] = paddedRuns[k].data();
        }
    }
    float* output = whole ? samples : paddedRuns[0].data();

    inputCoupling (run[0], run[1], input.samples(), stageInput.samples(), count, circuit.highPass1);
    stageAndRoot (stageInput.samples(), drive.data(), root.samples(), count, circuit.stage1, tableFor (circuit.clipper1));
    double* firstClipper = walk (circuit.clipper1, count);

    couplingPass (firstClipper, stageInput.samples(), count, circuit.highPass2);
    stageAndRoot (stageInput.samples(), drive.data(), root.samples(), count, circuit.stage2, tableFor (circuit.clipper2));
    double* secondClipper = walk (circuit.clipper2, count);

    // The input run is no longer needed: it takes the last coupling filter's output.
    toneAndLevel (secondClipper, input.samples(), high.samples(), low.samples(), output, count, circuit,
                  { run[2], run[3], run[4], run[5] });

    if (! whole)
        std::copy_n (output, count, samples);
}

} // namespace fuzz
