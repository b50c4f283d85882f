// The processor as the host's fixed questions see it: layouts, programs, parameters.
#include "TorvaFuzzProcessor.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace
{
using Set = juce::AudioChannelSet;

// One row of the layout table. Input and output are optional so a case can leave a bus out
// entirely, which differs from a bus present with the disabled set; name labels any failing
// expectation.
struct LayoutCase
{
    const char* name;
    std::optional<Set> input, output;
    bool accepted;
};

// An empty optional adds no bus to that side, so "no input bus/stereo" has zero input buses.
// Set::disabled() instead adds one bus with no channels.
juce::AudioProcessor::BusesLayout makeLayout (const LayoutCase& c)
{
    juce::AudioProcessor::BusesLayout layout;
    if (c.input)
        layout.inputBuses.add (*c.input);
    if (c.output)
        layout.outputBuses.add (*c.output);
    return layout;
}
} // namespace

TEST (ProcessorShell, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    // Only two rows are accepted, both with equal input and output sets of one or two channels.
    // Every mismatch, missing or disabled bus, or wider set is expected to be refused.
    const LayoutCase cases[] {
        { "stereo/stereo", Set::stereo(), Set::stereo(), true },
        { "mono/mono", Set::mono(), Set::mono(), true },
        { "mono/stereo", Set::mono(), Set::stereo(), false },
        { "stereo/mono", Set::stereo(), Set::mono(), false },
        { "disabled input/stereo", Set::disabled(), Set::stereo(), false },
        { "no input bus/stereo", std::nullopt, Set::stereo(), false },
        { "no buses", std::nullopt, std::nullopt, false },
        { "disabled/disabled", Set::disabled(), Set::disabled(), false },
        { "5.1/5.1", Set::create5point1(), Set::create5point1(), false },
        { "stereo/5.1", Set::stereo(), Set::create5point1(), false },
        { "quadraphonic/quadraphonic", Set::quadraphonic(), Set::quadraphonic(), false },
    };

    // One processor answers every row, so each answer must depend only on the layout passed in,
    // not on an earlier case.
    TorvaFuzzProcessor processor;
    for (const auto& c : cases)
        EXPECT_EQ (processor.checkBusesLayoutSupported (makeLayout (c)), c.accepted) << c.name;
}

TEST (ProcessorShell, BusesAreStereoInputAndOutputByDefault)
{
    TorvaFuzzProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (processor.setBusesLayout (makeLayout ({ "mono", Set::mono(), Set::mono(), true })));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 1);
}

// Hosts and validators that asked before the first preparation used to read a latency of 0.
TEST (ProcessorShell, LatencyIsReportedFromConstruction)
{
    TorvaFuzzProcessor processor;
    EXPECT_EQ (processor.getLatencySamples(), 6);

    // The latency stays six samples from 8 kHz to 192 kHz, so it is a count of samples rather than
    // a length of time.
    for (const double rate : { 8000.0, 44100.0, 192000.0 })
    {
        processor.prepareToPlay (rate, 64);
        EXPECT_EQ (processor.getLatencySamples(), 6) << rate;
    }
}

TEST (ProcessorShell, FixedAnswersToTheHost)
{
    TorvaFuzzProcessor processor;
    EXPECT_EQ (processor.getName(), "TorvaFuzz");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    // With one program, setCurrentProgram (3) is expected to leave the current program at 0.
    EXPECT_EQ (processor.getNumPrograms(), 1);
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Every program needs a name for hosts and validators; the one program keeps it.
    EXPECT_EQ (processor.getProgramName (0), "Predefinito");
    // Renaming is expected to have no effect, and any index, 7 included, returns the same name.
    processor.changeProgramName (0, "Altro");
    EXPECT_EQ (processor.getProgramName (0), "Predefinito");
    EXPECT_EQ (processor.getProgramName (7), "Predefinito");
}

TEST (Parameters, SixInHostOrderWithNamesDefaultsAndTexts)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float defaultValue;
        const char* text;
    };
    const Expected expected[] {
        { "gain", "Gain", 0.5f, "0.50" },     { "bass", "Bass", 0.5f, "0.50" },
        { "treble", "Treble", 0.5f, "0.50" }, { "level", "Level", 0.7f, "0.70" },
        { "diodes", "Diodi", 0.0f, "Germanio" }, { "on", "On", 1.0f, nullptr },
    };

    TorvaFuzzProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 6);

    // Index i of getParameters() must match row i of expected, so the order of the table is the
    // order the host sees.
    for (int i = 0; i < 6; ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        const auto& e = expected[i];
        EXPECT_EQ (param->getParameterID(), e.id);
        EXPECT_EQ (param->getName (64), e.name);
        EXPECT_EQ (param->getLabel(), "");
        EXPECT_EQ (param->getDefaultValue(), e.defaultValue) << e.id;
        EXPECT_EQ (param->getValue(), e.defaultValue) << e.id;
        // For the raw value to equal the normalised default, each knob's range must run from 0 to
        // 1, and the choice and switch must map index 0 or 1 straight through.
        EXPECT_EQ (processor.parameters.getRawParameterValue (e.id)->load(), e.defaultValue) << e.id;
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());
        EXPECT_EQ (param->getCategory(), juce::AudioProcessorParameter::genericParameter);
        if (e.text != nullptr)
        {
            EXPECT_EQ (param->getCurrentValueAsText(), e.text) << e.id;
        }
        EXPECT_EQ (param->getVersionHint(), 1);
    }

    EXPECT_EQ (processor.parameters.state.getType().toString(), "PARAMS");
    EXPECT_EQ (0.7f, 0.699999988f); // level's default is the float nearest 0.7
}

TEST (Parameters, KnobsSnapToHundredthsAndChoicesMapToRawValues)
{
    TorvaFuzzProcessor processor;
    auto& state = processor.parameters;

    auto* gain = state.getParameter ("gain");
    gain->setValueNotifyingHost (1.0f / 3.0f);
    // A normalised 1/3 is stored as 0.33, the nearest hundredth, and shown with two decimals.
    EXPECT_FLOAT_EQ (state.getRawParameterValue ("gain")->load(), 0.33f);
    EXPECT_EQ (gain->getCurrentValueAsText(), "0.33");

    auto* treble = state.getParameter ("treble");
    treble->setValueNotifyingHost (0.996f);
    // 0.996 rounds up to the hundredth 1.00, and 1.7 lies past the top of the range and is held at
    // 1.0.
    EXPECT_FLOAT_EQ (state.getRawParameterValue ("treble")->load(), 1.0f);
    treble->setValueNotifyingHost (1.7f);
    EXPECT_FLOAT_EQ (state.getRawParameterValue ("treble")->load(), 1.0f);

    auto* diodes = state.getParameter ("diodes");
    // Normalised 1.0 picks the second choice, whose raw value is its index, 1.
    diodes->setValueNotifyingHost (1.0f);
    EXPECT_EQ (diodes->getCurrentValueAsText(), "Silicio");
    EXPECT_EQ (state.getRawParameterValue ("diodes")->load(), 1.0f);
    EXPECT_FLOAT_EQ (diodes->getValueForText ("Germanio"), 0.0f);

    auto* on = state.getParameter ("on");
    on->setValueNotifyingHost (0.0f);
    EXPECT_EQ (state.getRawParameterValue ("on")->load(), 0.0f);

    auto* level = state.getParameter ("level");
    // Text is parsed in the knob's own units, so "0.25" on a 0 to 1 range gives normalised 0.25.
    EXPECT_FLOAT_EQ (level->getValueForText ("0.25"), 0.25f);
}

// A NaN or infinity from any caller (the host's automation, a wrapper, the editor) is no value:
// each parameter keeps its own, the raw values the audio thread reads stay finite, and the next
// saved state is the same as before.
TEST (Parameters, NonFiniteValuesAreIgnored)
{
    TorvaFuzzProcessor processor;
    const char* ids[] { "gain", "bass", "treble", "level", "diodes", "on" };
    // 0.25 differs from every default (0.5, 0.7, 0, 1), so a bad value that fell back to the
    // default would show up as a changed value or state.
    for (auto* id : ids)
        processor.parameters.getParameter (id)->setValueNotifyingHost (0.25f);
    juce::MemoryBlock before;
    processor.getStateInformation (before);

    // Both signs of NaN and of infinity are tried.
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
        for (auto* id : ids)
        {
            auto* parameter = processor.parameters.getParameter (id);
            const float value = parameter->getValue();
            // Both the notifying path and a direct setValue get the bad value, and each must leave
            // the value read just before it in place.
            parameter->setValueNotifyingHost (bad);
            parameter->setValue (bad);
            EXPECT_EQ (parameter->getValue(), value) << id << " " << bad;
            EXPECT_TRUE (std::isfinite (processor.parameters.getRawParameterValue (id)->load())) << id;
        }

    juce::MemoryBlock after;
    processor.getStateInformation (after);
    // Comparing the whole saved blocks byte for byte catches a change in any parameter, not only
    // the one last written.
    EXPECT_EQ (before, after);
}
