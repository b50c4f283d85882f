#pragma once

#include <cstdint>

namespace rig
{

/** What one channel held over some frames: the largest magnitude, the sum of squares, and
    whether a sample reached full scale. The audio thread adds samples at a few operations each. */
struct LevelBlock
{
    /** A sample of at least this magnitude counts as clipped: full scale of a 16-bit or wider
        converter (32767 / 32768 is above it), and anything non-finite. */
    static constexpr float clipLevel = 0.9999f;

    float peak = 0.0f;
    float sumOfSquares = 0.0f;
    uint32_t frames = 0;
    bool clipped = false;

    void add (const float* samples, int count) noexcept;
    void merge (const LevelBlock& other) noexcept;
    float meanSquare() const noexcept { return frames > 0 ? sumOfSquares / (float) frames : 0.0f; }
};

/** A meter's needle as audio meters move: the peak rises at once and falls about 20 dB a
    second; a peak-hold mark stays for a while and then falls the same way; the RMS is averaged
    over about 300 ms; the clip light stays lit for a second after a clipped sample. Driven by
    the window's clock, so it falls when the audio stops. Levels in dB full scale. */
class MeterBallistics
{
public:
    static constexpr double floorDb = -60.0;
    static constexpr double fallDbPerSecond = 20.0;
    static constexpr double holdSeconds = 1.5;
    static constexpr double clipSeconds = 1.0;
    static constexpr double rmsSeconds = 0.3;
    /** Audio comes in device periods that need not match the window's frames: the RMS waits
        this long for the next before it counts the time as silence. */
    static constexpr double gapSeconds = 0.1;

    /** Moves the meter on by the time since the last call, taking in what arrived in it (an
        empty block when nothing did). */
    void advance (double seconds, const LevelBlock& arrived) noexcept;
    void reset() noexcept { *this = {}; }

    double peakDb() const noexcept { return peak; }
    double holdDb() const noexcept { return hold; }
    double rmsDb() const noexcept;
    bool clipLit() const noexcept { return sinceClip < clipSeconds; }

    static double toDb (double magnitude) noexcept;

private:
    double peak = floorDb, hold = floorDb, heldFor = 0.0, meanSquare = 0.0, sinceClip = 1.0e9, sinceAudio = 0.0;
};

} // namespace rig
