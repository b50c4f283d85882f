// Fuzz target: a saved state and a stream of host calls, played into two fresh instances.
//
// Input layout: one flag byte, a state blob (24-bit length, then bytes; with flag bit 0 the
// bytes are XML text and get the binary wrapper around them), a layout byte, a 24-bit rate
// (8 to 384 kHz), a 16-bit prepared block size, then operations until the input runs out.
// Checks: no crash or sanitizer report; finite output for finite input; save, reload and save
// again gives the same blob and values; the two instances give the same output bit for bit.
#include "FuzzInput.h"
#include "FuzzTarget.h"
#include "ProcessorTestSupport.h"
#include "StateBlob.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceRuntime;
std::unique_ptr<TorvaFuzzProcessor> reloadTarget;

[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "torvafuzz fuzz check failed: %s\n", what);
    std::abort();
}

juce::MemoryBlock wrap (const std::vector<uint8_t>& text)
{
    return TorvaFuzzTest::makeBlob (std::string (text.begin(), text.end()));
}

std::vector<float> values (TorvaFuzzProcessor& p)
{
    std::vector<float> v;
    for (auto* id : { "gain", "bass", "treble", "level", "diodes", "on" })
        v.push_back (p.parameters.getRawParameterValue (id)->load());
    return v;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

void checkSaveReloadSave (TorvaFuzzProcessor& p)
{
    juce::MemoryBlock first, second;
    p.getStateInformation (first);
    // One instance serves every reload: a save holds all six parameters, so what the
    // instance held before cannot show through.
    if (reloadTarget == nullptr)
        reloadTarget = std::make_unique<TorvaFuzzProcessor>();
    auto& reloaded = *reloadTarget;
    reloaded.setStateInformation (first.getData(), (int) first.getSize());
    reloaded.getStateInformation (second);
    if (first != second)
        fail ("save, reload, save gave another blob");
    if (! sameBits (values (p), values (reloaded)))
        fail ("save and reload gave other values");
}

/** Both instances get every call; their outputs must agree bit for bit. */
struct Pair
{
    TorvaFuzzProcessor a, b;
    int channels = 2;
    int prepared = 512;
    bool nonFiniteIn = false;

    void prepare (int numChannels, double rate, int blockSize)
    {
        channels = numChannels;
        prepared = blockSize;
        for (auto* p : { &a, &b })
        {
            p->releaseResources();
            TorvaFuzzTest::prepare (*p, numChannels, rate, blockSize);
        }
    }

    void process (FuzzInput& in, bool bypassed)
    {
        // 0, 1, up to the prepared size, or beyond it.
        const uint8_t shape = in.byte();
        const uint32_t length = in.word (2);
        const int size = shape < 16 ? shape % 2
                                    : (shape < 200 ? 1 + (int) (length % (uint32_t) prepared)
                                                   : prepared + 1 + (int) (length % (uint32_t) (prepared + 1)));
        const uint32_t seed = in.word (2);
        const uint8_t special = in.byte();

        juce::AudioBuffer<float> bufferA (channels, juce::jmax (1, size)), bufferB (channels, juce::jmax (1, size));
        juce::Random random ((juce::int64) seed);
        const float amplitude = special < 128 ? 1.0f : (special < 200 ? 4.0f : 2.0e4f);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < size; ++i)
                bufferA.setSample (c, i, amplitude * (random.nextFloat() * 2.0f - 1.0f));
        if (special == 255 && size > 0)
        {
            bufferA.setSample (0, size / 2, std::numeric_limits<float>::quiet_NaN());
            bufferA.setSample (channels - 1, 0, -std::numeric_limits<float>::infinity());
            nonFiniteIn = true;
        }
        bufferB.makeCopyOf (bufferA, true);

        juce::AudioBuffer<float> viewA (bufferA.getArrayOfWritePointers(), channels, size);
        juce::AudioBuffer<float> viewB (bufferB.getArrayOfWritePointers(), channels, size);
        juce::MidiBuffer midi;
        if (bypassed)
        {
            a.processBlockBypassed (viewA, midi);
            b.processBlockBypassed (viewB, midi);
        }
        else
        {
            a.processBlock (viewA, midi);
            b.processBlock (viewB, midi);
        }

        for (int c = 0; c < channels; ++c)
        {
            const float* x = viewA.getReadPointer (c);
            const float* y = viewB.getReadPointer (c);
            if (std::memcmp (x, y, sizeof (float) * (size_t) size) != 0)
                fail ("two fresh instances gave different output");
            if (! nonFiniteIn)
                for (int i = 0; i < size; ++i)
                    if (! std::isfinite (x[i]))
                        fail ("non-finite output for finite input");
        }
    }

    void setParameter (FuzzInput& in)
    {
        const auto& parameters = a.getParameters();
        const int index = in.byte() % parameters.size();
        const uint8_t kind = in.byte();
        // Hosts send normalised values from 0 to 1 (the framework's wrappers clamp them).
        const float special[] { 0.0f, 1.0f, 0.005f, 0.995f, 0.5f, 0.4999f };
        const float value = kind < 200 ? (float) in.word (2) / 65535.0f : special[kind % std::size (special)];
        for (auto* p : { &a, &b })
            p->getParameters()[index]->setValueNotifyingHost (value);
    }

    void restore (const juce::MemoryBlock& blob)
    {
        for (auto* p : { &a, &b })
            p->setStateInformation (blob.getData(), (int) blob.getSize());
        checkSaveReloadSave (a);
        if (! sameBits (values (a), values (b)))
            fail ("the same state gave two instances different values");
    }
};

double rateFrom (uint32_t bits24) { return 8000.0 + (384000.0 - 8000.0) * (double) bits24 / 16777215.0; }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter state runs a timer, which wants the message machinery in place. libFuzzer
    // ends with exit(), so an exit handler tears the machinery down. Exit handlers run in
    // reverse order of registration, static destructors included: one round through an
    // instance first makes the framework's lazily built statics (the timer thread's among
    // them) register before the handler, so they outlive it.
    juceRuntime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    {
        static const uint8_t warmUp[] { 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0 };
        LLVMFuzzerTestOneInput (warmUp, sizeof (warmUp));
    }
    std::atexit ([] {
        reloadTarget.reset();
        juceRuntime.reset();
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzInput in (data, size);
    const uint8_t flags = in.byte();
    const auto stateBytes = in.bytes (in.word (3));
    const juce::MemoryBlock blob = (flags & 1) != 0 ? wrap (stateBytes) : juce::MemoryBlock (stateBytes.data(), stateBytes.size());

    Pair pair;
    pair.restore (blob);

    const int channels = (in.byte() & 1) != 0 ? 1 : 2;
    pair.prepare (channels, rateFrom (in.word (3)), 1 + (int) (in.word (2) % 1024));

    for (int operations = 0; ! in.done() && operations < 32; ++operations)
    {
        switch (in.byte() % 6)
        {
            case 0: pair.process (in, false); break;
            case 1: pair.process (in, true); break;
            case 2: pair.setParameter (in); break;
            case 3: checkSaveReloadSave (pair.a); break;
            case 4: pair.restore (wrap (in.bytes (in.byte()))); break;
            default: pair.prepare ((in.byte() & 1) != 0 ? 1 : 2, rateFrom (in.word (3)), 1 + (int) (in.word (2) % 1024)); break;
        }
    }

    checkSaveReloadSave (pair.a);
    return 0;
}
