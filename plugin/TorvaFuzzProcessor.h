#pragma once

#include "fuzz/ChannelCircuit.h"
#include "fuzz/CircuitEngine.h"
#include "fuzz/VectorOversampler.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <memory>
#include <vector>

/** The fuzz pedal as the host sees it: six parameters, saved state, and the circuit run
    at four times the host rate behind a latency-matched host bypass. */
class TorvaFuzzProcessor : public juce::AudioProcessor
{
public:
    TorvaFuzzProcessor();
    ~TorvaFuzzProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameters;

    /** The largest input magnitude the circuit is fed; anything beyond is clamped, and
        NaN or infinite samples enter as silence, so one bad sample cannot latch the
        oversampler's or the circuit's filters. */
    static constexpr float maxInputMagnitude = 1.0e4f;

    /** One 2x stage of JUCE's half-band polyphase IIR oversampling as plain numbers for the
        vector oversampler: the allpass coefficients JUCE's stage takes from its filter design
        (the direct path's, then the delayed path's behind its leading delay), up and down. */
    static fuzz::HalfBandDesign halfBandDesign (float widthUp, float stopbandUp, float widthDown, float stopbandDown);

    /** The fractional delay JUCE's Oversampling adds after filters of this latency (their
        own, in host samples) to reach whole samples with integer latency on. */
    static float wholeSampleTopUp (float filterLatency);

    /** True while the pedal sleeps through silence: see sleepThroughPiece(). */
    bool isAsleep() const noexcept { return asleep; }

private:
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    void readParameters();
    void feedDryDelay (const juce::AudioBuffer<float>& buffer);
    void limitInput (juce::AudioBuffer<float>& buffer) const;
    void processPiece (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    bool sleepThroughPiece (juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    void fallAsleepIfRungOut();

    // JUCE's oversampler reports the latency and runs in the reference mode; the engine runs
    // the same filters in vector lanes, to the bit the same samples.
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    fuzz::VectorOversampler vectorOversampler;
    std::vector<std::vector<float>> dryDelay;
    int dryWritePosition = 0;
    std::array<fuzz::ChannelCircuit, 2> channelCircuits;
    juce::SmoothedValue<float> gainSmoother, bassSmoother, trebleSmoother, levelSmoother, onSmoother;

    // The block size the oversampler was sized for; longer host blocks run in pieces.
    int preparedBlockSize = 0;

    // The circuits run through the engine, fed the smoothed controls of a whole piece at
    // once (gain, on, bass, treble, level; sized in preparation). The per-sample loop over
    // the circuits stays as the reference it must sound like.
    fuzz::CircuitEngine circuitEngine;
    std::array<std::vector<float>, 5> controlRamps;
    bool runStraightCircuit = false;

    // Sleeping through silence: host samples of silent input in a row (capped), and whether
    // the oversampler and circuits are cleared and skipped until the next non-zero sample.
    int quietSamples = 0;
    bool asleep = false;
    int ringOutSamples = 0; // silent host samples after which the oversampler has rung out

    friend struct TorvaFuzzProcessorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvaFuzzProcessor)
};
