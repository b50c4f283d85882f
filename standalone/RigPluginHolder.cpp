#include "RigPluginHolder.h"

RigPluginHolder::RigPluginHolder (juce::PropertySet* settingsToUse) : StandalonePluginHolder (settingsToUse, false)
{
    // JUCE's holder opens the audio device while it is being built, before these callbacks
    // are in place; it is opened again now, so that the probe is prepared for it.
    if (deviceManager.getCurrentAudioDevice() != nullptr)
    {
        deviceManager.closeAudioDevice();
        deviceManager.restartLastAudioDevice();
    }
}

RigPluginHolder::~RigPluginHolder()
{
    // No callback may reach the probe once this part of the holder is gone; takes are finished.
    deviceManager.closeAudioDevice();
    takeRecorder.stop();
    dryRecorder.stop();
}

void RigPluginHolder::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    emptyBuffer.setSize (device->getActiveInputChannels().countNumberOfSetBits(), device->getCurrentBufferSizeSamples());
    emptyBuffer.clear();
    probe.prepare (device->getCurrentSampleRate());
    fileInput.setSize (juce::jmax (1, device->getActiveInputChannels().countNumberOfSetBits()), device->getCurrentBufferSizeSamples());
    filePlayer.setDeviceRate (device->getCurrentSampleRate());
    player.audioDeviceAboutToStart (device);
    player.setMidiOutput (deviceManager.getDefaultMidiOutput());
}

void RigPluginHolder::audioDeviceStopped()
{
    player.setMidiOutput (nullptr);
    player.audioDeviceStopped();
    emptyBuffer.setSize (0, 0);
}

void RigPluginHolder::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                                        int numOutputs, int frames, const juce::AudioIODeviceCallbackContext& context)
{
    // A file playing takes the input's place (and is not muted: it cannot howl); the live input
    // is muted if asked, though the tuner and the input meters still hear it.
    const float* const* pedalInput = inputs;
    const bool fromFile = frames <= fileInput.getNumSamples() && numInputs <= fileInput.getNumChannels()
                          && filePlayer.render (fileInput.getArrayOfWritePointers(), numInputs, frames);
    if (fromFile)
        pedalInput = fileInput.getArrayOfReadPointers();
    probe.measureInput (pedalInput, numInputs, frames);
    dryRecorder.write (pedalInput, numInputs, frames);
    if (muteInput && ! fromFile)
    {
        emptyBuffer.clear();
        pedalInput = emptyBuffer.getArrayOfReadPointers();
    }
    player.audioDeviceIOCallbackWithContext (pedalInput, numInputs, outputs, numOutputs, frames, context);
    if (muteWhileTuning.load (std::memory_order_relaxed))
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear (outputs[c], frames);
    probe.measureOutput (outputs, numOutputs, frames);
    takeRecorder.write (outputs, numOutputs, frames);
}
