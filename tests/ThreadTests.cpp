// The audio thread beside the others a host runs: parameter edits from one thread (automation,
// the editor) and state saves and loads from another, while blocks are processed. Under the
// thread sanitizer this shows any data race; in every build the output must stay finite.
#include "ProcessorTestSupport.h"
#include "StateBlob.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace TorvaFuzzTest;

// Three threads share one processor: an editor thread, a state thread and this test thread in the
// audio role. Nothing in the test serialises them, so the sanitizer sees every access the
// processor makes from each side.
TEST (Threads, EditsAndStateTrafficBesideTheAudioThreadKeepTheOutputFinite)
{
    for (const int channels : { 1, 2 })
    {
        TorvaFuzzProcessor p;
        prepare (p, channels, 48000.0, 256);

        // The blob gives gain twice, the second time as nan, and gives level as -inf. Odd rounds
        // of the state thread load it while blocks run, so non-finite and duplicated values reach
        // setStateInformation in the middle of processing.
        const auto hostile = makeBlob ("<PARAMS><PARAM id=\"gain\" value=\"0.3\"/><PARAM id=\"gain\" value=\"nan\"/>"
                                       "<PARAM id=\"level\" value=\"-inf\"/></PARAMS>");

        std::atomic<bool> done { false };
        std::atomic<int> nonFinite { 0 };

        // Each pass picks a random parameter and sets it to a value in [0, 1) inside a change
        // gesture. The seed fixes the order of edits but not which block each edit lands in,
        // because that depends on thread timing.
        std::thread editor ([&] {
            juce::Random random (11);
            auto& parameters = p.getParameters();
            while (! done.load())
            {
                auto* parameter = parameters[random.nextInt (parameters.size())];
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (random.nextFloat());
                parameter->endChangeGesture();
            }
        });

        std::thread state ([&] {
            juce::MemoryBlock saved;
            // Even rounds reload what was just saved and odd rounds load the hostile blob. For
            // example, round 0 is a clean round trip and round 1 is hostile, so the state keeps
            // flipping between valid and invalid input.
            for (int round = 0; ! done.load(); ++round)
            {
                p.getStateInformation (saved);
                if (round % 2 == 0)
                    p.setStateInformation (saved.getData(), (int) saved.getSize());
                else
                    p.setStateInformation (hostile.getData(), (int) hostile.getSize());
            }
        });

        juce::AudioBuffer<float> buffer (channels, 256);
        juce::MidiBuffer midi;
        // 400 blocks of 256 samples is 102400 samples, about 2.1 s at 48 kHz, processed as fast as
        // possible. The phase uses block * 256 + i, so the sine runs on across block edges, and
        // each channel is shifted by c radians.
        for (int block = 0; block < 400; ++block)
        {
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, 0.8f * std::sin (0.03f * (float) (block * 256 + i) + (float) c));

            // Blocks 49, 99, up to 399 take the bypassed path, 8 of the 400 blocks. This exercises
            // switching in and out of bypass while edits and state loads are in flight.
            if (block % 50 == 49)
                p.processBlockBypassed (buffer, midi);
            else
                p.processBlock (buffer, midi);

            // Non-finite samples are counted rather than asserted, so one check after the threads
            // are joined reports them for each channel count.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < 256; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        ++nonFinite;
        }

        // The worker loops only stop on done, so it must be set before either join or the joins
        // never return.
        done = true;
        editor.join();
        state.join();
        EXPECT_EQ (nonFinite.load(), 0) << channels << " channels";
    }
}
