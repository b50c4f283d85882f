#include "StandaloneWindow.h"

#include "DeviceWatcher.h"

#include <iostream>

StandaloneStatusBar::StandaloneStatusBar (juce::StandalonePluginHolder& h) : holder (h)
{
    status.setJustificationType (juce::Justification::centredLeft);
    status.setFont (juce::FontOptions (14.0f));
    addAndMakeVisible (status);

    muted.referTo (holder.getMuteInputValue());
    muted.addListener (this);
    muteButton.setClickingTogglesState (true);
    muteButton.getToggleStateValue().referTo (holder.getMuteInputValue());
    muteButton.setTooltip ("Silenzia l'ingresso, se microfono e altoparlanti creano un anello di retroazione");
    addAndMakeVisible (muteButton);

    settingsButton.onClick = [this] { holder.showAudioSettingsDialog(); };
    addAndMakeVisible (settingsButton);

    holder.deviceManager.addChangeListener (this);
    update();
}

StandaloneStatusBar::~StandaloneStatusBar()
{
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
    if ((bool) muted.getValue())
        text << juce::String::fromUTF8 (" \xc2\xb7 ingresso muto");

    const auto ink = hasDevice ? juce::Colour (0xffd8d8d8) : juce::Colours::black;
    status.setColour (juce::Label::textColourId, ink);
    muteButton.setColour (juce::ToggleButton::textColourId, ink);
    muteButton.setColour (juce::ToggleButton::tickColourId, ink);
    muteButton.setColour (juce::ToggleButton::tickDisabledColourId, ink.withAlpha (0.6f));

    if (text != status.getText())
    {
        status.setText (text, juce::dontSendNotification);
        // One line on stdout as well, for whoever started the app from a terminal or a script.
        std::cout << "TorvaFuzz: " << text << std::endl;
    }
    repaint();
}

void StandaloneStatusBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (hasDevice ? runningColour : noDeviceColour));
}

void StandaloneStatusBar::resized()
{
    auto area = getLocalBounds().reduced (8, 5);
    settingsButton.setBounds (area.removeFromRight (150));
    area.removeFromRight (8);
    muteButton.setBounds (area.removeFromRight (130));
    status.setBounds (area);
}

//==============================================================================
class StandaloneWindow::Content final : public juce::Component
{
public:
    explicit Content (juce::StandalonePluginHolder& h) : holder (h), statusBar (h)
    {
        auto& processor = *holder.processor;
        editor.reset (processor.createEditorIfNeeded());
        addAndMakeVisible (*editor);
        addAndMakeVisible (statusBar);
        setSize (editor->getWidth(), editor->getHeight() + StandaloneStatusBar::height);
    }

    ~Content() override
    {
        holder.processor->editorBeingDeleted (editor.get());
        editor = nullptr;
    }

    void resized() override
    {
        auto area = getLocalBounds();
        statusBar.setBounds (area.removeFromBottom (StandaloneStatusBar::height));
        editor->setTopLeftPosition (area.getTopLeft());
    }

private:
    juce::StandalonePluginHolder& holder;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    StandaloneStatusBar statusBar;
};

StandaloneWindow::StandaloneWindow (juce::StandalonePluginHolder& h)
    : DocumentWindow (juce::JUCEApplicationBase::getInstance()->getApplicationName(), juce::Colour (0xff2a2a2c),
                      DocumentWindow::minimiseButton | DocumentWindow::closeButton),
      holder (h)
{
    setUsingNativeTitleBar (true);
    setContentOwned (new Content (holder), true);
    setResizable (false, false);
    centreWithSize (getWidth(), getHeight());
}

StandaloneWindow::~StandaloneWindow() { clearContentComponent(); }

void StandaloneWindow::closeButtonPressed()
{
    holder.savePluginState();
    juce::JUCEApplicationBase::quit();
}
