#pragma once

// A plucked guitar string, synthesised: exact harmonics whose strengths follow a pluck a fifth
// of the way along the string, each dying away faster the higher it is, and a short burst of
// noise for the pick's attack. JUCE-free, for the tuner's tests and the benchmark.

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace rigtest
{
struct StringNote
{
    const char* name;
    int midiNote;
    double frequency (double referenceA4 = 440.0) const { return referenceA4 * std::pow (2.0, (midiNote - 69) / 12.0); }
};

/** The six open strings in standard tuning, then E5 and E6 (the top string's 12th and 24th frets). */
inline const StringNote guitarNotes[] { { "E2", 40 }, { "A2", 45 }, { "D3", 50 }, { "G3", 55 },
                                        { "B3", 59 }, { "E4", 64 }, { "E5", 76 }, { "E6", 88 } };

/** `lead` seconds of silence, then the pluck for `seconds`, its largest sample at `peak`. */
inline std::vector<float> pluckedString (double frequency, double sampleRate, double lead, double seconds, float peak, unsigned seed)
{
    constexpr double pi = 3.14159265358979323846;
    std::mt19937 random (seed);
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    const int start = (int) std::lround (lead * sampleRate), length = (int) std::lround (seconds * sampleRate);
    std::vector<double> sound ((size_t) length, 0.0);
    for (int h = 1; h <= 40 && h * frequency < 0.45 * sampleRate; ++h)
    {
        const double amplitude = std::fabs (std::sin (pi * h * 0.2 + 0.1)) / h;
        const double decay = 1.5 + 0.8 * h; // per second
        // The partial as a rotating, shrinking phasor: one complex multiply a sample.
        const std::complex<double> step = std::polar (std::exp (-decay / sampleRate), 2.0 * pi * h * frequency / sampleRate);
        std::complex<double> partial = std::polar (amplitude, 2.0 * pi * uniform (random));
        for (int i = 0; i < length; ++i, partial *= step)
            sound[(size_t) i] += partial.imag();
    }
    const int attack = (int) (0.004 * sampleRate);
    for (int i = 0; i < attack && i < length; ++i)
        sound[(size_t) i] += 0.5 * (2.0 * uniform (random) - 1.0) * (1.0 - (double) i / attack);

    double largest = 1e-30;
    for (const double s : sound)
        largest = std::max (largest, std::fabs (s));
    std::vector<float> out ((size_t) (start + length), 0.0f);
    for (int i = 0; i < length; ++i)
        out[(size_t) (start + i)] = (float) (sound[(size_t) i] / largest * peak);
    return out;
}
} // namespace rigtest
