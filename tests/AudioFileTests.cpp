// torvafuzz-render on malformed audio files: the fuzz target's corpus (tests/fuzz/audio-corpus,
// written by make_audio_corpus.py) rendered one by one. Each file gives one line and exit 1, or
// a render of exactly the audio it holds; never a crash, a hang or a partial output file.
#include "HostTestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
struct Run
{
    int exitCode;
    juce::String stdErr;
};

/** Runs the renderer with stdout to /dev/null and returns its stderr. */
Run renderQuietly (const juce::File& input, const juce::File& output, const juce::File& errors)
{
    juce::ChildProcess process;
    const auto command = juce::StringArray { "sh", "-c",
        "exec \"$0\" \"$1\" -o \"$2\" --no-latency-compensation --block 64 -q 2>\"$3\" >/dev/null",
        TORVAFUZZ_RENDER_TOOL, input.getFullPathName(), output.getFullPathName(), errors.getFullPathName() };
    if (! process.start (command, 0))
        return { -1, {} };
    if (! process.waitForProcessToFinish (60000))
    {
        process.kill();
        return { -2, "did not finish within a minute" };
    }
    return { (int) process.getExitCode(), errors.loadFileAsString() };
}

/** What a file must give: an error (frames 0), or that many frames, the first ones of the
    render of a well-made file, with a warning when the file holds less than it declares. */
struct Expected
{
    const char* file;
    int frames;
    const char* sameAs = nullptr;
    bool warns = false;
};
} // namespace

TEST (AudioFiles, MalformedHeadersGiveOneLineOrTheAudioTheFileHolds)
{
    const juce::File corpus (TORVAFUZZ_AUDIO_CORPUS);
    const Expected table[] {
        { "good-mono-16.wav", 100 },
        { "good-stereo-24.wav", 100 },
        { "good-mono-8.wav", 100 },
        { "good-float-32.wav", 100 },
        { "good-extensible.wav", 100 },
        { "good-mono-16.aiff", 100 },
        // Sizes that lie: what the file holds is rendered, with a warning where it is less
        // than the header declares.
        { "data-declares-4gb.wav", 100, "good-mono-16.wav", true },
        { "data-declares-more-ends-mid-frame.wav", 100, "good-mono-16.wav", true },
        { "riff-declares-4gb.wav", 100, "good-mono-16.wav" },
        { "riff-declares-nothing.wav", 0 },
        { "cut-inside-data.wav", 50, "good-mono-16.wav", true },
        { "cut-inside-fmt.wav", 0 },
        { "cut-inside-data-header.wav", 0 },
        { "fmt-declares-4gb.wav", 0 },
        { "chunk-before-data-declares-4gb.wav", 0 },
        { "rf64-without-ds64.wav", 0 },
        { "ssnd-declares-4gb.aiff", 100, "good-mono-16.aiff", true },
        { "comm-declares-more-frames.aiff", 100, "good-mono-16.aiff", true },
        { "cut-inside-ssnd.aiff", 13, "good-mono-16.aiff", true },
        // Absurd numbers in the format.
        { "zero-channels.wav", 0 },
        { "six-channels.wav", 0 },
        { "65535-channels.wav", 0 },
        { "zero-rate.wav", 0 },
        { "rate-4294967295.wav", 0 },
        { "rate-7999.wav", 0 },
        { "rate-768001.wav", 0 },
        { "zero-bits.wav", 0 },
        { "12-bits.wav", 0 },
        { "64-bit-integers.wav", 0 },
        { "65535-bits.wav", 100, "good-mono-16.wav" }, // the width is taken from the byte rate
        { "65535-bits-wide-frames.wav", 0 },
        { "block-align-1000.wav", 100, "good-mono-16.wav" }, // the alignment is not used
        { "byte-rate-zero.wav", 100, "good-mono-16.wav" },
        { "unknown-format-tag.wav", 0 },
        { "adpcm-format-tag.wav", 0 },
        { "float-16-bits.wav", 0 },
        { "extensible-too-short.wav", 0 },
        { "riff-ends-in-fmt-header-one-speaker-for-two.wav", 0 },
        { "zero-channels.aiff", 0 },
        { "infinite-rate.aiff", 0 },
        { "12-bits.aiff", 0 },
        // Not audio at all.
        { "empty.wav", 0 },
        { "riff-only.wav", 0 },
        { "text.wav", 0 },
    };
    EXPECT_EQ ((size_t) corpus.getNumberOfChildFiles (juce::File::findFiles), std::size (table)) << "every corpus file has its row";

    juce::TemporaryFile folderHolder;
    const auto folder = folderHolder.getFile();
    folder.createDirectory();
    const auto errors = folder.getChildFile ("stderr.txt");
    std::map<juce::String, juce::AudioBuffer<float>> references;
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.file);
        const auto output = folder.getChildFile (juce::String (row.file) + ".out.wav");
        const auto run = renderQuietly (corpus.getChildFile (row.file), output, errors);
        const bool oneLine = run.stdErr.endsWith ("\n") && run.stdErr.indexOfChar ('\n') == run.stdErr.length() - 1;
        if (row.frames == 0)
        {
            EXPECT_EQ (run.exitCode, 1) << run.stdErr;
            EXPECT_TRUE (oneLine && run.stdErr.startsWith ("torvafuzz-render: ")) << run.stdErr;
            EXPECT_FALSE (output.exists());
            continue;
        }
        ASSERT_EQ (run.exitCode, 0) << run.stdErr;
        EXPECT_EQ (run.stdErr.startsWith ("torvafuzz-render: warning: ") && oneLine, row.warns) << run.stdErr;
        if (! row.warns)
        {
            EXPECT_TRUE (run.stdErr.isEmpty()) << run.stdErr;
        }
        const auto audio = TorvaFuzzHostTest::readAudioFile (output);
        EXPECT_EQ (audio.getNumSamples(), row.frames);
        if (row.sameAs == nullptr)
        {
            references[row.file] = audio;
            continue;
        }
        // The pedal's output depends on the input so far alone (no latency compensation), so
        // the frames held render as the well-made file's first frames do.
        const auto& reference = references.at (row.sameAs);
        ASSERT_EQ (audio.getNumChannels(), reference.getNumChannels());
        ASSERT_LE (audio.getNumSamples(), reference.getNumSamples());
        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                ASSERT_EQ (audio.getSample (c, i), reference.getSample (c, i)) << "channel " << c << ", frame " << i;
    }
    // Nothing left behind but what was rendered: no temporary or partial files.
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no))
        EXPECT_TRUE (file.getFileName() == "stderr.txt" || file.getFileName().endsWith (".out.wav")) << file.getFileName();
}
