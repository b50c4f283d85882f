#pragma once

#include "AudioProbe.h"
#include "FilePlayer.h"
#include "TakeRecorder.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <atomic>

/** JUCE's plug-in holder with the app's own audio callback around the same player running the
    pedal: a file playing in place of the input, the tuner and the meters on the input before
    the pedal and on the output after it, the take recorders (what the app plays, and the dry
    input if asked), and the output silenced while the player tunes, if asked. */
class RigPluginHolder final : public juce::StandalonePluginHolder
{
public:
    explicit RigPluginHolder (juce::PropertySet* settingsToUse);
    ~RigPluginHolder() override;

    rig::AudioProbe& getProbe() noexcept { return probe; }
    TakeRecorder& getTakeRecorder() noexcept { return takeRecorder; }
    TakeRecorder& getDryRecorder() noexcept { return dryRecorder; }
    FilePlayer& getFilePlayer() noexcept { return filePlayer; }

    /** Silences what the app plays while the tuner is in use; the tuner still hears the input. */
    std::atomic<bool> muteWhileTuning { false };

private:
    // JUCE's holder keeps these private; overriding them puts the app's measurements around
    // the player.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int frames, const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;

    rig::AudioProbe probe;
    TakeRecorder takeRecorder, dryRecorder;
    FilePlayer filePlayer;
    juce::AudioBuffer<float> fileInput; // the file's block, where the input would be
};
