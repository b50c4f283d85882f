/*
 * The audio thread writes and the recorder's own thread reads, with one of each. start() opens the
 * WAV writer and sizes a ring buffer and an AbstractFifo for bufferSeconds of audio. write()
 * copies blocks in on the audio thread, and run() drains the FIFO into the writer. The atomic
 * active flag decides whether write() accepts a block. busy lets stop() wait out a copy in
 * progress before the thread stops and the writer is destroyed.
 */
#include "TakeRecorder.h"

TakeRecorder::TakeRecorder() : juce::Thread ("TorvaFuzz take writer") {}

TakeRecorder::~TakeRecorder() { stop(); }

juce::String TakeRecorder::nameForNow (const juce::String& suffix)
{
    return "TorvaFuzz " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M.%S") + suffix + ".wav";
}

juce::Result TakeRecorder::start (const juce::File& target, double sampleRate, int numChannels, Format format)
{
    // Any running take is finished before a new file is opened.
    stop();
    // Written as !(rate > 0) so a NaN rate is rejected too.
    if (! (sampleRate > 0.0) || numChannels < 1)
        return juce::Result::fail ("nessun dispositivo audio in funzione");
    if (! target.getParentDirectory().createDirectory())
        return juce::Result::fail ("non posso creare la cartella " + target.getParentDirectory().getFullPathName());
    auto stream = std::make_unique<juce::FileOutputStream> (target);
    if (stream->failedToOpen())
        return juce::Result::fail ("non posso scrivere " + target.getFullPathName() + ": " + stream->getStatus().getErrorMessage());

    const int bits = format == Format::float32 ? 32 : 24;
    writer.reset (juce::WavAudioFormat().createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels, bits, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail ("non posso scrivere un WAV a " + juce::String (sampleRate) + " Hz");
    // Released only once the writer exists; on the failure return above, the unique_ptr still owns
    // the stream and deletes it.
    stream.release(); // the writer owns it now

    file = target;
    rate = sampleRate;
    channelCount = numChannels;
    // For example, 8 s at 48000 Hz gives 384000 frames per channel.
    const int frames = (int) std::ceil (bufferSeconds * sampleRate);
    ring.setSize (numChannels, frames);
    ring.clear();
    fifo.setTotalSize (frames);
    taken = 0;
    lost = 0;
    startThread();
    // active is set last, after the buffer is sized and the thread runs, so write() never sees a
    // half-prepared FIFO.
    active = true;
    return juce::Result::ok();
}

void TakeRecorder::stop()
{
    // Clearing active first means no new block is accepted while stop() waits.
    active = false;
    while (busy.load()) // a block the audio thread is copying in right now
        juce::Thread::yield();
    if (isThreadRunning())
    {
        signalThreadShouldExit();
        notify();
        // -1 waits with no timeout for run() to return.
        stopThread (-1); // the writer finishes the file before it ends
    }
    // The writer is deleted only after its thread has ended, since run() still uses it until then.
    writer.reset();
}

void TakeRecorder::write (const float* const* channels, int numChannels, int frames) noexcept
{
    if (frames <= 0 || ! active.load (std::memory_order_acquire))
        return;
    busy = true;
    if (active.load()) // stop() waits while busy, so the FIFO stays while this copies
    {
        int start1, size1, start2, size2;
        fifo.prepareToWrite (frames, start1, size1, start2, size2);
        // A block that does not fit whole is dropped whole and its frames count as lost, so the
        // file never holds part of a block.
        if (size1 + size2 < frames)
            lost.fetch_add (frames, std::memory_order_relaxed);
        else
        {
            for (int c = 0; c < channelCount; ++c)
            {
                // Take channels the block lacks, or that are null, get silence so every ring
                // channel stays aligned.
                const float* source = c < numChannels ? channels[c] : nullptr;
                if (source == nullptr)
                {
                    ring.clear (c, start1, size1);
                    ring.clear (c, start2, size2);
                    continue;
                }
                ring.copyFrom (c, start1, source, size1);
                ring.copyFrom (c, start2, source + size1, size2);
            }
            fifo.finishedWrite (frames);
            taken.fetch_add (frames, std::memory_order_relaxed);
        }
    }
    busy = false;
}

void TakeRecorder::drain()
{
    int start1, size1, start2, size2;
    // Everything ready is read in up to two pieces, because the ready region can wrap past the
    // ring's end.
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    if (size1 > 0)
        writer->writeFromAudioSampleBuffer (ring, start1, size1);
    if (size2 > 0)
        writer->writeFromAudioSampleBuffer (ring, start2, size2);
    fifo.finishedRead (size1 + size2);
}

void TakeRecorder::run()
{
    auto lastFlush = juce::Time::getMillisecondCounter();
    while (! threadShouldExit())
    {
        drain();
        // Unsigned subtraction still gives the right interval when the millisecond counter wraps.
        if (juce::Time::getMillisecondCounter() - lastFlush >= 1000)
        {
            writer->flush(); // the header's lengths as far as the take has come
            lastFlush = juce::Time::getMillisecondCounter();
        }
        // notify() from stop() wakes this wait early, so stopping does not sit out the full 20 ms.
        wait (20);
    }
    // One last drain after the exit request picks up blocks written before active was cleared.
    drain();
    writer->flush();
}
