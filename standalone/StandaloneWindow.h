#pragma once

#include "RigPluginHolder.h"

/** The line under the pedal: what the audio is running on (or that there is no device), the
    input mute and the audio settings. */
class StandaloneStatusBar final : public juce::Component,
                                  private juce::ChangeListener,
                                  private juce::Value::Listener
{
public:
    static constexpr int height = 34;
    static constexpr juce::uint32 runningColour = 0xff1c1c1e;
    static constexpr juce::uint32 noDeviceColour = 0xffffb020;

    explicit StandaloneStatusBar (juce::StandalonePluginHolder& holder);
    ~StandaloneStatusBar() override;

    /** "JACK: system · 48000 Hz · 256 campioni", or what is missing. */
    juce::String getStatusText() const { return status.getText(); }

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { update(); }
    void valueChanged (juce::Value&) override { update(); }
    void update();

    juce::StandalonePluginHolder& holder;
    juce::Label status;
    juce::ToggleButton muteButton { "Muto ingresso" };
    juce::TextButton settingsButton { juce::String::fromUTF8 ("Impostazioni audio\xe2\x80\xa6") };
    juce::Value muted;
    bool hasDevice = false;
};

/** The pedal's own window: the editor, the tuner and meters under it, and the status bar. */
class StandaloneWindow final : public juce::DocumentWindow
{
public:
    explicit StandaloneWindow (RigPluginHolder& holder);
    ~StandaloneWindow() override;

    void closeButtonPressed() override;
    /** Opens a file to play through the pedal, as Apri file… does. */
    void openFile (const juce::File&);
    /** Keys that reach the window with nothing in it focused go to the content's shortcuts. */
    bool keyPressed (const juce::KeyPress& key) override;

private:
    class Content;
    RigPluginHolder& holder;
};
