#include "DeviceWatcher.h"

DeviceWatcher::DeviceWatcher (juce::AudioDeviceManager& manager) : deviceManager (manager) { startTimer (500); }

DeviceWatcher::~DeviceWatcher() { stopTimer(); }

bool DeviceWatcher::isRunning (juce::AudioIODevice* device)
{
    return device != nullptr && device->isOpen() && device->getCurrentSampleRate() > 0.0;
}

void DeviceWatcher::timerCallback()
{
    if (deviceManager.getCurrentAudioDeviceType() != "JACK")
        return;
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        // The JACK thread may still be inside the device's close for a moment after the flag
        // falls, so the device goes only when it was seen closed on two ticks in a row.
        closedTicks = device->isOpen() ? 0 : closedTicks + 1;
        if (closedTicks >= 2)
        {
            closedTicks = 0;
            serverLost = true;
            deviceManager.closeAudioDevice();
            deviceManager.sendChangeMessage();
        }
        else if (device->isOpen())
            serverLost = false;
        return;
    }
    // Only a server that went away is looked for: with none at all, libjack would complain on
    // stderr at every look.
    if (serverLost && ++ticksSinceLastLook >= 2)
    {
        ticksSinceLastLook = 0;
        rejoin();
    }
}

void DeviceWatcher::rejoin()
{
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    if (type == nullptr)
        return;
    type->scanForDevices();
    const auto inputs = type->getDeviceNames (true), outputs = type->getDeviceNames (false);
    if (inputs.isEmpty() && outputs.isEmpty())
        return;
    auto setup = deviceManager.getAudioDeviceSetup();
    auto pick = [] (const juce::String& wanted, const juce::StringArray& names) {
        return names.contains (wanted) ? wanted : names[0];
    };
    setup.inputDeviceName = pick (setup.inputDeviceName, inputs);
    setup.outputDeviceName = pick (setup.outputDeviceName, outputs);
    deviceManager.setAudioDeviceSetup (setup, true);
}
