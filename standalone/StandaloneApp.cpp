// The TorvaFuzz application: the pedal on its own, straight from an audio interface or a JACK
// graph. JUCE's plug-in holder runs the same processor the plug-ins wrap.
#include "StandaloneWindow.h"

#include <csignal>

namespace
{
/** A guitar app is played through from a DI or an interface input, where no acoustic loop
    exists: the input is live unless the user muted it last time. */
void openInputUnlessMutedBefore (juce::StandalonePluginHolder& holder, juce::PropertySet& settings)
{
    if (! settings.containsKey ("shouldMuteInput"))
        holder.getMuteInputValue().setValue (false);
}

/** When a JACK server is running the app joins it; otherwise it keeps the device it opened
    (the one saved last, or the system's default). */
void preferRunningJackServer (juce::AudioDeviceManager& deviceManager)
{
    if (deviceManager.getCurrentAudioDeviceType() == "JACK" && deviceManager.getCurrentAudioDevice() != nullptr)
        return;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (type->getTypeName() == "JACK")
        {
            type->scanForDevices();
            if (! type->getDeviceNames().isEmpty())
                deviceManager.setCurrentAudioDeviceType ("JACK", true);
        }
}
volatile std::sig_atomic_t stopRequested = 0;

/** SIGTERM and SIGINT (a session ending, Ctrl+C in the terminal) close the app as its window's
    close button does, so the settings and the pedal's state are saved. */
class StopSignalWatcher final : private juce::Timer
{
public:
    StopSignalWatcher()
    {
        std::signal (SIGTERM, [] (int) { stopRequested = 1; });
        std::signal (SIGINT, [] (int) { stopRequested = 1; });
        startTimer (100);
    }

private:
    void timerCallback() override
    {
        if (stopRequested != 0)
        {
            stopTimer();
            juce::JUCEApplicationBase::getInstance()->systemRequestedQuit();
        }
    }
};
} // namespace

class TorvaFuzzStandaloneApp final : public juce::JUCEApplication
{
public:
    TorvaFuzzStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.folderName = "~/.config";
        options.osxLibrarySubFolder = "Application Support";
        properties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        stopWatcher = std::make_unique<StopSignalWatcher>();
        auto* settings = properties.getUserSettings();
        holder = std::make_unique<juce::StandalonePluginHolder> (settings, false);
        openInputUnlessMutedBefore (*holder, *settings);
        preferRunningJackServer (holder->deviceManager);

        if (! juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            window = std::make_unique<StandaloneWindow> (*holder);
            window->setVisible (true);
        }
    }

    void shutdown() override
    {
        if (holder != nullptr)
            holder->savePluginState();
        stopWatcher = nullptr;
        window = nullptr;
        holder = nullptr;
        properties.saveIfNeeded();
    }

    void systemRequestedQuit() override { quit(); }

private:
    juce::ApplicationProperties properties;
    std::unique_ptr<StopSignalWatcher> stopWatcher;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
    std::unique_ptr<StandaloneWindow> window;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new TorvaFuzzStandaloneApp(); }
