// The command-line tools as a user runs them: torvafuzz-render and torvafuzz-snapshot.
#include "HostTestSupport.h"
#include "PassThroughReference.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

namespace
{
// The exit code and the combined stdout and stderr text of one child-process run.
struct Result
{
    int exitCode;
    juce::String output;
};

// The tool path goes in as the first argument. A process that fails to start reports -1 with empty
// output, which every exit-code check treats as a failure. Output is read to the end before
// waiting, with a 60-second limit on the wait.
Result runTool (const char* tool, juce::StringArray args)
{
    args.insert (0, tool);
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return { -1, {} };
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return { (int) process.getExitCode(), output };
}

Result render (juce::StringArray args) { return runTool (TORVAFUZZ_RENDER_TOOL, args); }

/** The line `--list` prints for the parameter with this host name, or an empty string. */
juce::String listedRow (const juce::String& output, const char* name)
{
    // A name matches only with a space on each side, so it must appear as a whole word, and the
    // first matching line wins. Trailing whitespace is trimmed so callers can test the value with
    // endsWith.
    juce::StringArray lines;
    lines.addLines (output);
    for (const auto& line : lines)
        if (line.contains (juce::String (" ") + name + " "))
            return line.trimEnd();
    return {};
}

// The temporary file serves only as a unique path. SetUp turns it into a directory and TearDown
// removes it recursively, so each test starts with an empty folder.
class ToolFiles : public ::testing::Test
{
protected:
    juce::TemporaryFile folderHolder;
    juce::File folder;

    void SetUp() override
    {
        folder = folderHolder.getFile();
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The old file is deleted first because juce::FileOutputStream positions at the end of an
    // existing file and would otherwise append. The unique_ptr destroys the writer before
    // returning, which finishes the WAV file on disk.
    juce::File writeWav (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate, int bits)
    {
        const auto file = folder.getChildFile (name);
        file.deleteFile();
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, (unsigned int) audio.getNumChannels(), bits, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }

    // Lists only the files directly in the folder, not recursively. The bad-input test uses it to
    // catch stray outputs a failed render leaves behind.
    juce::Array<juce::File> filesIn() const { return folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no); }
};

// Places a single 0.5 sample at index `at` on every channel, so peakIndex on the rendered file
// shows any time shift.
juce::AudioBuffer<float> impulse (int channels, int length, int at)
{
    juce::AudioBuffer<float> audio (channels, length);
    audio.clear();
    for (int c = 0; c < channels; ++c)
        audio.setSample (c, at, 0.5f);
    return audio;
}

// The strict > keeps the earliest index when values tie, and a silent buffer returns 0.
int peakIndex (const juce::AudioBuffer<float>& audio, int channel)
{
    int best = 0;
    for (int i = 1; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (channel, i)) > std::abs (audio.getSample (channel, best)))
            best = i;
    return best;
}
} // namespace

// With the footswitch off and latency compensation on, the impulse at 300 must stay at 300. The
// channel count, length, rate and bit depth must also match the input, even when the render runs
// in 64-sample blocks.
TEST_F (ToolFiles, FootswitchOffRoundTripLinesUpWithTheInput)
{
    for (const int channels : { 1, 2 })
    {
        const auto input = writeWav ("impulse.wav", impulse (channels, 3001, 300), 44100.0, 24);
        const auto output = folder.getChildFile ("out.wav");
        const auto result = render ({ input.getFullPathName(), "-o", output.getFullPathName(), "--set", "on=off", "--block", "64", "-q" });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        double rate = 0.0;
        int bits = 0;
        const auto audio = TorvaFuzzHostTest::readAudioFile (output, &rate, &bits);
        EXPECT_EQ (audio.getNumChannels(), channels);
        EXPECT_EQ (audio.getNumSamples(), 3001);
        EXPECT_EQ (rate, 44100.0);
        EXPECT_EQ (bits, 24);
        for (int c = 0; c < channels; ++c)
            EXPECT_EQ (peakIndex (audio, c), 300);

        // Without compensation the peak moves by the plug-in's latency.
        const auto late = folder.getChildFile ("late.wav");
        // A second render without compensation at the default block size should move the peak by
        // exactly the latency the plug-in reports at 44.1 kHz. Only channel 0 is checked here.
        ASSERT_EQ (render ({ input.getFullPathName(), "-o", late.getFullPathName(), "--set", "on=off", "--no-latency-compensation", "-q" }).exitCode, 0);
        auto plugin = TorvaFuzzHostTest::loadPlugin (44100.0, 512);
        plugin->prepareToPlay (44100.0, 512);
        EXPECT_EQ (peakIndex (TorvaFuzzHostTest::readAudioFile (late), 0), 300 + plugin->getLatencySamples());
    }
}

// This requires bit-exact equality with the reference pass-through, and the parameter is addressed
// here by its listed name "On" rather than the id "on".
TEST_F (ToolFiles, FootswitchOffOutputIsTheOversamplerPassThroughWithZeroOffset)
{
    juce::AudioBuffer<float> signal (2, 4000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4000; ++i)
            signal.setSample (c, i, 0.5f * (float) std::sin (0.05 * i + c));
    const auto input = writeWav ("tone.wav", signal, 48000.0, 32);
    const auto output = folder.getChildFile ("out.wav");
    ASSERT_EQ (render ({ input.getFullPathName(), "-o", output.getFullPathName(), "--set", "On=off", "--format", "float32", "-q" }).exitCode, 0);

    const int latency = PassThroughReference::latency();
    // The expected buffer has 4608 samples, leaving 608 zero samples after the 4000-sample signal.
    // Reading index i + latency for i up to 3999 therefore stays in range for any latency up to
    // 608.
    juce::AudioBuffer<float> expected (2, 4096 + 512);
    expected.clear();
    expected.copyFrom (0, 0, signal, 0, 0, 4000);
    expected.copyFrom (1, 0, signal, 1, 0, 4000);
    PassThroughReference::process (expected, 512);

    int bits = 0;
    const auto audio = TorvaFuzzHostTest::readAudioFile (output, nullptr, &bits);
    EXPECT_EQ (bits, 32);
    ASSERT_EQ (audio.getNumSamples(), 4000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4000; ++i)
            ASSERT_EQ (audio.getSample (c, i), expected.getSample (c, i + latency)) << c << " " << i;
}

TEST_F (ToolFiles, ParametersAreSetByIdOrNameWithHostTexts)
{
    // --list with no input file prints one row per parameter after the --set edits have been
    // applied. The edits address gain by id, Treble by name, diodes by choice text and on by the
    // word off.
    const auto listed = render ({ "--list", "--set", "gain=0.8", "--set", "Treble=0.25", "--set", "diodes=Silicio", "--set", "on=off" });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    auto row = [&] (const char* name) { return listedRow (listed.output, name); };
    EXPECT_TRUE (row ("Gain").endsWith ("0.80")) << row ("Gain");
    EXPECT_TRUE (row ("Treble").endsWith ("0.25")) << row ("Treble");
    EXPECT_TRUE (row ("Diodi").endsWith ("Silicio")) << row ("Diodi");
    EXPECT_TRUE (row ("On").endsWith ("Off")) << row ("On");
    // Level is left untouched, and its row must still show its range formatted to two decimals.
    EXPECT_TRUE (row ("Level").contains ("0.00 to 1.00"));
    EXPECT_TRUE (row ("Bypass").isNotEmpty());
    EXPECT_TRUE (listed.output.contains ("latency"));
}

// Every bad case must print exactly one line beginning with the tool name and exit with the listed
// code. It must not create out.wav or any other file in the folder.
TEST_F (ToolFiles, BadInputEndsWithOneLineAndNoOutputFile)
{
    const auto good = writeWav ("in.wav", impulse (1, 1000, 10), 48000.0, 16);
    const auto text = folder.getChildFile ("notaudio.wav");
    text.replaceWithText ("this is not audio");
    const auto surround = writeWav ("six.wav", impulse (6, 1000, 10), 48000.0, 16);
    const auto out = folder.getChildFile ("out.wav");
    const auto existing = folder.getChildFile ("keep.wav");
    existing.replaceWithText ("an earlier good render");

    struct Case
    {
        const char* name;
        juce::StringArray args;
        int exitCode;
    };
    // In this table, failures to read, load or write exit with 1, and bad or out-of-range
    // arguments exit with 2. "existing output kept" uses gain=2, which is out of range, so the
    // rejected render must leave keep.wav's text untouched.
    const Case cases[] {
        { "missing input", { folder.getChildFile ("nope.wav").getFullPathName(), "-o", out.getFullPathName() }, 1 },
        { "unreadable input", { text.getFullPathName(), "-o", out.getFullPathName() }, 1 },
        { "too many channels", { surround.getFullPathName(), "-o", out.getFullPathName() }, 1 },
        { "bundle that does not load", { good.getFullPathName(), "-o", out.getFullPathName(), "--plugin", text.getFullPathName() }, 1 },
        { "missing bundle", { good.getFullPathName(), "-o", out.getFullPathName(), "--plugin", "/no/such.vst3" }, 1 },
        { "unknown parameter", { good.getFullPathName(), "-o", out.getFullPathName(), "--set", "fuzziness=1" }, 2 },
        { "value out of range", { good.getFullPathName(), "-o", out.getFullPathName(), "--set", "gain=1.5" }, 2 },
        { "not a number", { good.getFullPathName(), "-o", out.getFullPathName(), "--set", "level=loud" }, 2 },
        { "not a choice", { good.getFullPathName(), "-o", out.getFullPathName(), "--set", "diodes=Carbonio" }, 2 },
        { "not an assignment", { good.getFullPathName(), "-o", out.getFullPathName(), "--set", "gain" }, 2 },
        { "bad block size", { good.getFullPathName(), "-o", out.getFullPathName(), "--block", "0" }, 2 },
        { "bad format", { good.getFullPathName(), "-o", out.getFullPathName(), "--format", "mp3" }, 2 },
        { "no output", { good.getFullPathName() }, 2 },
        { "missing output folder", { good.getFullPathName(), "-o", folder.getChildFile ("no/such/out.wav").getFullPathName() }, 1 },
        { "existing output kept", { good.getFullPathName(), "-o", existing.getFullPathName(), "--set", "gain=2" }, 2 },
    };
    // The snapshot is taken after all setup files exist, so any extra file afterwards comes from
    // the renderer.
    const auto before = filesIn();
    for (const auto& c : cases)
    {
        const auto result = render (c.args);
        EXPECT_EQ (result.exitCode, c.exitCode) << c.name << ": " << result.output;
        // After trailing whitespace is trimmed there must be no newline at all. Together with the
        // prefix check, this means exactly one non-empty line.
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << c.name << ": " << result.output;
        EXPECT_TRUE (result.output.startsWith ("torvafuzz-render: ")) << c.name << ": " << result.output;
        EXPECT_FALSE (out.exists()) << c.name;
        EXPECT_EQ (filesIn().size(), before.size()) << c.name;
    }
    EXPECT_EQ (existing.loadFileAsString(), "an earlier good render");
}

// Numbers used to be read as 32-bit integers, so 2^32 + 1 became 1 (Silicio) and
// 2^32 + 512 became a block size of 512.
TEST_F (ToolFiles, RendererRefusesNumbersThatWrapAt32Bits)
{
    const auto good = writeWav ("in.wav", impulse (1, 4800, 10), 48000.0, 16);
    const auto out = folder.getChildFile ("out.wav");
    // 18446744073709551617 is 2^64 + 1, which would wrap to 1 even if read as a 64-bit unsigned
    // value. The 23-digit block size is larger than any built-in integer.
    const std::pair<const char*, const char*> wrapping[] {
        { "--set", "diodes=4294967297" },
        { "--set", "on=18446744073709551617" },
        { "--block", "4294967808" },
        { "--block", "99999999999999999999999" },
    };
    for (const auto& [flag, value] : wrapping)
    {
        const auto result = render ({ good.getFullPathName(), "-o", out.getFullPathName(), flag, value });
        EXPECT_EQ (result.exitCode, 2) << value << ": " << result.output;
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << result.output;
        EXPECT_FALSE (out.exists()) << value;
    }

    // In-range whole numbers still work, leading zeros and all.
    const auto result = render ({ good.getFullPathName(), "-o", out.getFullPathName(), "--set", "diodes=0001", "--block", "00064" });
    EXPECT_EQ (result.exitCode, 0) << result.output;
}

// Two separate runs must produce byte-identical files, so nothing in the file may vary between
// runs. Channel 0 must last over 192000 samples (4 s at 48 kHz), peak above 0.5 and have an RMS
// below 0.5.
TEST_F (ToolFiles, DemoRiffIsDeterministicAudio)
{
    const auto a = folder.getChildFile ("a.wav"), b = folder.getChildFile ("b.wav");
    ASSERT_EQ (render ({ "--write-demo", a.getFullPathName() }).exitCode, 0);
    ASSERT_EQ (render ({ "--write-demo", b.getFullPathName() }).exitCode, 0);
    juce::MemoryBlock first, second;
    ASSERT_TRUE (a.loadFileAsData (first) && b.loadFileAsData (second));
    EXPECT_EQ (first, second);
    double rate = 0.0;
    const auto audio = TorvaFuzzHostTest::readAudioFile (a, &rate);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_GT (audio.getNumSamples(), 48000 * 4);
    EXPECT_GT (audio.getMagnitude (0, audio.getNumSamples()), 0.5f);
    EXPECT_LT (std::abs (audio.getRMSLevel (0, 0, audio.getNumSamples())), 0.5f);
}

TEST_F (ToolFiles, SnapshotDrawsThePedalAtTheGivenSettings)
{
    const auto png = folder.getChildFile ("pedal.png");
    // The output must be a 720 by 270 image, and the pixel at (548, 107) gets one colour with
    // on=0.
    const auto result = runTool (TORVAFUZZ_SNAPSHOT_TOOL, { "-o", png.getFullPathName(), "gain=0.8", "on=0" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    const auto image = juce::ImageFileFormat::loadFrom (png);
    ASSERT_EQ (image.getWidth(), 720);
    ASSERT_EQ (image.getHeight(), 270);
    EXPECT_EQ (image.getPixelAt (548, 107), juce::Colour (0xff4a1210));

    // Rendering again with default settings overwrites the same file. The same pixel must then
    // show a different colour, so the on setting reaches the drawing.
    ASSERT_EQ (runTool (TORVAFUZZ_SNAPSHOT_TOOL, { "-o", png.getFullPathName() }).exitCode, 0);
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (png).getPixelAt (548, 107), juce::Colour (0xffff3b2a));

    // An out-of-range value and an unknown parameter must both fail, with any nonzero exit code.
    EXPECT_NE (runTool (TORVAFUZZ_SNAPSHOT_TOOL, { "-o", png.getFullPathName(), "gain=7" }).exitCode, 0);
    EXPECT_NE (runTool (TORVAFUZZ_SNAPSHOT_TOOL, { "-o", png.getFullPathName(), "volume=1" }).exitCode, 0);
}

TEST_F (ToolFiles, Lv2BundleListsItsParametersAndRendersLikeTheVst3)
{
    const juce::String lv2 (TORVAFUZZ_LV2_PATH);
    // The LV2 listing prints gain as 0.8, not 0.80, and lists the choices as "Germanio | Silicio".
    // Its latency line at 48 kHz must equal the reference latency.
    const auto listed = render ({ "--list", "--plugin", lv2, "--set", "gain=0.8", "--set", "diodes=Silicio", "--set", "on=off" });
    ASSERT_EQ (listed.exitCode, 0) << listed.output;
    EXPECT_TRUE (listed.output.startsWith ("TorvaFuzz (Lorenzo Brambati, LV2) from ")) << listed.output;
    auto row = [&] (const char* name) { return listedRow (listed.output, name); };
    EXPECT_TRUE (row ("Gain").endsWith ("0.8")) << row ("Gain");
    EXPECT_TRUE (row ("Diodi").contains ("Germanio | Silicio")) << row ("Diodi");
    EXPECT_TRUE (row ("Diodi").endsWith ("Silicio")) << row ("Diodi");
    EXPECT_TRUE (row ("On").endsWith ("Off")) << row ("On");
    EXPECT_TRUE (listed.output.contains ("latency at 48 kHz: " + juce::String (PassThroughReference::latency()) + " samples"));

    juce::AudioBuffer<float> signal (2, 6000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 6000; ++i)
            signal.setSample (c, i, 0.4f * (float) std::sin (0.013 * i * (c + 1)));
    const auto input = writeWav ("tone.wav", signal, 48000.0, 32);
    const auto viaVst3 = folder.getChildFile ("vst3.wav"), viaLv2 = folder.getChildFile ("lv2.wav");
    // Both renders share these settings and write float32, so the 1e-6 limit is not swamped by
    // quantisation. The magnitude check below rules out both outputs being silent.
    const juce::StringArray settings { "--set", "gain=0.8", "--set", "diodes=Silicio", "--set", "bass=0.3", "--format", "float32", "-q" };
    auto args = juce::StringArray { input.getFullPathName(), "-o", viaVst3.getFullPathName() };
    args.addArray (settings);
    ASSERT_EQ (render (args).exitCode, 0);
    args = { input.getFullPathName(), "-o", viaLv2.getFullPathName(), "--plugin", lv2 };
    args.addArray (settings);
    const auto lv2Run = render (args);
    ASSERT_EQ (lv2Run.exitCode, 0) << lv2Run.output;

    const auto a = TorvaFuzzHostTest::readAudioFile (viaVst3), b = TorvaFuzzHostTest::readAudioFile (viaLv2);
    ASSERT_EQ (b.getNumSamples(), 6000);
    ASSERT_EQ (b.getNumChannels(), 2);
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 6000; ++i)
            worst = std::max (worst, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    EXPECT_LE (worst, 1e-6f);
    EXPECT_GT (b.getMagnitude (0, 6000), 0.05f);

    // A mono file goes through the stereo-only LV2 on both inputs, and sounds as through the mono VST3.
    const auto monoInput = writeWav ("mono.wav", impulse (1, 3000, 100), 44100.0, 24);
    ASSERT_EQ (render ({ monoInput.getFullPathName(), "-o", viaVst3.getFullPathName(), "--format", "float32", "-q" }).exitCode, 0);
    ASSERT_EQ (render ({ monoInput.getFullPathName(), "-o", viaLv2.getFullPathName(), "--format", "float32", "-q", "--plugin", lv2 }).exitCode, 0);
    const auto monoA = TorvaFuzzHostTest::readAudioFile (viaVst3), monoB = TorvaFuzzHostTest::readAudioFile (viaLv2);
    ASSERT_EQ (monoB.getNumChannels(), 1);
    ASSERT_EQ (monoB.getNumSamples(), 3000);
    for (int i = 0; i < 3000; ++i)
        ASSERT_NEAR (monoA.getSample (0, i), monoB.getSample (0, i), 1e-6f) << i;
    EXPECT_EQ (peakIndex (monoB, 0), 100);

    // The LV2 parameters refuse what the VST3 ones refuse.
    EXPECT_EQ (render ({ input.getFullPathName(), "-o", viaLv2.getFullPathName(), "--plugin", lv2, "--set", "gain=1.5" }).exitCode, 2);
    EXPECT_EQ (render ({ input.getFullPathName(), "-o", viaLv2.getFullPathName(), "--plugin", lv2, "--set", "diodes=Carbonio" }).exitCode, 2);
}

TEST_F (ToolFiles, AnLv2BundleGivenByPathLoadsWhateverOtherCopyOfItIsInstalled)
{
    // Another copy of the same plug-in URI where hosts look first (~/.lv2), broken on purpose:
    // the renderer must load the bundle it is given, not stand the other in for it or fail.
    const auto home = folder.getChildFile ("home");
    const auto installed = home.getChildFile (".lv2/TorvaFuzz.lv2");
    ASSERT_TRUE (juce::File (TORVAFUZZ_LV2_PATH).copyDirectoryTo (installed));
    // Only .so files at the top level of the copied bundle are overwritten with text, so loading
    // this copy would fail.
    for (const auto& binary : installed.findChildFiles (juce::File::findFiles, false, "*.so"))
        ASSERT_TRUE (binary.replaceWithText ("not a shared object"));
    const auto given = folder.getChildFile ("build/TorvaFuzz.lv2");
    ASSERT_TRUE (juce::File (TORVAFUZZ_LV2_PATH).copyDirectoryTo (given));

    const auto input = writeWav ("impulse.wav", impulse (2, 2000, 50), 48000.0, 24);
    const auto output = folder.getChildFile ("out.wav");
    // Running through env sets HOME for the child process only. This lets the renderer see the
    // broken ~/.lv2 copy without changing the test's own environment.
    const auto run = runTool ("env", { "HOME=" + home.getFullPathName(), TORVAFUZZ_RENDER_TOOL, input.getFullPathName(), "-o",
                                       output.getFullPathName(), "--plugin", given.getFullPathName(), "-q" });
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // A successful run with the full 2000 samples shows the given bundle loaded and the broken
    // copy was not used.
    EXPECT_EQ (TorvaFuzzHostTest::readAudioFile (output).getNumSamples(), 2000);
}
