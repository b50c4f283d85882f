#pragma once

#include "SettingsCheck.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** The app's settings file (~/.config/TorvaFuzz.settings): checked before JUCE reads it, saved
    a moment after each change, and never lost without a word.

    - A damaged file is moved aside (TorvaFuzz.settings.damaged-<date>) for the user to keep,
      and the app starts with the defaults.
    - A file it cannot read (a folder or a FIFO at the path, no permission), or a damaged one
      that cannot be moved, is left as it is: the app runs with the defaults and saves nothing.
    - A save that fails (a folder in the way, a read-only folder) is reported once.
    Every notice is one line on stderr. */
class AppSettings final : private juce::Timer
{
public:
    explicit AppSettings (const juce::File& file);
    ~AppSettings() override;

    juce::PropertySet& values() { return *properties; }

    /** Writes pending changes now, as the app closes. */
    void saveNow();

    /** Called before each look for changes to save, to bring the values up to date (the pedal's
        state, the input mute), so that what a SIGKILL or a crash ends is saved already. */
    std::function<void()> beforeSaving;

    static juce::File defaultFile();

private:
    void timerCallback() override;
    void notice (const juce::String& text);

    juce::File file;
    std::unique_ptr<juce::PropertiesFile> properties;
    bool mayBeSaved = true, saveFailureReported = false;
};
