// Fuzz target over the renderer's reading of audio files: any bytes, read as a WAV or AIFF file
// through AudioFileInput, either give one line saying why not, or audio whose length the bytes
// can hold, read to the end without a sanitizer report or a JUCE assertion.
#include "fuzz/FuzzTarget.h"
#include "render/AudioFileInput.h"

#include <cstdio>
#include <cstdlib>

namespace
{
void expect (bool condition, const char* what, const AudioFileInput* input = nullptr)
{
    if (condition)
        return;
    std::fprintf (stderr, "audio file fuzz: %s\n", what);
    if (input != nullptr)
        std::fprintf (stderr, "  %d channels, %d bits, %lld frames declared, %lld held\n", input->getNumChannels(),
                      input->getBitsPerSample(), (long long) input->getDeclaredLength(), (long long) input->getLength());
    std::abort();
}

bool isOneLine (const juce::String& text) { return text.isNotEmpty() && ! text.containsAnyOf ("\r\n"); }
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    AudioFileInput input (std::make_unique<juce::MemoryInputStream> (data, size, false), "input.wav");
    if (! input.isOpen())
    {
        expect (isOneLine (input.getError()), "a refusal is one line");
        return 0;
    }
    const int channels = input.getNumChannels();
    expect (channels == 1 || channels == 2, "mono or stereo");
    expect (input.getSampleRate() >= AudioFileInput::lowestRate && input.getSampleRate() <= AudioFileInput::highestRate, "a rate in range");
    expect (input.getLength() >= 0 && input.getLength() <= input.getDeclaredLength(), "no more than declared");
    const juce::int64 bytesPerFrame = channels * input.getBitsPerSample() / 8;
    expect (input.getLength() <= (juce::int64) size / bytesPerFrame, "no more frames than the bytes hold", &input);
    expect ((input.getLength() < input.getDeclaredLength()) == isOneLine (input.getWarning()), "a warning exactly when cut short");

    constexpr int block = 4096;
    juce::AudioBuffer<float> buffer (2, block);
    for (juce::int64 start = 0; start < input.getLength() + block; start += block)
        input.read (buffer, block, start);
    return 0;
}
