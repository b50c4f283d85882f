/*
 * Wraps one plug-in created through ClapHost as a juce::AudioPluginInstance with fixed stereo
 * buses. load opens the module, creates its first plug-in with timers and GUI turned off, and
 * hands both owners to Instance, which publishes one ClapParameter per parameter the plug-in
 * reports. A ClapParameter keeps the plain value, converts it to and from JUCE's 0-to-1 range, and
 * forwards every change through Instance::send into one shared event queue. That queue is
 * delivered with the next processBlock while the plug-in is active, or flushed at once while it is
 * not. processBlock does nothing until prepareToPlay has activated the plug-in.
 */
#include "ClapPluginInstance.h"

#include "ClapHost.h"

#include <cmath>

namespace ClapPluginInstance
{
namespace
{
// Declared ahead because ClapParameter keeps a reference to its owner, and its out-of-line methods
// call into it.
class Instance;

/** A CLAP parameter as JUCE sees one: the normalised value is the plain one mapped onto 0 to 1. */
class ClapParameter final : public juce::HostedAudioProcessorParameter
{
public:
    // The info struct is copied into the parameter, so its name and range do not depend on the
    // caller's copy.
    ClapParameter (Instance& instance, const clap_param_info_t& parameterInfo, double value)
        : owner (instance), info (parameterInfo), plain (value)
    {
    }

    float getValue() const override { return normalise (plain); }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return normalise (info.default_value); }
    juce::String getName (int maximumLength) const override { return juce::String::fromUTF8 (info.name).substring (0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    juce::String getText (float normalised, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;
    // A stepped range from 0 to 4 gives 5 steps; a continuous one reports JUCE's default step
    // count.
    int getNumSteps() const override { return isStepped() ? (int) (info.max_value - info.min_value) + 1 : juce::AudioProcessor::getDefaultNumParameterSteps(); }
    bool isDiscrete() const override { return isStepped(); }
    bool isBoolean() const override { return isStepped() && info.min_value >= 0.0 && info.max_value <= 1.0; }
    juce::String getParameterID() const override { return juce::String (info.id); }

    clap_id id() const { return info.id; }

private:
    bool isStepped() const { return (info.flags & CLAP_PARAM_IS_STEPPED) != 0; }
    float normalise (double value) const
    {
        const double span = info.max_value - info.min_value;
        // A zero or inverted span maps every value to 0 instead of dividing by it, and values
        // outside the range are clamped: with min 20 and max 20000, a plain 10010 gives 0.5.
        return span > 0.0 ? (float) juce::jlimit (0.0, 1.0, (value - info.min_value) / span) : 0.0f;
    }
    double denormalise (float normalised) const
    {
        const double value = info.min_value + (double) juce::jlimit (0.0f, 1.0f, normalised) * (info.max_value - info.min_value);
        // Stepped values are rounded to the nearest whole one: with min 0 and max 4, 0.3 gives 1.2
        // and then 1.
        return isStepped() ? std::round (value) : value;
    }

    Instance& owner;
    clap_param_info_t info;
    // The only stored form of the value; getValue normalises it on each call.
    double plain;
};

class Instance final : public juce::AudioPluginInstance
{
public:
    // Takes ownership of the module and the plug-in; descriptor refers into the plug-in's own
    // descriptor, so it is only valid while clap lives.
    Instance (std::unique_ptr<ClapHost::Module> m, std::unique_ptr<ClapHost::Instance> i)
        : juce::AudioPluginInstance (BusesProperties()
                                         .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                         .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          module (std::move (m)),
          clap (std::move (i)),
          descriptor (*clap->plugin->desc)
    {
        // Each parameter starts from the value the plug-in reports for it, or from its default
        // when none is returned.
        for (const auto& info : clap->parameterInfo())
            addHostedParameter (std::make_unique<ClapParameter> (*this, info, clap->value (info.id).value_or (info.default_value)));
        // Latency is read here and again in prepareToPlay, after activation.
        if (const auto* latency = clap->latency())
            setLatencySamples ((int) latency->get (clap->plugin));
    }

    // Destroys the plug-in first, while the module that holds its code is still loaded.
    ~Instance() override { clap.reset(); }

    const clap_plugin_params_t* params() const { return clap->params(); }
    const clap_plugin_t* plugin() const { return clap->plugin; }

    // While the plug-in is active the change waits in the queue for the next processBlock;
    // otherwise it is flushed straight away and the queue emptied, so no event is delivered twice.
    void send (clap_id id, double value)
    {
        pending.addValue (0, id, value);
        if (! clap->isActive())
        {
            clap->flush (&pending, nullptr);
            pending.clear();
        }
    }

    const juce::String getName() const override { return juce::String::fromUTF8 (descriptor.name); }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = d.descriptiveName = getName();
        d.pluginFormatName = "CLAP";
        d.category = "Effect";
        d.manufacturerName = juce::String::fromUTF8 (descriptor.vendor != nullptr ? descriptor.vendor : "");
        d.version = juce::String::fromUTF8 (descriptor.version != nullptr ? descriptor.version : "");
        d.fileOrIdentifier = module->path();
        // The CLAP id string is hashed, so the same plug-in gets the same uniqueId on every run; a
        // missing vendor or version becomes an empty string.
        d.uniqueId = d.deprecatedUid = juce::String (descriptor.id).hashCode();
        d.isInstrument = false;
        d.numInputChannels = d.numOutputChannels = 2;
    }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override
    {
        // Deactivating first lets a repeated prepare with a new rate or block size activate again;
        // the block size is at least 1, so a zero or negative maximum still activates.
        clap->deactivate();
        clap->activate (sampleRate, 1, (uint32_t) juce::jmax (1, maximumExpectedSamplesPerBlock));
        if (const auto* latency = clap->latency())
            setLatencySamples ((int) latency->get (clap->plugin));
    }

    void releaseResources() override { clap->deactivate(); }

    using juce::AudioPluginInstance::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        // While inactive, or given fewer than two channels, nothing is processed and queued events
        // stay pending.
        if (! clap->isActive() || buffer.getNumChannels() < 2)
            return;
        // The buffer is processed in place: its first two channels serve as both the inputs and
        // the outputs.
        std::vector<float*> channels { buffer.getWritePointer (0), buffer.getWritePointer (1) };
        clap->process ({ channels[0], channels[1] }, channels, (uint32_t) buffer.getNumSamples(), &pending);
        // Cleared after each block, so every queued event reaches the plug-in once.
        pending.clear();
    }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
               && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        // When the plug-in returns no state, destData is left as it was.
        if (const auto bytes = clap->saveState())
            destData.replaceAll (bytes->data(), bytes->size());
    }

    void setStateInformation (const void* data, int sizeInBytes) override
    {
        const auto* bytes = static_cast<const uint8_t*> (data);
        // A negative size is taken as zero, which loads an empty state.
        clap->loadState (std::vector<uint8_t> (bytes, bytes + juce::jmax (0, sizeInBytes)));
    }

private:
    std::unique_ptr<ClapHost::Module> module;
    std::unique_ptr<ClapHost::Instance> clap;
    const clap_plugin_descriptor_t& descriptor;
    ClapHost::InputEvents pending;
};

void ClapParameter::setValue (float newValue)
{
    // The rounded plain value is stored before sending, so getValue afterwards reflects the
    // rounding of stepped values.
    plain = denormalise (newValue);
    owner.send (info.id, plain);
}

juce::String ClapParameter::getText (float normalised, int maximumLength) const
{
    char text[CLAP_NAME_SIZE] {};
    const auto* p = owner.params();
    // The plug-in formats the value itself; without a params extension, or when it declines, the
    // plain value with two decimals is shown instead.
    if (p == nullptr || ! p->value_to_text (owner.plugin(), info.id, denormalise (normalised), text, sizeof (text)))
        return juce::String (denormalise (normalised), 2);
    return juce::String::fromUTF8 (text).substring (0, maximumLength);
}

float ClapParameter::getValueForText (const juce::String& text) const
{
    double value = 0.0;
    const auto* p = owner.params();
    // When the plug-in cannot parse the text, it is read as a plain number; either way the result
    // is normalised and clamped, so '5' on a 0-to-4 range gives 1.
    if (p == nullptr || ! p->text_to_value (owner.plugin(), info.id, text.toRawUTF8(), &value))
        return normalise (text.getDoubleValue());
    return normalise (value);
}
} // namespace

// Sets error and returns null when the file is not a loadable CLAP module, holds no plug-ins, or
// its first plug-in cannot be created; on success the instance owns both the module and the
// plug-in.
std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& file, juce::String& error)
{
    auto module = std::make_unique<ClapHost::Module> (file.getFullPathName().toStdString());
    if (! module->isLoaded() || module->count() == 0)
    {
        error = module->error().empty() ? "not a CLAP plug-in" : juce::String (module->error());
        return nullptr;
    }
    // The first plug-in the file holds, with no timers or editor: nothing here runs a main loop.
    ClapHost::HostFeatures features;
    features.timers = features.gui = false;
    auto clap = std::make_unique<ClapHost::Instance> (*module, module->descriptor (0)->id, features);
    if (! clap->isValid())
    {
        error = "the plug-in could not be created";
        return nullptr;
    }
    return std::make_unique<Instance> (std::move (module), std::move (clap));
}
} // namespace ClapPluginInstance
