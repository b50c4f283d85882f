#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

/** Keeps the app on its JACK server through the server's comings and goings.

    JUCE's JACK device hears that its server has gone on a JACK thread and closes itself there,
    telling the device manager nothing; the window could go on naming a device that no longer
    runs. Once such a device has closed, the watcher lets it go, so every listener hears there is
    no device. Until a device runs again, it looks for the server each second and rejoins it,
    with the ports and channels chosen before where they still exist. */
class DeviceWatcher final : private juce::Timer
{
public:
    explicit DeviceWatcher (juce::AudioDeviceManager&);
    ~DeviceWatcher() override;

    /** A device that is not running, or not any more: a JACK device whose server is gone shows
        a rate of 0 before it has finished closing. */
    static bool isRunning (juce::AudioIODevice*);

private:
    void timerCallback() override;
    void rejoin();

    juce::AudioDeviceManager& deviceManager;
    int closedTicks = 0, ticksSinceLastLook = 0;
    bool serverLost = false;
};
