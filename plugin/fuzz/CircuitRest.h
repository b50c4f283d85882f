#pragma once

#include "ChannelCircuit.h"

#include <algorithm>
#include <cmath>

namespace fuzz
{

/** The largest magnitude held anywhere in the circuit's memory: the coupling and tone filters'
    histories and the diode voltages. With silence at the input the circuit's output stays
    below a few thousand times this figure (the gain the stages give the smallest signals). */
inline double largestHeldValue (const ChannelCircuit& circuit) noexcept
{
    const double held[] { circuit.highPass1.lastInput, circuit.highPass1.lastOutput,      circuit.highPass2.lastInput,
                          circuit.highPass2.lastOutput, circuit.highPass3.lastInput,      circuit.highPass3.lastOutput,
                          circuit.trebleHighPass.lastInput, circuit.trebleHighPass.lastOutput, circuit.bassLowPass.lastOutput,
                          circuit.clipper1.diodeVoltage, circuit.clipper2.diodeVoltage };
    double largest = 0.0;
    for (const double value : held)
        largest = std::isnan (value) ? HUGE_VAL : std::max (largest, std::abs (value));
    return largest;
}

/** Clears the circuit's memory and keeps its settings (coefficients, stages, diodes): the
    state it would reach after a long enough silence. */
inline void clearHeldValues (ChannelCircuit& circuit) noexcept
{
    for (auto* filter : { &circuit.highPass1, &circuit.highPass2, &circuit.highPass3, &circuit.trebleHighPass })
        filter->lastInput = filter->lastOutput = 0.0;
    circuit.bassLowPass.lastOutput = 0.0;
    circuit.clipper1.diodeVoltage = 0.0;
    circuit.clipper2.diodeVoltage = 0.0;
}

} // namespace fuzz
