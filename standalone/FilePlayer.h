#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

/** Plays a WAV or AIFF file (a DI take) through the pedal in place of the input. The file is
    read by the renderer's own reader, with its checks and its messages, on a thread of the
    player's own, resampled to the device's rate there, and handed to the audio thread whole;
    the audio thread only copies from it. Play, stop, loop and the position; a new device rate
    resamples the file again. */
class FilePlayer final : private juce::Thread
{
public:
    /** Files longer than this are refused: the whole take is held in memory. */
    static constexpr double longestSeconds = 20.0 * 60.0;

    FilePlayer();
    ~FilePlayer() override;

    /** Message thread: starts reading the file in the background; `done` is called on the
        message thread with an empty text, or one line saying why the file cannot be played. */
    void open (const juce::File&, double deviceRate, std::function<void (juce::String)> done);
    /** The same, read at once on the calling thread; returns the problem, or an empty text. */
    juce::String openNow (const juce::File&, double deviceRate);
    /** Message thread: the device's rate changed (0 while there is none). */
    void setDeviceRate (double rate);

    bool hasFile() const noexcept { return loaded != nullptr; }
    const juce::File& getFile() const noexcept { return file; }
    void play() noexcept;
    void stop() noexcept { playing = false; }
    bool isPlaying() const noexcept { return playing.load(); }
    void setLooping (bool shouldLoop) noexcept { looping = shouldLoop; }
    /** Seconds into the file, and its length, at the device's rate. */
    double getPosition() const noexcept;
    double getLength() const noexcept;

    /** Audio thread: while playing, fills `channels` with the file (a mono file in every
        channel) and returns true; returns false when the input should be heard instead. */
    bool render (float* const* channels, int numChannels, int frames) noexcept;

private:
    struct Take
    {
        juce::AudioBuffer<float> audio; // at the device's rate
        double rate = 0.0;
    };

    void run() override;
    void startJob();
    juce::String runJob (std::unique_ptr<Take>&);
    void apply (std::unique_ptr<Take>, const juce::String& problem, const juce::File& opened);
    void publish (std::unique_ptr<Take>);

    juce::File file;
    double deviceRate = 0.0;
    std::function<void (juce::String)> onDone;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    // The background job: read `jobFile` (if any) into `original`, then resample to `jobRate`.
    juce::File jobFile;
    double jobRate = 0.0;
    juce::AudioBuffer<float> original;
    double originalRate = 0.0;

    std::unique_ptr<Take> loaded;
    std::atomic<Take*> current { nullptr };
    std::atomic<bool> playing { false }, looping { false }, busy { false };
    std::atomic<juce::int64> position { 0 };
};
