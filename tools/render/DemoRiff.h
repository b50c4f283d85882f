#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace TorvaFuzzDemo
{
/** A few seconds of a synthesized guitar riff (plucked strings: palm-muted chugs, a short
    lick and a ringing chord), the same samples on every run. Mono. */
juce::AudioBuffer<float> makeRiff (double sampleRate);
} // namespace TorvaFuzzDemo
