// The TorvaFuzz application: the pedal on its own, straight from an audio interface or a JACK
// graph. JUCE's plug-in holder runs the same processor the plug-ins wrap.
#include "AppSettings.h"
#include "DeviceWatcher.h"
#include "StandaloneWindow.h"

#include <csignal>
#include <iostream>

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

/** The signals that end a program run from a terminal or a session: the terminal closing
    (SIGHUP), Ctrl+C (SIGINT), Ctrl+\ (SIGQUIT) and SIGTERM close the app as its window's
    close button does, so the settings and the pedal's state are saved. The same signal again
    ends it at once, should closing hang. A closed pipe on stdout costs the status lines, not the
    app. */
void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = [] (int) { stopRequested = 1; };
    sigemptyset (&action.sa_mask);
    action.sa_flags = static_cast<int> (SA_RESETHAND);
    for (const int number : { SIGHUP, SIGINT, SIGQUIT, SIGTERM })
        sigaction (number, &action, nullptr);
    std::signal (SIGPIPE, SIG_IGN);
}

class StopSignalWatcher final : private juce::Timer
{
public:
    StopSignalWatcher() { startTimer (100); }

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
    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        catchStopSignals(); // after JUCE's own SIGINT handler, which would quit without a word

        // The pedal is played from its window: without a screen the app says so and stops
        // before it touches the settings or an audio device.
        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            std::cerr << "TorvaFuzz: no X display to open the window on (is DISPLAY set?)" << std::endl;
            setApplicationReturnValue (1);
            quit();
            return;
        }

        stopWatcher = std::make_unique<StopSignalWatcher>();
        settings = std::make_unique<AppSettings> (AppSettings::defaultFile());
        holder = std::make_unique<RigPluginHolder> (&settings->values());
        openInputUnlessMutedBefore (*holder, settings->values());
        settings->beforeSaving = [this] {
            holder->savePluginState();
            holder->saveAudioDeviceState();
        };
        preferRunningJackServer (holder->deviceManager);
        deviceWatcher = std::make_unique<DeviceWatcher> (holder->deviceManager);

        window = std::make_unique<StandaloneWindow> (*holder);
        window->setVisible (true);

        // A file named on the command line (or by "open with") is ready to play through the pedal.
        const auto arguments = juce::StringArray::fromTokens (commandLine, true);
        if (arguments.size() == 1 && ! arguments[0].startsWith ("-"))
            window->openFile (juce::File::getCurrentWorkingDirectory().getChildFile (arguments[0].unquoted()));
    }

    void shutdown() override
    {
        if (holder != nullptr)
            holder->savePluginState();
        if (settings != nullptr)
            settings->beforeSaving = nullptr;
        stopWatcher = nullptr;
        deviceWatcher = nullptr;
        window = nullptr;
        holder = nullptr;
        if (settings != nullptr)
            settings->saveNow();
        settings = nullptr;
    }

    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<StopSignalWatcher> stopWatcher;
    std::unique_ptr<DeviceWatcher> deviceWatcher;
    std::unique_ptr<RigPluginHolder> holder;
    std::unique_ptr<StandaloneWindow> window;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new TorvaFuzzStandaloneApp(); }
