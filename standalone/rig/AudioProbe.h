#pragma once

#include "Levels.h"
#include "PitchTracker.h"
#include "SnapshotQueue.h"

namespace rig
{

/** What the window learns from the audio thread: the levels since the last snapshot, before
    and after the pedal, and the tuner's newest reading if one finished meanwhile. */
struct Snapshot
{
    static constexpr int maxChannels = 2;
    LevelBlock input[maxChannels], output[maxChannels];
    PitchReading pitch;
    bool hasPitch = false;
};

/** The app's measurements on the audio thread: the input meters and the tuner on the input
    before the pedal, the output meters after it, gathered into a snapshot about every 10 ms
    and handed to the window through a lock-free ring. Should the window stop taking them, the
    probe goes on gathering into the snapshot it holds (peaks and clips are never lost). The
    tuner listens to the first input, where a guitar is plugged in. */
class AudioProbe
{
public:
    static constexpr double publishSeconds = 0.01;
    using Queue = SnapshotQueue<Snapshot, 64>;

    /** Message thread, while no audio runs. */
    void prepare (double sampleRate);

    /** Audio thread: the input as it comes, before the pedal. */
    void measureInput (const float* const* channels, int numChannels, int frames) noexcept;
    /** Audio thread: what the app plays; ends the block and may publish a snapshot. */
    void measureOutput (const float* const* channels, int numChannels, int frames) noexcept;

    /** The window's end of the ring. */
    Queue& snapshots() noexcept { return queue; }

private:
    PitchTracker tuner;
    Snapshot gathering;
    uint32_t publishFrames = 480;
    Queue queue;
};

} // namespace rig
