/*
 * Reads and writes WAV audio through libsndfile, converting between the file's interleaved frames
 * and one float vector per channel. read fills an Audio whose channel vectors all have the same
 * length, and writeFloat interleaves them back into a 32-bit float WAV.
 */
#pragma once

// WAV files through libsndfile, as planar float channels.

#include <sndfile.h>

#include <string>
#include <vector>

namespace AudioFile
{
struct Audio
{
    // One vector per channel; numSamples uses only channel 0's length, so every channel must hold
    // the same number of samples.
    std::vector<std::vector<float>> channels;
    double sampleRate = 0.0;

    int numChannels() const { return (int) channels.size(); }
    int numSamples() const { return channels.empty() ? 0 : (int) channels[0].size(); }
};

/** The file's audio, or no channels if it cannot be read. */
inline Audio read (const std::string& path)
{
    Audio audio;
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return audio;
    // Room for every frame of every channel; 1000 stereo frames give 2000 floats.
    std::vector<float> interleaved ((size_t) (info.frames * info.channels));
    const auto frames = sf_readf_float (file, interleaved.data(), info.frames);
    sf_close (file);
    audio.sampleRate = info.samplerate;
    // Each channel is sized by the frames actually read, which may be fewer than info.frames.
    audio.channels.assign ((size_t) info.channels, std::vector<float> ((size_t) frames));
    for (sf_count_t i = 0; i < frames; ++i)
        for (int c = 0; c < info.channels; ++c)
            audio.channels[(size_t) c][(size_t) i] = interleaved[(size_t) (i * info.channels + c)];
    return audio;
}

/** Writes 32-bit float WAV; false on failure. */
inline bool writeFloat (const std::string& path, const Audio& audio)
{
    SF_INFO info {};
    info.samplerate = (int) audio.sampleRate;
    info.channels = audio.numChannels();
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    if (file == nullptr)
        return false;
    std::vector<float> interleaved ((size_t) (audio.numSamples() * audio.numChannels()));
    for (int i = 0; i < audio.numSamples(); ++i)
        for (int c = 0; c < audio.numChannels(); ++c)
            interleaved[(size_t) (i * audio.numChannels() + c)] = audio.channels[(size_t) c][(size_t) i];
    // ok holds only when every frame was written; the file is closed either way.
    const bool ok = sf_writef_float (file, interleaved.data(), audio.numSamples()) == audio.numSamples();
    return sf_close (file) == 0 && ok;
}
} // namespace AudioFile
