// The audio thread must not allocate or lock. Every allocation and every mutex lock made by
// the test's own thread is counted while its flag is up (other threads, such as the
// framework's timer thread, are not the audio thread and are not counted).
#include "AudioProbe.h"
#include "ClapHost.h"
#include "FilePlayer.h"
#include "ProcessorTestSupport.h"
#include "TakeRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace
{
thread_local bool counting = false;
std::atomic<int> allocations { 0 };
std::atomic<int> locks { 0 };

void* countedAllocation (std::size_t size)
{
    if (counting)
        allocations.fetch_add (1, std::memory_order_relaxed);
    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

struct CountingScope
{
    CountingScope()
    {
        allocations = 0;
        locks = 0;
        counting = true;
    }
    ~CountingScope() { counting = false; }
};
} // namespace

void* operator new (std::size_t size) { return countedAllocation (size); }
void* operator new[] (std::size_t size) { return countedAllocation (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
// Declared first for compilers that leave sized deallocation off by default: the library
// may still call these, and they must free what the counting new above allocated.
#if ! __cpp_sized_deallocation
void operator delete (void* p, std::size_t) noexcept;
void operator delete[] (void* p, std::size_t) noexcept;
#endif
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFn = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<LockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
    if (counting)
        locks.fetch_add (1, std::memory_order_relaxed);
    return real (mutex);
}

using namespace TorvaFuzzTest;

TEST (RealTimeSafety, CountersSeeAllocationsAndLocks)
{
    CountingScope scope;
    auto* p = new int (3);
    delete p;
    std::mutex m;
    m.lock();
    m.unlock();
    EXPECT_EQ (allocations.load(), 1);
    EXPECT_EQ (locks.load(), 1);
}

TEST (RealTimeSafety, ProcessingAllocatesNothingAndTakesNoLock)
{
    for (const int channels : { 1, 2 })
    {
        TorvaFuzzProcessor p;
        prepare (p, channels, 48000.0, 512);
        juce::AudioBuffer<float> buffer (channels, 3 * 512 + 5);
        juce::MidiBuffer midi;
        juce::Random random (7);

        for (int round = 0; round < 6; ++round)
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
            buffer.setSample (0, 3, std::numeric_limits<float>::quiet_NaN());

            // Parameter changes from the host happen between blocks, on its own terms.
            setRaw (p, "diodes", (float) (round % 2));
            setRaw (p, "on", round == 3 ? 0.0f : 1.0f);
            setRaw (p, "gain", 0.1f * (float) round);

            CountingScope scope;
            for (const int size : { 512, 1, 3 * 512 + 5, 0, 100 })
            {
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), channels, size);
                p.processBlock (view, midi);
                p.processBlockBypassed (view, midi);
            }
            EXPECT_EQ (allocations.load(), 0) << "round " << round;
            EXPECT_EQ (locks.load(), 0) << "round " << round;
        }
    }
}

TEST (RealTimeSafety, FallingAsleepInSilenceAndWakingAllocateNothingAndTakeNoLock)
{
    for (const int channels : { 1, 2 })
    {
        TorvaFuzzProcessor p;
        prepare (p, channels, 48000.0, 512);
        juce::AudioBuffer<float> loud (channels, 512), quiet (channels, 512);
        juce::Random random (3);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < loud.getNumSamples(); ++i)
                loud.setSample (c, i, random.nextFloat() * 2.0f - 1.0f);
        juce::MidiBuffer midi;

        CountingScope scope;
        int silentBlocks = 0;
        for (int round = 0; round < 2; ++round)
        {
            p.processBlock (loud, midi);
            for (silentBlocks = 0; silentBlocks < 1000 && ! p.isAsleep(); ++silentBlocks)
            {
                quiet.clear();
                p.processBlock (quiet, midi);
            }
            quiet.clear();
            p.processBlock (quiet, midi);
            p.processBlockBypassed (quiet, midi);
        }
        EXPECT_TRUE (p.isAsleep());
        EXPECT_LT (silentBlocks, 1000);
        EXPECT_EQ (allocations.load(), 0);
        EXPECT_EQ (locks.load(), 0);
    }
}

// The app's own work on its audio thread: the tuner and meters, the take recorder's FIFO (also
// when it is full) and a file playing in place of the input (to its end and looping).
TEST (RealTimeSafety, TheAppsAudioPathsAllocateNothingAndTakeNoLock)
{
    const double rate = 48000.0;
    juce::TemporaryFile take (".wav"), di (".wav");
    {
        juce::AudioBuffer<float> tone (1, 4000);
        for (int i = 0; i < tone.getNumSamples(); ++i)
            tone.setSample (0, i, 0.5f * std::sin ((float) i * 0.05f));
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (di.getFile()), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    rig::AudioProbe probe;
    probe.prepare (rate);
    TakeRecorder recorder;
    ASSERT_TRUE (recorder.start (take.getFile(), rate, 2, TakeRecorder::Format::float32).wasOk());
    FilePlayer player;
    ASSERT_EQ (player.openNow (di.getFile(), rate), juce::String());

    juce::AudioBuffer<float> input (2, 3 * 512 + 5), output (2, 3 * 512 + 5);
    juce::Random random (5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (c, i, random.nextFloat() - 0.5f);
    input.setSample (0, 7, std::numeric_limits<float>::quiet_NaN());

    for (int round = 0; round < 4; ++round)
    {
        player.setLooping (round == 2);
        player.play();
        CountingScope scope;
        for (const int size : { 512, 1, 3 * 512 + 5, 0, 100 })
        {
            player.render (output.getArrayOfWritePointers(), 2, size);
            probe.measureInput (input.getArrayOfReadPointers(), 2, size);
            probe.measureOutput (output.getArrayOfReadPointers(), 2, size);
            recorder.write (output.getArrayOfReadPointers(), 2, size);
        }
        // Round 3 hands the recorder half a minute at once: the FIFO fills and frames are dropped.
        for (int repeat = 0; round == 3 && repeat < 1000; ++repeat)
            recorder.write (output.getArrayOfReadPointers(), 2, output.getNumSamples());
        EXPECT_EQ (allocations.load(), 0) << "round " << round;
        EXPECT_EQ (locks.load(), 0) << "round " << round;
    }
    rig::Snapshot snapshot;
    EXPECT_TRUE (probe.snapshots().pop (snapshot));
    EXPECT_GT (recorder.getFramesLost(), 0) << "the full FIFO was met";
    recorder.stop();
}

TEST (RealTimeSafety, ClapProcessAllocatesNothingAndTakesNoLock)
{
    // The built TorvaFuzz.clap through CLAP's own process call, with parameter events inside
    // the blocks (the host bypass among them), out of order, past the block and unusable.
    ClapHost::Module module (TORVAFUZZ_CLAP_PATH);
    ASSERT_TRUE (module.isLoaded()) << module.error();
    ClapHost::Instance plugin (module, "it.brambatifx.torvafuzz");
    ASSERT_TRUE (plugin.isValid());
    ASSERT_TRUE (plugin.activate (48000.0, 1, 512));

    constexpr uint32_t length = 3 * 512 + 5;
    std::vector<float> left (length), right (length);
    juce::Random random (11);
    for (uint32_t i = 0; i < length; ++i)
    {
        left[i] = random.nextFloat() * 2.0f - 1.0f;
        right[i] = random.nextFloat() * 2.0f - 1.0f;
    }
    left[3] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_EQ (plugin.process ({ left.data(), right.data() }, { left.data(), right.data() }, 512), CLAP_PROCESS_CONTINUE);
    {
        // The counters see inside the plug-in: saving its state locks the parameter state there.
        CountingScope scope;
        ASSERT_TRUE (plugin.saveState().has_value());
        ASSERT_GT (locks.load(), 0);
    }

    const clap_id gain = 3165055u, diodes = 815807304u, on = 3551u, bypass = 0x62797073u;
    ClapHost::InputEvents events;
    events.addValue (3, gain, 0.1);
    events.addValue (100, on, 0.0);
    events.addValue (50, diodes, 1.0);
    events.addValue (300, bypass, 1.0);
    events.addValue (301, gain, std::nan (""));
    events.addValue (400, 12345u, 0.5);
    events.addValue (700, bypass, 0.0);
    events.addValue (900, on, 1.0);
    events.addValue (100000, diodes, 0.0);

    float* channels[] { left.data(), right.data() };
    clap_audio_buffer_t audio { channels, nullptr, 2, 0, 0 };
    clap_output_events_t refuseAll { nullptr, [] (const clap_output_events_t*, const clap_event_header_t*) { return false; } };
    clap_process_t process {};
    process.steady_time = -1;
    process.audio_inputs = &audio;
    process.audio_outputs = &audio;
    process.audio_inputs_count = process.audio_outputs_count = 1;
    process.in_events = events.list();
    process.out_events = &refuseAll;

    CountingScope scope;
    for (const uint32_t frames : { 512u, 1u, length, 0u, 100u })
    {
        process.frames_count = frames;
        plugin.plugin->process (plugin.plugin, &process);
    }
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (locks.load(), 0);
}
