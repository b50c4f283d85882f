#pragma once

// What the real-host tests (Ardour, Audacity) share: the test take, the renderer's take at the
// same settings, and the comparisons between a host's take and the renderer's.

#include "../lv2/AudioFile.h"

#include <string>
#include <vector>

namespace TakeTools
{
/** A few seconds of plucked strings at any rate: silence first, then notes of decaying harmonics
    from E2 up, stereo (the right a little quieter) or mono. */
AudioFile::Audio pluckedStrings (double sampleRate, int channels, double seconds);

/** Renders a file through a bundle with torvafuzz-render (32-bit float), with --set ID=VALUE
    settings and any further options; no channels if it fails. */
AudioFile::Audio render (const std::string& renderTool, const std::string& bundle, const std::string& input,
                         const std::string& output, const std::vector<std::string>& settings,
                         const std::vector<std::string>& options = {});

/** The largest difference between two takes over [from, to) of every channel, or a huge number
    when their channel counts differ or either is shorter than to. */
double largestDifference (const AudioFile::Audio& a, const AudioFile::Audio& b, int from, int to);

/** The shift (within +-range samples) at which b best matches a, by cross-correlation. */
int bestLag (const AudioFile::Audio& a, const AudioFile::Audio& b, int range);

bool allFinite (const AudioFile::Audio& a);

/** The stacks of all the threads of a running process (gdb, batch mode), for a hang's report. */
std::string threadStacks (int pid);
} // namespace TakeTools
