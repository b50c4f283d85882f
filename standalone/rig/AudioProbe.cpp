/*
 * Gathers per-channel level sums and peaks for the input and output, plus a tuner reading from the
 * first input channel, into one snapshot. Once at least publishFrames have gathered, the snapshot
 * is pushed onto a queue. measureOutput is where the window is checked and published.
 */
#include "AudioProbe.h"

#include <algorithm>
#include <cmath>

namespace rig
{

void AudioProbe::prepare (double sampleRate)
{
    tuner.prepare (sampleRate);
    gathering = {};
    // Rounded to whole frames and never below 1.
    publishFrames = (uint32_t) std::max (1.0, std::round (sampleRate * publishSeconds));
}

void AudioProbe::measureInput (const float* const* channels, int numChannels, int frames) noexcept
{
    for (int c = 0; c < std::min (numChannels, Snapshot::maxChannels); ++c)
        if (channels[c] != nullptr)
            gathering.input[c].add (channels[c], frames);
    if (numChannels > 0 && channels[0] != nullptr)
    {
        // The tuner only ever hears the first input channel.
        tuner.process (channels[0], frames);
        if (tuner.takeReading (gathering.pitch))
            gathering.hasPitch = true;
    }
}

void AudioProbe::measureOutput (const float* const* channels, int numChannels, int frames) noexcept
{
    for (int c = 0; c < std::min (numChannels, Snapshot::maxChannels); ++c)
        if (channels[c] != nullptr)
            gathering.output[c].add (channels[c], frames);

    // The larger of the two counts is used, so a window still publishes when only one side is
    // being fed.
    const auto gathered = std::max (gathering.input[0].frames, gathering.output[0].frames);
    if (gathered < publishFrames)
        return;
    // If the push fails, the snapshot keeps gathering and is offered again after the next block.
    if (queue.push (gathering))
        gathering = {};
    else if (gathered >= 100 * publishFrames)
        for (auto* levels : { gathering.input, gathering.output }) // a window long away: its sums restart, its peaks stay
            for (int c = 0; c < Snapshot::maxChannels; ++c)
            {
                levels[c].sumOfSquares = 0.0f;
                levels[c].frames = 0;
            }
}

} // namespace rig
