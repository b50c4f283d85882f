#pragma once

// The renderer's reading of an audio file: JUCE's WAV and AIFF readers behind the renderer's
// own checks, so that whatever a file holds gives either audio of a known, bounded length or
// one line saying why not. The fuzz target reads through this same class.

#include <juce_audio_formats/juce_audio_formats.h>

class AudioFileInput
{
public:
    /** Reads the header from the stream; `name` is how messages name the file. */
    AudioFileInput (std::unique_ptr<juce::InputStream> stream, const juce::String& name);
    static AudioFileInput open (const juce::File&);

    bool isOpen() const { return reader != nullptr; }
    /** Why the file cannot be rendered (one line), when it is not open. */
    const juce::String& getError() const { return error; }
    /** One line when the file holds less audio than its header declares: a recording cut short. */
    const juce::String& getWarning() const { return warning; }

    int getNumChannels() const { return (int) reader->numChannels; }
    double getSampleRate() const { return reader->sampleRate; }
    int getBitsPerSample() const { return (int) reader->bitsPerSample; }
    /** Frames the header declares, and the frames the file holds (never more than declared). */
    juce::int64 getDeclaredLength() const { return declared; }
    juce::int64 getLength() const { return length; }

    /** Reads `count` frames from `start` into the buffer's first channels, from sample 0;
        frames past the length are silence. */
    void read (juce::AudioBuffer<float>& buffer, int count, juce::int64 start);

    static constexpr double lowestRate = 8000.0, highestRate = 768000.0;

private:
    void check (const juce::String& name);

    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 declared = 0, length = 0, dataStart = -1;
    juce::String error, warning;
};
