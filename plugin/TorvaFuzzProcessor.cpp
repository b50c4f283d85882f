#include "TorvaFuzzProcessor.h"

#include "SavedState.h"
#include "TorvaFuzzEditor.h"
#include "fuzz/CircuitRest.h"

#include <cmath>

namespace
{
constexpr double oversamplingFactor = 4.0; // two 2x half-band stages
constexpr double rampSeconds = 0.03;
constexpr double fallbackSampleRate = 44100.0;

/** A 2x half-band stage's filters: transition widths (normalised) and stop-band levels (dB),
    up and down. */
struct HalfBandStage
{
    float widthUp, stopbandUp, widthDown, stopbandDown;
};
constexpr HalfBandStage halfBandStages[] { { 0.05f, -90.0f, 0.06f, -75.0f }, { 0.1f, -80.0f, 0.12f, -65.0f } };

/** Four times oversampling in two 2x half-band IIR stages, with whole-sample latency (or
    without, for the filters' own latency). */
std::unique_ptr<juce::dsp::Oversampling<float>> makeOversampler (int numChannels, bool integerLatency = true)
{
    using Oversampling = juce::dsp::Oversampling<float>;
    auto oversampler = std::make_unique<Oversampling> ((size_t) numChannels);
    for (const auto& stage : halfBandStages)
        oversampler->addOversamplingStage (Oversampling::filterHalfBandPolyphaseIIR, stage.widthUp, stage.stopbandUp,
                                           stage.widthDown, stage.stopbandDown);
    oversampler->setUsingIntegerLatency (integerLatency);
    return oversampler;
}

/** The oversampler's filters as plain numbers for the vector oversampler, and whether JUCE's
    filters snap their states to zero. Found once. */
struct VectorDesign
{
    fuzz::HalfBandDesign stages[2];
    float fractionalDelay = 0.0f;
    bool snapToZero = false;
};

const VectorDesign& vectorDesign()
{
    static const VectorDesign design = [] {
        VectorDesign d;
        for (size_t s = 0; s < 2; ++s)
            d.stages[s] = TorvaFuzzProcessor::halfBandDesign (halfBandStages[s].widthUp, halfBandStages[s].stopbandUp,
                                                              halfBandStages[s].widthDown, halfBandStages[s].stopbandDown);
        d.fractionalDelay = TorvaFuzzProcessor::wholeSampleTopUp (makeOversampler (1, false)->getLatencyInSamples());

        float probe = 1.0e-9f;
        juce::dsp::util::snapToZero (probe);
        d.snapToZero = std::fpclassify (probe) == FP_ZERO;
        return d;
    }();
    return design;
}

int roundedLatency (const juce::dsp::Oversampling<float>& oversampler)
{
    return (int) std::round (oversampler.getLatencyInSamples());
}

/** Host samples of silence after which the oversampler has rung out: twice as many as a
    full-scale impulse takes to fall below 1e-12 on both its ways, so that even the loudest
    input the circuit accepts leaves nothing near 1e-12 behind. Found once per process. */
int oversamplerRingOut()
{
    static const int samples = [] {
        constexpr int blockLength = 64;
        auto probe = makeOversampler (1);
        probe->initProcessing (blockLength);
        std::vector<float> block (blockLength, 0.0f);
        block[0] = 1.0f;
        int last = 0;
        for (int start = 0; start < 1 << 14; start += blockLength)
        {
            float* channels[] { block.data() };
            juce::dsp::AudioBlock<float> audio (channels, 1, blockLength);
            const auto up = probe->processSamplesUp (audio);
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                if (std::abs (up.getSample (0, (int) i)) > 1e-12f)
                    last = start + (int) i / (int) oversamplingFactor;
            probe->processSamplesDown (audio);
            for (int i = 0; i < blockLength; ++i)
                if (std::abs (block[(size_t) i]) > 1e-12f)
                    last = start + i;
            std::fill (block.begin(), block.end(), 0.0f);
        }
        return 2 * (last + 1);
    }();
    return samples;
}

/** The largest value the circuits may hold when they are cleared for sleep: with silence at
    the input they would then never put out more than about 1e-7 (the small-signal gain from
    the first coupling filter to the output is about 6000). */
constexpr double restingHeldValue = 1e-11;
} // namespace

TorvaFuzzProcessor::TorvaFuzzProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMS", createParameterLayout())
{
    // The latency depends only on the filters, not on the rate, block size or channels: hosts
    // that ask before the first preparation get the true figure. Designing the filters once
    // per process keeps instantiation cheap.
    static const int latency = [] {
        auto probe = makeOversampler (1);
        probe->initProcessing (1);
        return roundedLatency (*probe);
    }();
    setLatencySamples (latency);
}

TorvaFuzzProcessor::~TorvaFuzzProcessor() = default;

fuzz::HalfBandDesign TorvaFuzzProcessor::halfBandDesign (float widthUp, float stopbandUp, float widthDown, float stopbandDown)
{
    auto paths = [] (float width, float stopband, std::vector<float>& direct, std::vector<float>& delayed) {
        const auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (width, stopband);
        for (int i = 0; i < structure.directPath.size(); ++i)
            direct.push_back (structure.directPath.getObjectPointer (i)->coefficients[0]);
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            delayed.push_back (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
    };
    fuzz::HalfBandDesign design;
    paths (widthUp, stopbandUp, design.upDirect, design.upDelayed);
    paths (widthDown, stopbandDown, design.downDirect, design.downDelayed);
    return design;
}

float TorvaFuzzProcessor::wholeSampleTopUp (float filterLatency)
{
    // As Oversampling::updateDelayLine finds it: below 0.618 samples the Thiran allpass
    // would be unstable, so it takes a whole sample more.
    float delay = 1.0f - (filterLatency - std::floor (filterLatency));
    if (juce::approximatelyEqual (delay, 1.0f))
        return 0.0f;
    return delay < 0.618f ? delay + 1.0f : delay;
}

juce::AudioProcessorValueTreeState::ParameterLayout TorvaFuzzProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "gain", 1 }, "Gain", 0.0f, 1.0f, 0.5f),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "bass", 1 }, "Bass", 0.0f, 1.0f, 0.5f),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "treble", 1 }, "Treble", 0.0f, 1.0f, 0.5f),
                std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "level", 1 }, "Level", 0.0f, 1.0f, 0.7f),
                std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "diodes", 1 }, "Diodi",
                                                              juce::StringArray { "Germanio", "Silicio" }, 0),
                std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "on", 1 }, "On", true));
    return layout;
}

const juce::String TorvaFuzzProcessor::getName() const { return "TorvaFuzz"; }

//==============================================================================
void TorvaFuzzProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        sampleRate = fallbackSampleRate;

    preparedBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);

    // As many oversampled channels as the bus carries: a mono instance runs one circuit.
    oversampler = makeOversampler (juce::jlimit (1, (int) channelCircuits.size(), getTotalNumOutputChannels()));
    oversampler->initProcessing ((size_t) preparedBlockSize);
    const auto& design = vectorDesign();
    vectorOversampler.prepare ((int) oversampler->numChannels, preparedBlockSize, design.stages[0], design.stages[1],
                               design.fractionalDelay, design.snapToZero);

    setLatencySamples (roundedLatency (*oversampler));

    const int latency = getLatencySamples();
    dryDelay.assign ((size_t) juce::jmax (getTotalNumOutputChannels(), 1),
                     std::vector<float> ((size_t) juce::jmax (latency, 1), 0.0f));
    dryWritePosition = 0;

    const double oversampledRate = sampleRate * oversamplingFactor;
    for (auto& circuit : channelCircuits)
        circuit.prepare (oversampledRate);

    // Every preparation starts from the same state, so a render does not depend on what ran
    // before it: the controls fade in from 0 over the ramp, as in a fresh instance.
    for (auto* smoother : { &gainSmoother, &bassSmoother, &trebleSmoother, &levelSmoother, &onSmoother })
    {
        smoother->setCurrentAndTargetValue (0.0f);
        smoother->reset (oversampledRate, rampSeconds);
    }

    for (auto& ramp : controlRamps)
        ramp.assign ((size_t) preparedBlockSize * (size_t) oversamplingFactor, 0.0f);

    quietSamples = 0;
    asleep = false;
    ringOutSamples = oversamplerRingOut();
}

void TorvaFuzzProcessor::releaseResources() {}

//==============================================================================
void TorvaFuzzProcessor::readParameters()
{
    // Every range is 0 to 1. A host that sends a value outside it, or NaN, gets the nearest
    // end or the default, so no control ever carries NaN into the circuit.
    auto raw = [this] (const char* id) {
        const float value = parameters.getRawParameterValue (id)->load();
        if (std::isfinite (value))
            return juce::jlimit (0.0f, 1.0f, value);
        return parameters.getParameter (id)->getDefaultValue();
    };

    const float diodes = raw ("diodes");
    const auto set = diodes < 0.5f ? fuzz::germaniumDiodes : fuzz::siliconDiodes;
    for (auto& circuit : channelCircuits)
        circuit.setDiodes (set);

    const float gain = raw ("gain");
    const float t = gain + gain - 1.0f;
    gainSmoother.setTargetValue (gain < 0.5f ? ::powf (20.0f, t) : ::exp2f (t + t));

    onSmoother.setTargetValue (raw ("on") > 0.5f ? 1.0f : 0.0f);
    bassSmoother.setTargetValue (raw ("bass"));
    trebleSmoother.setTargetValue (raw ("treble"));

    const float level = raw ("level");
    levelSmoother.setTargetValue ((::exp10f (level + level) - 1.0f) / 99.0f);
}

void TorvaFuzzProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    readParameters();

    if (oversampler == nullptr)
        return;

    feedDryDelay (buffer);
    limitInput (buffer);

    for (int start = 0; start < buffer.getNumSamples(); start += preparedBlockSize)
    {
        const int numSamples = juce::jmin (preparedBlockSize, buffer.getNumSamples() - start);
        if (! sleepThroughPiece (buffer, start, numSamples))
        {
            processPiece (buffer, start, numSamples);
            fallAsleepIfRungOut();
        }
    }
}

bool TorvaFuzzProcessor::sleepThroughPiece (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const int numChannels = juce::jmin (buffer.getNumChannels(), (int) oversampler->numChannels);
    float peak = 0.0f;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel, startSample);
        for (int i = 0; i < numSamples; ++i)
            peak = std::max (peak, std::abs (samples[i]));
    }
    const bool silent = ! (peak > 0.0f);
    quietSamples = silent ? juce::jmin (quietSamples + numSamples, 1 << 30) : 0;

    if (! asleep)
        return false;
    if (! silent)
    {
        // The first non-zero sample wakes the pedal: this piece runs through the cleared
        // oversampler and circuits from its first sample on.
        asleep = false;
        return false;
    }

    // Asleep, the oversampler and circuits would give (nearly) nothing for silence: give
    // silence, and keep the controls moving as they would have.
    for (auto* smoother : { &gainSmoother, &bassSmoother, &trebleSmoother, &levelSmoother, &onSmoother })
        smoother->skip (numSamples * (int) oversamplingFactor);
    for (int channel = 0; channel < numChannels; ++channel)
        buffer.clear (channel, startSample, numSamples);
    return true;
}

void TorvaFuzzProcessor::fallAsleepIfRungOut()
{
    // The per-sample loop is the reference and never sleeps.
    if (runStraightCircuit || quietSamples < ringOutSamples)
        return;
    const auto numCircuits = juce::jmin (oversampler->numChannels, channelCircuits.size());
    for (size_t c = 0; c < numCircuits; ++c)
        if (! (fuzz::largestHeldValue (channelCircuits[c]) < restingHeldValue))
            return;

    oversampler->reset();
    vectorOversampler.reset();
    for (auto& circuit : channelCircuits)
        fuzz::clearHeldValues (circuit);
    asleep = true;
}

void TorvaFuzzProcessor::feedDryDelay (const juce::AudioBuffer<float>& buffer)
{
    // The bypass rings always hold the latest input, so switching the host's bypass on plays
    // on from the audio just before it, not from an earlier bypassed stretch.
    const int numRings = juce::jmin ((int) dryDelay.size(), buffer.getNumChannels());
    const int length = (int) dryDelay.front().size();
    const int numSamples = buffer.getNumSamples();

    for (int channel = 0; channel < numRings; ++channel)
    {
        auto& ring = dryDelay[(size_t) channel];
        const auto* input = buffer.getReadPointer (channel);
        // Only the last `length` samples can survive in the ring.
        const int first = juce::jmax (0, numSamples - length);
        for (int i = first, position = (dryWritePosition + first) % length; i < numSamples; ++i)
        {
            ring[(size_t) position] = input[i];
            position = position + 1 == length ? 0 : position + 1;
        }
    }

    dryWritePosition = (int) (((int64_t) dryWritePosition + numSamples) % length);
}

void TorvaFuzzProcessor::limitInput (juce::AudioBuffer<float>& buffer) const
{
    const int numChannels = juce::jmin (buffer.getNumChannels(), (int) oversampler->numChannels);
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = samples[i];
            if (! (std::abs (x) <= maxInputMagnitude)) // also true for NaN
                samples[i] = std::isfinite (x) ? std::copysign (maxInputMagnitude, x) : 0.0f;
        }
    }
}

void TorvaFuzzProcessor::processPiece (juce::AudioBuffer<float>& buffer, int startSample, int numSamples)
{
    const auto numChannels = (size_t) juce::jmin (buffer.getNumChannels(), (int) oversampler->numChannels);
    const size_t numUp = (size_t) numSamples * (size_t) oversamplingFactor;

    if (runStraightCircuit)
    {
        // The reference: JUCE's oversampler and the circuits sample by sample.
        juce::dsp::AudioBlock<float> block (buffer.getArrayOfWritePointers(), numChannels,
                                            (size_t) startSample, (size_t) numSamples);
        auto up = oversampler->processSamplesUp (block);
        const size_t numCircuits = juce::jmin (up.getNumChannels(), channelCircuits.size());
        for (size_t n = 0; n < numUp; ++n)
        {
            const double gain = gainSmoother.getNextValue();
            const double on = onSmoother.getNextValue();
            const double bass = bassSmoother.getNextValue();
            const double treble = trebleSmoother.getNextValue();
            const double level = levelSmoother.getNextValue();
            const double dry = 1.0 - on;

            for (size_t c = 0; c < numCircuits; ++c)
            {
                float* samples = up.getChannelPointer (c);
                const float x = samples[n];
                const double wet = channelCircuits[c].process (x, gain, bass, treble, level);
                samples[n] = (float) (wet * on + (double) x * dry);
            }
        }
        oversampler->processSamplesDown (block);
        return;
    }

    // The same oversampling filters with both channels in vector lanes, and the circuit engine.
    // (Handed fewer channels than prepared, JUCE's inner stages would run the missing ones on
    // whatever their buffers held; here they and their circuits wait.)
    const size_t numCircuits = juce::jmin (numChannels, channelCircuits.size());
    std::array<float*, std::tuple_size<decltype (channelCircuits)>::value> channels {};
    for (size_t c = 0; c < numChannels; ++c)
        channels[c] = buffer.getWritePointer ((int) c, startSample);
    float* const* up = vectorOversampler.processUp (channels.data(), (int) numChannels, numSamples);

    // The smoothers' values, sample by sample, as the per-sample loop would draw them.
    auto fill = [numUp] (juce::SmoothedValue<float>& smoother, std::vector<float>& ramp) {
        if (smoother.isSmoothing())
            for (size_t n = 0; n < numUp; ++n)
                ramp[n] = smoother.getNextValue();
        else
            std::fill (ramp.begin(), ramp.begin() + (std::ptrdiff_t) numUp, smoother.getTargetValue());
        return ramp.data();
    };
    const fuzz::CircuitControls controls { fill (gainSmoother, controlRamps[0]), fill (onSmoother, controlRamps[1]),
                                           fill (bassSmoother, controlRamps[2]), fill (trebleSmoother, controlRamps[3]),
                                           fill (levelSmoother, controlRamps[4]) };

    circuitEngine.process (channelCircuits.data(), up, (int) numCircuits, (int) numUp, controls);

    vectorOversampler.processDown (channels.data(), (int) numChannels, numSamples);
}

void TorvaFuzzProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (getLatencySamples() <= 0 || dryDelay.empty())
        return;

    const int numRings = juce::jmin ((int) dryDelay.size(), buffer.getNumChannels());
    const int length = (int) dryDelay.front().size();
    int position = dryWritePosition;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        for (int channel = 0; channel < numRings; ++channel)
            std::swap (dryDelay[(size_t) channel][(size_t) position], *buffer.getWritePointer (channel, i));
        position = (position + 1) % length;
    }

    dryWritePosition = position;
}

//==============================================================================
double TorvaFuzzProcessor::getTailLengthSeconds() const { return 0.0; }
bool TorvaFuzzProcessor::acceptsMidi() const { return false; }
bool TorvaFuzzProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* TorvaFuzzProcessor::createEditor() { return new TorvaFuzzEditor (*this); }
bool TorvaFuzzProcessor::hasEditor() const { return true; }

// One program. It has a name because hosts and validators expect every program to be named.
int TorvaFuzzProcessor::getNumPrograms() { return 1; }
int TorvaFuzzProcessor::getCurrentProgram() { return 0; }
void TorvaFuzzProcessor::setCurrentProgram (int) {}
const juce::String TorvaFuzzProcessor::getProgramName (int) { return "Predefinito"; }
void TorvaFuzzProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void TorvaFuzzProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TorvaFuzzProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = SavedState::readBlob (data, sizeInBytes);
    if (xml == nullptr)
        return;

    parameters.replaceState (SavedState::makeCleanState (juce::ValueTree::fromXml (*xml), getParameters()));
}

//==============================================================================
bool TorvaFuzzProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TorvaFuzzProcessor();
}
