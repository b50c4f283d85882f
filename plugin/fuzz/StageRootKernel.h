#pragma once

#include "ChannelCircuit.h"
#include "ClipperRoot.h"

#include <cstddef>

namespace fuzz
{

/** The vector half of the circuit engine, over a run of oversampled samples of one channel:
    drive[n] = stage (input[n]) and root[n] = the converged answer of a clipper fed that
    drive. root[n] is NaN where the table cannot answer (no table, a drive beyond its range,
    a non-finite drive), which sends that sample to the clipper's own solve.

    The buffers must reach past count to the next multiple of stageRootGranule samples;
    the samples there are computed and ignored. Runs the widest vector unit the CPU has.
*/
void stageAndRoot (const double* input, double* drive, double* root, std::size_t count, const GainStage& stage,
                   const ClipperRootTable* table) noexcept;

/** The clipper's own solve (DiodeClipper::process: at most eight limited Newton steps) for
    count independent samples at once: answer[k] is where the clipper, holding start[k], ends
    up for the drive drive[k], to rounding. A sample whose solve converges answers with
    root[k] instead where that is a number (the tabulated root: the same value to rounding).

    The buffers must reach past count to the next multiple of stageRootGranule samples,
    holding numbers there. */
void solveFrom (const double* drive, const double* start, const double* root, double* answer, std::size_t count,
                const DiodeClipper& clipper) noexcept;

/** How many of the count roots lie reach or farther (or NaN) from the one before them; the
    first is measured from before. */
std::size_t countJumps (const double* root, double before, std::size_t count, double reach) noexcept;

inline constexpr std::size_t stageRootGranule = 64;

} // namespace fuzz
