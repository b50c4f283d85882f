/*
 * Builds the standalone app's one window. The content stacks, from top to bottom, a preset bar,
 * the plugin's editor, a rig panel, a take bar and a status bar. The status bar shows the current
 * audio device, sample rate and buffer size, and holds the input mute and audio settings buttons.
 * It rebuilds its text whenever the device manager broadcasts a change or the holder's mute value
 * changes. The content sends keyboard shortcuts and single-file drops to the preset and take bars.
 * The window owns the content, passes unfocused key presses to it and saves the plugin state
 * before quitting.
 */
#include "StandaloneWindow.h"

#include "DeviceWatcher.h"
#include "PresetBar.h"
#include "RigPanel.h"
#include "TakeBar.h"

#include "TerminalLine.h"

StandaloneStatusBar::StandaloneStatusBar (juce::StandalonePluginHolder& h) : holder (h)
{
    status.setJustificationType (juce::Justification::centredLeft);
    status.setFont (juce::FontOptions (14.0f));
    addAndMakeVisible (status);

    // muted and the button's toggle value both refer to the holder's mute value. The listener
    // therefore fires however the mute is flipped, and the button stays in step without syncing by
    // hand.
    muted.referTo (holder.getMuteInputValue());
    muted.addListener (this);
    muteButton.setClickingTogglesState (true);
    muteButton.getToggleStateValue().referTo (holder.getMuteInputValue());
    muteButton.setTooltip ("Silenzia l'ingresso, se microfono e altoparlanti creano un anello di retroazione");
    addAndMakeVisible (muteButton);

    settingsButton.onClick = [this] { holder.showAudioSettingsDialog(); };
    addAndMakeVisible (settingsButton);

    // Listening on the device manager catches device switches, rate or buffer changes and device
    // loss. update() runs once now so the bar is right before the first broadcast.
    holder.deviceManager.addChangeListener (this);
    update();
}

StandaloneStatusBar::~StandaloneStatusBar()
{
    // Both listeners are detached so neither the device manager nor the shared mute value calls
    // back into a destroyed bar.
    holder.deviceManager.removeChangeListener (this);
    muted.removeListener (this);
}

void StandaloneStatusBar::update()
{
    juce::String text;
    auto* device = holder.deviceManager.getCurrentAudioDevice();
    // A JACK device whose server has just gone may still read as open, at 0 Hz.
    hasDevice = DeviceWatcher::isRunning (device);
    if (hasDevice)
        text << device->getTypeName() << ": " << device->getName() << juce::String::fromUTF8 (" \xc2\xb7 ")
             << juce::String (juce::roundToInt (device->getCurrentSampleRate())) << " Hz"
             << juce::String::fromUTF8 (" \xc2\xb7 ") << device->getCurrentBufferSizeSamples() << " campioni";
    else
        text = "Nessun dispositivo audio: scegline uno in Impostazioni audio";
    // The mute note is added in both branches, so it shows even when no device is running.
    if ((bool) muted.getValue())
        text << juce::String::fromUTF8 (" \xc2\xb7 ingresso muto");

    // Light ink on the dark running background, and black on the warning background that paint()
    // picks when hasDevice is false.
    const auto ink = hasDevice ? juce::Colour (0xffd8d8d8) : juce::Colours::black;
    status.setColour (juce::Label::textColourId, ink);
    muteButton.setColour (juce::ToggleButton::textColourId, ink);
    muteButton.setColour (juce::ToggleButton::tickColourId, ink);
    muteButton.setColour (juce::ToggleButton::tickDisabledColourId, ink.withAlpha (0.6f));

    // The text is compared first so the terminal gets one line per real change; repeated
    // broadcasts with the same device and mute state print nothing.
    if (text != status.getText())
    {
        status.setText (text, juce::dontSendNotification);
        tellTerminal (text);
    }
    repaint();
}

void StandaloneStatusBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (hasDevice ? runningColour : noDeviceColour));
}

void StandaloneStatusBar::resized()
{
    // Laid out from the right: a 150 px settings button, an 8 px gap and a 130 px mute button.
    // Whatever width is left goes to the status label.
    auto area = getLocalBounds().reduced (8, 5);
    settingsButton.setBounds (area.removeFromRight (150));
    area.removeFromRight (8);
    muteButton.setBounds (area.removeFromRight (130));
    status.setBounds (area);
}

//==============================================================================
class StandaloneWindow::Content final : public juce::Component, public juce::FileDragAndDropTarget
{
public:
    // Members are built in declaration order, so editor is still null when the bars are
    // constructed and is filled in the body. The content's width is the editor's, and its height
    // is the editor's plus every bar's fixed height.
    explicit Content (RigPluginHolder& h)
        : holder (h), presetBar (h, userPresetFolder()), rigPanel (h, h.settings.get()), takeBar (h, h.settings.get()), statusBar (h)
    {
        auto& processor = *holder.processor;
        editor.reset (processor.createEditorIfNeeded());
        addAndMakeVisible (presetBar);
        addAndMakeVisible (*editor);
        addAndMakeVisible (rigPanel);
        addAndMakeVisible (takeBar);
        addAndMakeVisible (statusBar);
        setWantsKeyboardFocus (true);
        setSize (editor->getWidth(),
                 PresetBar::height + editor->getHeight() + RigPanel::height + TakeBar::height + StandaloneStatusBar::height);
    }

    /** Where VST3 hosts keep a user's presets of this pedal. */
    static juce::File userPresetFolder()
    {
        // Gives ~/.vst3/presets/<manufacturer>/<plugin name>, built from the plugin's build-time
        // macros.
        return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
            .getChildFile (".vst3/presets")
            .getChildFile (JucePlugin_Manufacturer)
            .getChildFile (JucePlugin_Name);
    }

    ~Content() override
    {
        // The processor is told before the editor is destroyed, so it can drop its reference to
        // the active editor while that editor still exists.
        holder.processor->editorBeingDeleted (editor.get());
        editor = nullptr;
    }

    /** The app's shortcuts, wherever the focus is in the window. */
    bool keyPressed (const juce::KeyPress& key) override
    {
        // commandModifier is Ctrl on Linux and Windows and Cmd on macOS. KeyPress equality
        // compares modifiers exactly, so Ctrl+S and Shift+Ctrl+S reach different branches.
        const auto command = juce::ModifierKeys::commandModifier;
        if (key == juce::KeyPress ('s', command, 0))
            presetBar.save (false);
        else if (key == juce::KeyPress ('s', command | juce::ModifierKeys::shiftModifier, 0))
            presetBar.save (true);
        else if (key == juce::KeyPress (juce::KeyPress::pageDownKey, command, 0))
            presetBar.step (1);
        else if (key == juce::KeyPress (juce::KeyPress::pageUpKey, command, 0))
            presetBar.step (-1);
        else if (key == juce::KeyPress ('r', command, 0))
            takeBar.toggleRecording();
        else if (key == juce::KeyPress ('o', command, 0))
            takeBar.chooseFile();
        else if (key == juce::KeyPress ('p', command, 0))
            takeBar.togglePlaying();
        else
            return false;
        // Returning true marks the key as used; unmatched keys return false so other handlers can
        // still see them.
        return true;
    }

    // Only a drop of exactly one file is accepted, so files[0] in filesDropped is always that
    // file.
    bool isInterestedInFileDrag (const juce::StringArray& files) override { return files.size() == 1; }
    void filesDropped (const juce::StringArray& files, int, int) override { takeBar.openFile (juce::File (files[0])); }
    void openFile (const juce::File& file) { takeBar.openFile (file); }

    void resized() override
    {
        // The preset bar comes off the top, then the status, take and rig bars come off the bottom
        // in that order, leaving the status bar lowest. The editor is only moved, not resized; the
        // leftover area fits it because the constructor summed the same heights.
        auto area = getLocalBounds();
        presetBar.setBounds (area.removeFromTop (PresetBar::height));
        statusBar.setBounds (area.removeFromBottom (StandaloneStatusBar::height));
        takeBar.setBounds (area.removeFromBottom (TakeBar::height));
        rigPanel.setBounds (area.removeFromBottom (RigPanel::height));
        editor->setTopLeftPosition (area.getTopLeft());
    }

private:
    RigPluginHolder& holder;
    PresetBar presetBar;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    RigPanel rigPanel;
    TakeBar takeBar;
    StandaloneStatusBar statusBar;
    juce::TooltipWindow tooltips { this, 600 };
};

// The title comes from the application's name, and the frame has only minimise and close buttons.
StandaloneWindow::StandaloneWindow (RigPluginHolder& h)
    : DocumentWindow (juce::JUCEApplicationBase::getInstance()->getApplicationName(), juce::Colour (0xff2a2a2c),
                      DocumentWindow::minimiseButton | DocumentWindow::closeButton),
      holder (h)
{
    setUsingNativeTitleBar (true);
    // Passing true makes the window take the content's size; that size is then fixed and centred
    // on screen.
    setContentOwned (new Content (holder), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
}

// The content, and with it the editor, is deleted here while holder is still valid, because
// Content's destructor reaches the holder's processor.
StandaloneWindow::~StandaloneWindow() { clearContentComponent(); }

void StandaloneWindow::openFile (const juce::File& file)
{
    // If there is no content, or it is not a Content, the file is ignored.
    if (auto* content = dynamic_cast<Content*> (getContentComponent()))
        content->openFile (file);
}

bool StandaloneWindow::keyPressed (const juce::KeyPress& key)
{
    auto* content = getContentComponent();
    return content != nullptr && content->keyPressed (key);
}

void StandaloneWindow::closeButtonPressed()
{
    // State is saved before quitting so the current settings are there on the next start.
    holder.savePluginState();
    juce::JUCEApplicationBase::quit();
}
