#pragma once

#include "PresetLibrary.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <array>

/** The app's bar above the pedal: the preset menu with the current preset's name (marked when
    the sound has changed since), the factory presets read-only and then the player's own, with
    Salva, Salva come…, Rinomina… and Elimina; and one line telling what went wrong, if anything
    did. The preset chosen and the values it set are kept in the app's settings, so the name
    and its mark come back at the next start. */
class PresetBar final : public juce::Component, private juce::Timer
{
public:
    static constexpr int height = 32;
    static constexpr juce::uint32 background = 0xff1c1c1e, problemColour = 0xffffb020;

    PresetBar (juce::StandalonePluginHolder&, juce::File folder);
    ~PresetBar() override;

    /** "Ritmica calda", with " (modificato)" once the sound differs from it. */
    juce::String getShownName() const { return menuButton.getButtonText(); }

    /** The next or the previous preset of the menu (factory first, then the player's). */
    void step (int direction);
    /** Salva (Salva come… for a preset that is not the player's), or Salva come… */
    void save (bool asNew);

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (background)); }
    void resized() override;

private:
    using Values = std::array<float, 6>;

    void timerCallback() override;
    PresetLibrary::Listing listUserPresets();
    void showMenu();
    void chooseFactory (size_t index);
    void chooseUser (const juce::String& name);
    /** The sound of now as the player's preset of that name (the caller has asked about overwriting). */
    void writePreset (const juce::String& name);
    void askName (const juce::String& title, const juce::String& initial, std::function<void (juce::String)> then);
    void saveAs (const juce::String& name, bool overwriteAsked);
    void renameCurrent (const juce::String& to);
    void deleteCurrent();

    Values currentValues() const;
    void setValues (const Values&);
    void becomeCurrent (const juce::String& name, bool factory);
    void say (const juce::String& text, bool problem);
    void refreshName();

    juce::StandalonePluginHolder& holder;
    PresetLibrary library;
    juce::TextButton menuButton;
    juce::Label message;
    juce::String currentName;
    bool currentIsFactory = true, modified = false;
    Values presetValues {};
    juce::StringArray reported;
    std::unique_ptr<juce::AlertWindow> nameDialog;
    juce::ScopedMessageBox confirmation;
};
