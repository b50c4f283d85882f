/*
 * Builds a synthetic test take, renders files through an external tool run under timeout, and
 * compares takes sample by sample or by cross-correlation. It also collects a process's thread
 * stacks through gdb.
 */
#include "TakeTools.h"

#include "../lv2/Subprocess.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace TakeTools
{
AudioFile::Audio pluckedStrings (double sampleRate, int channels, double seconds)
{
    AudioFile::Audio audio;
    audio.sampleRate = sampleRate;
    // For example, 2 s at 48000 Hz gives 96000 samples, all zero at first.
    const auto length = (size_t) std::lround (seconds * sampleRate);
    audio.channels.assign ((size_t) channels, std::vector<float> (length, 0.0f));
    // E2, A2, D3, G3, B3, E4 and a two-note chord, a quarter of a second apart after 0.3 s of silence.
    const double notes[] = { 82.41, 110.0, 146.83, 196.0, 246.94, 329.63, 220.0, 277.18 };
    for (size_t n = 0; n < std::size (notes); ++n)
    {
        // Notes 0 to 5 start at 0.3, 0.55 … 1.55 s. Notes 6 and 7 are both capped at slot 6 and
        // start together at 1.8 s, making the chord; a start past the end adds nothing.
        const auto start = (size_t) std::lround ((0.3 + 0.25 * (double) (n < 6 ? n : 6)) * sampleRate);
        for (size_t i = start; i < length; ++i)
        {
            const double t = (double) (i - start) / sampleRate;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin (2.0 * M_PI * notes[n] * h * t) * std::exp (-t * (1.5 + 0.8 * h)) / h;
            // A linear ramp that reaches full level after 0.5 ms.
            const double attack = std::min (1.0, t * 2000.0);
            // Channel 0 is at full level; every other channel is scaled by 0.8.
            for (int c = 0; c < channels; ++c)
                audio.channels[(size_t) c][i] += (float) (0.12 * attack * v * (c == 0 ? 1.0 : 0.8));
        }
    }
    return audio;
}

AudioFile::Audio render (const std::string& renderTool, const std::string& bundle, const std::string& input,
                         const std::string& output, const std::vector<std::string>& settings,
                         const std::vector<std::string>& options)
{
    // timeout sends a termination signal after 300 s and kills the process 10 s later.
    std::vector<std::string> args { "timeout", "--kill-after=10", "300", renderTool, "--plugin", bundle,
                                    "--format", "float32", input, "-o", output };
    for (const auto& s : settings)
    {
        args.push_back ("--set");
        args.push_back (s);
    }
    args.insert (args.end(), options.begin(), options.end());
    // Any nonzero exit, including one caused by the timeout, gives empty audio without reading the
    // output file.
    if (Subprocess::run (args).exitCode != 0)
        return {};
    return AudioFile::read (output);
}

double largestDifference (const AudioFile::Audio& a, const AudioFile::Audio& b, int from, int to)
{
    // A returned maximum makes any tolerance comparison fail. from is not checked.
    if (a.numChannels() != b.numChannels() || a.numSamples() < to || b.numSamples() < to)
        return std::numeric_limits<double>::max();
    double largest = 0.0;
    for (int c = 0; c < a.numChannels(); ++c)
        for (int i = from; i < to; ++i)
            largest = std::max (largest, (double) std::abs (a.channels[(size_t) c][(size_t) i] - b.channels[(size_t) c][(size_t) i]));
    return largest;
}

int bestLag (const AudioFile::Audio& a, const AudioFile::Audio& b, int range)
{
    // n is shortened by 2·range, so i + lag stays inside b. For example, with range 100 and 1000
    // samples, n = 800, and indexes run from 0 to 899. Only channel 0 is used.
    const int n = std::min (a.numSamples(), b.numSamples()) - 2 * range;
    int best = 0;
    double bestScore = -std::numeric_limits<double>::max();
    for (int lag = -range; lag <= range; ++lag)
    {
        double score = 0.0;
        for (int i = range; i < n; ++i)
            score += (double) a.channels[0][(size_t) i] * (double) b.channels[0][(size_t) (i + lag)];
        // The strict comparison keeps the most negative of equally scoring lags.
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

bool allFinite (const AudioFile::Audio& a)
{
    for (const auto& channel : a.channels)
        for (float v : channel)
            if (! std::isfinite (v))
                return false;
    return true;
}
std::string threadStacks (int pid)
{
    // gdb is killed if it runs longer than 120 s.
    const auto gdb = Subprocess::run ({ "timeout", "--kill-after=10", "120", "gdb", "-p", std::to_string (pid), "-batch", "-ex",
                                        "thread apply all bt 25" });
    std::string stacks;
    size_t from = 0;
    // Keeps only lines that end in a newline, and skips gdb's "[New …" thread announcements.
    for (size_t end; (end = gdb.output.find ('\n', from)) != std::string::npos; from = end + 1)
        if (gdb.output.compare (from, 5, "[New ") != 0)
            stacks += gdb.output.substr (from, end - from + 1);
    return stacks;
}
} // namespace TakeTools
