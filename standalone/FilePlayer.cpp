/*
 * Loads an audio file on a background thread, resamples it to the device rate and hands the
 * finished Take to the audio thread through an atomic pointer. runJob does the work, and run posts
 * its result to the message thread. There, apply resets or rescales the position and publish swaps
 * the take in. publish waits on the busy flag that render raises while copying, so an old take is
 * freed only once the audio thread has let it go.
 */
#include "FilePlayer.h"

#include "render/AudioFileInput.h"

FilePlayer::FilePlayer() : juce::Thread ("TorvaFuzz file reader") {}

// The flag is cleared first so a result already posted by run finds it false and does nothing;
// then the thread is waited for without limit.
FilePlayer::~FilePlayer()
{
    *alive = false;
    stopThread (-1);
    publish (nullptr);
}

void FilePlayer::open (const juce::File& f, double rate, std::function<void (juce::String)> done)
{
    stopThread (-1);
    jobFile = f;
    deviceRate = rate;
    onDone = std::move (done);
    startJob();
}

void FilePlayer::setDeviceRate (double rate)
{
    if (juce::exactlyEqual (rate, deviceRate) || ! (rate > 0.0))
        return;
    deviceRate = rate;
    // originalRate is set only once a file has been read; an empty jobFile makes the job resample
    // the samples already in original instead of reading again.
    if (originalRate > 0.0)
    {
        stopThread (-1);
        jobFile = juce::File();
        startJob();
    }
}

void FilePlayer::startJob()
{
    jobRate = deviceRate;
    startThread();
}

void FilePlayer::play() noexcept
{
    if (current.load() == nullptr)
        return;
    if (auto* take = current.load(); position.load() >= take->audio.getNumSamples())
        position = 0;
    playing = true;
}

double FilePlayer::getPosition() const noexcept
{
    auto* take = loaded.get();
    return take != nullptr && take->rate > 0.0 ? (double) position.load() / take->rate : 0.0;
}

double FilePlayer::getLength() const noexcept
{
    auto* take = loaded.get();
    return take != nullptr && take->rate > 0.0 ? take->audio.getNumSamples() / take->rate : 0.0;
}

juce::String FilePlayer::runJob (std::unique_ptr<Take>& take)
{
    if (jobFile != juce::File())
    {
        auto input = AudioFileInput::open (jobFile);
        if (! input.isOpen())
            return input.getError();
        // Frames are compared against seconds times rate: at 44100 Hz the limit is 1200 × 44100 =
        // 52,920,000 frames.
        if ((double) input.getLength() > longestSeconds * input.getSampleRate())
            return juce::String::fromUTF8 ("dura pi\xc3\xb9 di ") + juce::String ((int) (longestSeconds / 60.0))
                   + juce::String::fromUTF8 (" minuti, pi\xc3\xb9 di quanto l'app tenga in memoria");
        original.setSize (input.getNumChannels(), (int) input.getLength());
        input.read (original, (int) input.getLength(), 0);
        originalRate = input.getSampleRate();
    }
    // With no file read yet, or no device rate, the job ends with no problem and the take left
    // null.
    if (! (originalRate > 0.0 && jobRate > 0.0))
        return {};

    take = std::make_unique<Take>();
    take->rate = jobRate;
    if (juce::exactlyEqual (jobRate, originalRate))
    {
        take->audio.makeCopyOf (original);
        return {};
    }
    // Windowed-sinc resampling of the whole take, its delay taken off the start.
    const double ratio = originalRate / jobRate;
    const int latency = (int) std::ceil (juce::WindowedSincInterpolator::getBaseLatency());
    const int outLength = (int) std::ceil (original.getNumSamples() / ratio);
    // The interpolator's delay is in input samples; divided by ratio it counts output samples,
    // which are produced extra and dropped from the front.
    const int skip = (int) std::lround (latency / ratio);
    // Zeros past the end let the interpolator read beyond the last sample, so the delay does not
    // cut off the tail.
    juce::AudioBuffer<float> padded (original.getNumChannels(), original.getNumSamples() + 2 * latency + 4);
    padded.clear();
    for (int c = 0; c < original.getNumChannels(); ++c)
        padded.copyFrom (c, 0, original, c, 0, original.getNumSamples());
    juce::AudioBuffer<float> out (original.getNumChannels(), outLength + skip);
    take->audio.setSize (original.getNumChannels(), outLength);
    for (int c = 0; c < original.getNumChannels(); ++c)
    {
        juce::WindowedSincInterpolator interpolator;
        interpolator.process (ratio, padded.getReadPointer (c), out.getWritePointer (c), out.getNumSamples());
        take->audio.copyFrom (c, 0, out, c, skip, outLength);
    }
    return {};
}

void FilePlayer::apply (std::unique_ptr<Take> take, const juce::String& problem, const juce::File& opened)
{
    if (problem.isNotEmpty())
        return;
    if (opened != juce::File())
    {
        stop();
        position = 0;
        file = opened;
    }
    else if (loaded != nullptr && take != nullptr && loaded->rate > 0.0) // the same place at the new rate
        position = (juce::int64) ((double) position.load() * take->rate / loaded->rate);
    publish (std::move (take));
}

juce::String FilePlayer::openNow (const juce::File& f, double rate)
{
    stopThread (-1);
    jobFile = f;
    jobRate = deviceRate = rate;
    std::unique_ptr<Take> take;
    const auto problem = runJob (take);
    apply (std::move (take), problem, f);
    return problem;
}

void FilePlayer::run()
{
    std::unique_ptr<Take> take;
    const auto problem = runJob (take);
    // The take travels as a raw pointer and is owned again inside the callback; opened is captured
    // now, since jobFile may change before the callback runs.
    juce::MessageManager::callAsync ([this, token = alive, result = take.release(), problem, opened = jobFile] {
        std::unique_ptr<Take> owned (result);
        if (! *token)
            return;
        apply (std::move (owned), problem, opened);
        if (opened != juce::File() && onDone != nullptr)
            onDone (problem);
    });
}

void FilePlayer::publish (std::unique_ptr<Take> take)
{
    current = take.get();
    while (busy.load()) // the audio thread may still be copying from the old take
        juce::Thread::yield();
    loaded = std::move (take);
}

bool FilePlayer::render (float* const* channels, int numChannels, int frames) noexcept
{
    if (! playing.load (std::memory_order_acquire))
        return false;
    busy = true;
    auto* take = current.load();
    const bool used = take != nullptr && take->audio.getNumChannels() > 0;
    if (used)
    {
        const auto length = (juce::int64) take->audio.getNumSamples();
        auto at = position.load();
        for (int done = 0; done < frames;)
        {
            if (at >= length && looping.load() && length > 0)
                at = 0;
            const int chunk = at >= length ? frames - done : (int) std::min<juce::int64> (frames - done, length - at);
            for (int c = 0; c < numChannels; ++c)
            {
                if (channels[c] == nullptr)
                    continue;
                // Past the end the channel is cleared; otherwise a channel beyond the take's last
                // reads its last one, so a mono take fills every output.
                if (at >= length)
                    juce::FloatVectorOperations::clear (channels[c] + done, chunk);
                else
                    juce::FloatVectorOperations::copy (channels[c] + done,
                                                       take->audio.getReadPointer (std::min (c, take->audio.getNumChannels() - 1), (int) at), chunk);
            }
            if (at >= length)
                playing = false; // the end, without looping: the rest of the block is silence
            else
                at += chunk;
            done += chunk;
        }
        position = at;
    }
    busy = false;
    // False with no take, or one without channels, so the caller uses the input even while playing
    // is set.
    return used;
}
