// The VST3, a second copy of it under another name and the LV2 in one host process, each at
// settings of its own: every one renders exactly what it renders alone in a process.
#include "HostTestSupport.h"

#include <gtest/gtest.h>

namespace
{
struct Run
{
    int exitCode = -1;
    juce::String output;
};

/** The shared-process renderer on some bundles (with their settings), two minutes at most. */
Run renderTogether (const juce::File& prefix, const juce::StringArray& bundlesAndSettings)
{
    juce::StringArray args { "timeout", "--kill-after=5", "120", TORVAFUZZ_SHARED_PROCESS_RENDER, prefix.getFullPathName() };
    args.addArray (bundlesAndSettings);
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return {};
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return { (int) process.getExitCode(), output };
}

juce::MemoryBlock samples (const juce::File& prefix, int index)
{
    juce::MemoryBlock block;
    juce::File (prefix.getFullPathName() + juce::String (index) + ".f32").loadFileAsData (block);
    return block;
}
} // namespace

TEST (SharedProcess, Vst3TwiceAndLv2RenderAsEachAlone)
{
    juce::TemporaryFile scratch;
    const auto folder = scratch.getFile();
    ASSERT_TRUE (folder.createDirectory());

    // The second VST3: the same bundle, its folder and binary renamed.
    const auto vst3 = TorvaFuzzHostTest::bundleFile();
    const auto copy = folder.getChildFile ("TorvaFuzzSecond.vst3");
    ASSERT_TRUE (vst3.copyDirectoryTo (copy));
    const auto binaries = copy.getChildFile ("Contents/" TORVAFUZZ_CPU "-linux");
    ASSERT_TRUE (binaries.getChildFile ("TorvaFuzz.so").moveFileTo (binaries.getChildFile ("TorvaFuzzSecond.so")));

    const juce::StringArray plugins[] {
        { vst3.getFullPathName(), "gain=1,diodes=Germanio" },
        { copy.getFullPathName(), "gain=0.3,diodes=Silicio,treble=0.2" },
        { juce::String (TORVAFUZZ_LV2_PATH), "gain=0.7,bass=0.9" },
    };
    juce::StringArray all;
    for (const auto& p : plugins)
        all.addArray (p);

    const auto together = folder.getChildFile ("together");
    const auto run = renderTogether (together, all);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    for (int i = 0; i < 3; ++i)
    {
        const auto alone = folder.getChildFile ("alone" + juce::String (i) + "-");
        const auto aloneRun = renderTogether (alone, plugins[i]);
        ASSERT_EQ (aloneRun.exitCode, 0) << aloneRun.output;
        const auto expected = samples (alone, 0);
        ASSERT_EQ (expected.getSize(), 2u * 96000u * sizeof (float));
        EXPECT_TRUE (samples (together, i) == expected) << plugins[i][0] << " renders differently beside the others";
    }
    // The settings took: the three renders differ.
    EXPECT_FALSE (samples (together, 0) == samples (together, 1));
    EXPECT_FALSE (samples (together, 1) == samples (together, 2));
}
