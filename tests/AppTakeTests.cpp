// The app's take recorder and file player, used directly: what a take holds, what is lost when
// the disk falls behind, the header a cut-off take already has, and a file played at the
// device's rate, looped, or refused with the renderer's reasons.
#include "FilePlayer.h"
#include "TakeRecorder.h"
#include "render/AudioFileInput.h"
#include "standalone/ChildProcess.h" // waitFor

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace
{
// Test signal: a sine under a 97-sample sawtooth envelope, peaking below 0.9, with a per-channel
// phase offset so that swapped channels differ.
juce::AudioBuffer<float> ramp (int channels, int frames)
{
    juce::AudioBuffer<float> audio (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            audio.setSample (c, i, 0.9f * std::sin (0.01f * (float) i + (float) c) * (float) ((i % 97) + 1) / 97.0f);
    return audio;
}

void writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    // Deleting first means the new stream starts on an empty file; the writer owns that stream and
    // finishes the file when the unique_ptr is destroyed.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        new juce::FileOutputStream (file), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

// An unopenable file yields an empty buffer and leaves rate untouched.
juce::AudioBuffer<float> readWav (const juce::File& file, double& rate)
{
    auto input = AudioFileInput::open (file);
    juce::AudioBuffer<float> audio;
    if (! input.isOpen())
        return audio;
    rate = input.getSampleRate();
    audio.setSize (input.getNumChannels(), (int) input.getLength());
    input.read (audio, (int) input.getLength(), 0);
    return audio;
}

} // namespace

TEST (TakeRecorder, ATakeHoldsEveryFrameItTookInEitherFormat)
{
    for (const auto format : { TakeRecorder::Format::int24, TakeRecorder::Format::float32 })
    {
        juce::TemporaryFile file (".wav");
        TakeRecorder recorder;
        ASSERT_TRUE (recorder.start (file.getFile(), 44100.0, 2, format).wasOk());
        const auto audio = ramp (2, 30000);
        // Blocks of every length, a one-channel block (its second channel is silence) and none.
        int at = 0;
        // These blocks total 3520 frames. Each one restarts at frame 0 of the audio, which is why
        // the check below compares against audio index i.
        for (const int size : { 512, 1, 3000, 0, 7 })
        {
            recorder.write (audio.getArrayOfReadPointers(), 2, size);
            at += size;
        }
        // This view aliases the first channel's memory for 100 frames without copying, so the
        // recorder gets a one-channel block.
        juce::AudioBuffer<float> view (const_cast<float* const*> (audio.getArrayOfReadPointers()), 1, 0, 100);
        recorder.write (view.getArrayOfReadPointers(), 1, 100);
        recorder.stop();
        // The expected count is 3520 + 100 = 3620 frames.
        EXPECT_EQ (recorder.getFramesTaken(), at + 100);
        EXPECT_EQ (recorder.getFramesLost(), 0);

        double rate = 0.0;
        const auto back = readWav (file.getFile(), rate);
        ASSERT_EQ (back.getNumSamples(), at + 100);
        EXPECT_EQ (rate, 44100.0);
        // 1/8388608 is 2^-23, one step of a 24-bit sample; float32 takes must round-trip exactly.
        const float tolerance = format == TakeRecorder::Format::float32 ? 0.0f : 1.0f / 8388608.0f;
        int frame = 0;
        for (const int size : { 512, 1, 3000, 0, 7 })
            for (int i = 0; i < size; ++i, ++frame)
                for (int c = 0; c < 2; ++c)
                    ASSERT_NEAR (back.getSample (c, frame), audio.getSample (c, i), tolerance) << "frame " << frame;
        for (int i = 0; i < 100; ++i, ++frame)
        {
            ASSERT_NEAR (back.getSample (0, frame), audio.getSample (0, i), tolerance);
            // The channel missing from the mono block must come back as exact zero.
            ASSERT_EQ (back.getSample (1, frame), 0.0f);
        }
    }
}

TEST (TakeRecorder, WhenTheDiskFallsBehindFramesAreCountedAsLostAndTheRestIsKept)
{
    juce::TemporaryFile file (".wav");
    TakeRecorder recorder;
    const double rate = 48000.0;
    ASSERT_TRUE (recorder.start (file.getFile(), rate, 2, TakeRecorder::Format::int24).wasOk());
    // Twenty seconds handed over at once: far more than the FIFO holds before the writer wakes.
    const auto block = ramp (2, 480);
    // 2000 blocks of 480 frames are 960000 frames, 20 s at 48 kHz, all written in a loop that
    // never sleeps.
    const int blocks = 2000;
    for (int b = 0; b < blocks; ++b)
        recorder.write (block.getArrayOfReadPointers(), 2, block.getNumSamples());
    recorder.stop();
    EXPECT_GT (recorder.getFramesLost(), 0);
    // Every frame handed over is either taken or lost, never both and never neither.
    EXPECT_EQ (recorder.getFramesTaken() + recorder.getFramesLost(), (juce::int64) blocks * block.getNumSamples());
    double back = 0.0;
    // The file holds exactly the taken frames, so lost frames leave no filler.
    EXPECT_EQ (readWav (file.getFile(), back).getNumSamples(), recorder.getFramesTaken());
}

TEST (TakeRecorder, ATakeCutOffMidwayIsAlreadyAValidFileUpToItsLastSecond)
{
    juce::TemporaryFile file (".wav");
    TakeRecorder recorder;
    // At 8000 Hz mono, 8000 frames are one second.
    ASSERT_TRUE (recorder.start (file.getFile(), 8000.0, 1, TakeRecorder::Format::int24).wasOk());
    const auto block = ramp (1, 800);
    // While the take runs, a reader of the file as it stands finds a header that covers what
    // was written more than a second ago: what a crash would leave.
    juce::int64 declared = 0;
    const bool found = waitFor ([&] {
        // Each pass adds 800 frames (0.1 s) and sleeps 50 ms, so the take grows faster than real
        // time; the file is reopened each pass until its header declares a full second.
        recorder.write (block.getArrayOfReadPointers(), 1, block.getNumSamples());
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        auto input = AudioFileInput::open (file.getFile());
        declared = input.isOpen() ? input.getDeclaredLength() : 0;
        return declared >= 8000;
    }, std::chrono::seconds (60));
    EXPECT_TRUE (found) << "the header declares " << declared << " frames";
    recorder.stop();
    double rate = 0.0;
    EXPECT_EQ (readWav (file.getFile(), rate).getNumSamples(), recorder.getFramesTaken());
}

TEST (TakeRecorder, RefusesWhatItCannotStartWithOneLine)
{
    TakeRecorder recorder;
    juce::TemporaryFile blocker;
    // A plain file where a folder should be makes the child path impossible to create.
    blocker.getFile().replaceWithText ("a file where the folder would be");
    const auto underAFile = blocker.getFile().getChildFile ("take.wav");
    EXPECT_TRUE (recorder.start (underAFile, 48000.0, 2, TakeRecorder::Format::int24).failed());
    // A zero sample rate must also be refused.
    EXPECT_TRUE (recorder.start (juce::File::createTempFile (".wav"), 0.0, 2, TakeRecorder::Format::int24).failed());
    EXPECT_FALSE (recorder.isRecording());
    // Null channel pointers: when not recording, write must not read them.
    float* none[2] {};
    recorder.write (none, 2, 100); // not recording: nothing happens
    EXPECT_EQ (recorder.getFramesTaken(), 0);
}

TEST (FilePlayer, PlaysTheFileAtTheDevicesRateLoopedOrToItsEnd)
{
    juce::TemporaryFile file (".wav");
    // 4410 frames at 44.1 kHz are the 0.1 s checked below.
    const auto audio = ramp (1, 4410);
    writeWav (file.getFile(), audio, 44100.0, 32);
    juce::AudioBuffer<float> out (2, 1000);

    FilePlayer player;
    // An empty string from openNow means success.
    ASSERT_EQ (player.openNow (file.getFile(), 44100.0), juce::String());
    EXPECT_NEAR (player.getLength(), 0.1, 1e-9);
    EXPECT_FALSE (player.render (out.getArrayOfWritePointers(), 2, 1000)) << "not playing yet: the input is heard";
    player.play();
    ASSERT_TRUE (player.render (out.getArrayOfWritePointers(), 2, 1000));
    for (int i = 0; i < 1000; ++i)
    {
        // At the file's own rate the test expects exact equality, so no conversion may touch the
        // samples.
        ASSERT_EQ (out.getSample (0, i), audio.getSample (0, i)) << "at the same rate, sample for sample";
        ASSERT_EQ (out.getSample (1, i), audio.getSample (0, i)) << "a mono file in both channels";
    }
    // To the end: the rest of the last block is silence, and then the input is heard again.
    for (int b = 1; b < 5; ++b)
        ASSERT_TRUE (player.render (out.getArrayOfWritePointers(), 2, 1000));
    EXPECT_EQ (out.getSample (0, 409), audio.getSample (0, 4409));
    EXPECT_EQ (out.getSample (0, 410), 0.0f);
    EXPECT_FALSE (player.isPlaying());
    EXPECT_FALSE (player.render (out.getArrayOfWritePointers(), 2, 1000));

    // Looping: past the end it goes on from the start.
    player.setLooping (true);
    player.play();
    for (int b = 0; b < 5; ++b)
        ASSERT_TRUE (player.render (out.getArrayOfWritePointers(), 2, 1000));
    // Index 410 of the fifth block is file frame 4410, which has wrapped to 0: looping leaves no
    // gap.
    EXPECT_EQ (out.getSample (0, 410), audio.getSample (0, 0));
    EXPECT_TRUE (player.isPlaying());

    // At 48 kHz a second of 441 Hz, resampled: still a clean 441 Hz sine of the same level,
    // less than a sample away from where it was.
    juce::AudioBuffer<float> sine (1, 44100);
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / 44100.0));
    writeWav (file.getFile(), sine, 44100.0, 32);
    ASSERT_EQ (player.openNow (file.getFile(), 48000.0), juce::String());
    EXPECT_NEAR (player.getLength(), 1.0, 1e-4);
    player.setLooping (false);
    player.play();
    juce::AudioBuffer<float> resampled (1, 48000);
    ASSERT_TRUE (player.render (resampled.getArrayOfWritePointers(), 1, 48000));
    const double w = 2.0 * juce::MathConstants<double>::pi * 441.0 / 48000.0;
    double inPhase = 0.0, quadrature = 0.0;
    // Leaving out the first and last 1000 samples keeps the resampler's start and the file's end
    // out of the fit.
    const int from = 1000, to = 47000;
    for (int i = from; i < to; ++i)
    {
        inPhase += resampled.getSample (0, i) * std::sin (w * i);
        quadrature += resampled.getSample (0, i) * std::cos (w * i);
    }
    // Correlating with sine and cosine over many whole-ish cycles gives the amplitude as 2·|sum|/N
    // and the phase from atan2.
    const double amplitude = 2.0 * std::hypot (inPhase, quadrature) / (to - from), phase = std::atan2 (quadrature, inPhase);
    double residual = 0.0;
    for (int i = from; i < to; ++i)
        residual = std::max (residual, std::abs (resampled.getSample (0, i) - amplitude * std::sin (w * i + phase)));
    EXPECT_NEAR (amplitude, 0.5, 0.01);
    EXPECT_LT (residual, 1e-3);
    // phase / w converts the phase into 48 kHz samples of delay.
    EXPECT_LT (std::abs (phase / w), 0.5) << "samples late";
}

TEST (FilePlayer, RefusesBadFilesWithTheRenderersReasons)
{
    juce::TemporaryFile text (".wav"), truncated (".wav");
    text.getFile().replaceWithText ("not audio at all");
    writeWav (truncated.getFile(), ramp (2, 1000), 48000.0, 24);
    // Cutting the file to 30 bytes ends it inside the format chunk.
    std::filesystem::resize_file (truncated.getFile().getFullPathName().toStdString(), 30); // cut inside the format chunk
    // This name is never created, so the file is missing.
    const juce::File missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("torvafuzz-no-such-take.wav");
    for (const auto& file : { text.getFile(), truncated.getFile(), missing })
    {
        SCOPED_TRACE (file.getFullPathName());
        FilePlayer player;
        const auto problem = player.openNow (file, 48000.0);
        EXPECT_FALSE (problem.isEmpty());
        // The player must pass on the renderer's own message unchanged.
        EXPECT_EQ (problem, AudioFileInput::open (file).getError());
        EXPECT_FALSE (player.hasFile());
        // play() with no file must still leave render returning false.
        player.play();
        juce::AudioBuffer<float> out (2, 64);
        EXPECT_FALSE (player.render (out.getArrayOfWritePointers(), 2, 64));
    }
}
