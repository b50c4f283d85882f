/*
 * LevelBlock gathers one channel's peak, sum of squares, frame count and clip flag over successive
 * add() calls, and merge() folds one block into another with the same rules. MeterBallistics turns
 * each block that arrived into dB readings that move with time: advance() is called on every
 * window tick with the seconds since the last tick, and it moves the falling peak, the held peak,
 * a time-weighted RMS and the clip timer together.
 */
#include "Levels.h"

#include <algorithm>
#include <cmath>

namespace rig
{

void LevelBlock::add (const float* samples, int count) noexcept
{
    // Starting from the stored peak keeps the maximum across calls; the sums build in locals and
    // are written back once.
    float top = peak, sum = 0.0f;
    bool over = false;
    for (int i = 0; i < count; ++i)
    {
        const float magnitude = std::fabs (samples[i]);
        over |= ! (magnitude < clipLevel); // NaN fails every comparison, so it lights the clip too
        const float finite = magnitude <= 1.0e4f ? magnitude : 0.0f;
        top = std::max (top, finite);
        sum += finite * finite;
    }
    peak = top;
    sumOfSquares += sum;
    frames += (uint32_t) std::max (0, count);
    clipped = clipped || over;
}

void LevelBlock::merge (const LevelBlock& other) noexcept
{
    peak = std::max (peak, other.peak);
    sumOfSquares += other.sumOfSquares;
    frames += other.frames;
    clipped = clipped || other.clipped;
}

double MeterBallistics::toDb (double magnitude) noexcept
{
    // Example: 0.5 gives about -6.02 dB, while 0.0001 gives -80 dB and is held at the -60 dB
    // floor.
    return magnitude > 0.0 ? std::max (floorDb, 20.0 * std::log10 (magnitude)) : floorDb;
}

double MeterBallistics::rmsDb() const noexcept { return toDb (std::sqrt (meanSquare)); }

void MeterBallistics::advance (double seconds, const LevelBlock& arrived) noexcept
{
    seconds = std::max (0.0, seconds);
    const double fall = fallDbPerSecond * seconds;
    const double arrivedDb = toDb (arrived.peak);

    // At 20 dB/s a 50 ms tick lowers the needle 1 dB, but a louder arrival lifts it at once.
    peak = std::max (peak - fall, arrivedDb);
    peak = std::max (peak, floorDb);

    heldFor += seconds;
    if (arrivedDb >= hold)
    {
        hold = arrivedDb;
        heldFor = 0.0;
    }
    else if (heldFor > holdSeconds)
        hold = std::max ({ hold - fall, peak, floorDb });

    // A one-pole average of the mean square, weighted by the time since the last audio.
    sinceAudio += seconds;
    // sinceAudio keeps growing across empty ticks, so one update weighs the whole gap: 30 ms gives
    // 1 - exp(-0.1), about 0.095; after a 0.1 s gap an empty block, whose meanSquare is 0, pulls
    // the RMS toward silence.
    if (arrived.frames > 0 || sinceAudio > gapSeconds)
    {
        meanSquare += (arrived.meanSquare() - meanSquare) * (1.0 - std::exp (-sinceAudio / rmsSeconds));
        sinceAudio = 0.0;
    }

    // sinceClip starts at 1e9, so the light is off until the first clipped block.
    sinceClip = arrived.clipped ? 0.0 : sinceClip + seconds;
}

} // namespace rig
