#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>

/** Records what the app plays to a WAV file. The audio thread copies each block into a FIFO
    sized for several seconds when the take starts, and never waits: frames that find no room
    are counted as lost. A writer thread of the recorder's own drains the FIFO every 20 ms
    into the file and brings the header's lengths up to date every second, so a take cut off
    by a crash is a valid file up to its last second; stopping (also on closing the app or a
    terminal signal) writes the rest and the final header. */
class TakeRecorder final : private juce::Thread
{
public:
    enum class Format
    {
        int24,
        float32
    };

    static constexpr double bufferSeconds = 8.0;

    TakeRecorder();
    ~TakeRecorder() override;

    /** Message thread: creates the file and starts taking audio. */
    juce::Result start (const juce::File& file, double sampleRate, int numChannels, Format);
    /** Message thread: stops taking audio, writes what the FIFO holds and finishes the file. */
    void stop();

    bool isRecording() const noexcept { return active.load(); }
    const juce::File& getFile() const noexcept { return file; }
    double getSampleRate() const noexcept { return rate; }
    /** Frames the audio thread handed over, and frames it had to drop. */
    juce::int64 getFramesTaken() const noexcept { return taken.load (std::memory_order_relaxed); }
    juce::int64 getFramesLost() const noexcept { return lost.load (std::memory_order_relaxed); }

    /** Audio thread: one block. Channels the take has and the block lacks are silence. */
    void write (const float* const* channels, int numChannels, int frames) noexcept;

    /** A take's file name for now: "TorvaFuzz 2026-03-14 21.07.45<suffix>.wav". */
    static juce::String nameForNow (const juce::String& suffix = {});

private:
    void run() override;
    void drain();

    juce::AbstractFifo fifo { 1 };
    juce::AudioBuffer<float> ring;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    juce::File file;
    double rate = 0.0;
    int channelCount = 0;
    std::atomic<bool> active { false }, busy { false };
    std::atomic<juce::int64> taken { 0 }, lost { 0 };
};
