#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RigPluginHolder;

/** The row under the tuner: recording a take (Registra, with its format and the dry input in its
    menu, the time and the file while it runs, and the frames lost if the disk fell behind), and
    playing a file through the pedal in place of the input (Apri file…, Suona/Ferma, Ciclo and
    the position). */
class TakeBar final : public juce::Component, private juce::Timer
{
public:
    static constexpr int height = 32;
    static constexpr juce::uint32 background = 0xff1c1c1e, recordingColour = 0xffe0312a, problemColour = 0xffffb020;

    TakeBar (RigPluginHolder&, juce::PropertySet*);
    ~TakeBar() override;

    void toggleRecording();
    void chooseFile();
    void openFile (const juce::File&);
    void togglePlaying();

    /** Where takes go: the XDG music folder's TorvaFuzz folder (~/Music/TorvaFuzz). */
    static juce::File takeFolder();

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (background)); }
    void resized() override;

private:
    void timerCallback() override;
    void showRecordMenu();
    void finishTake();

    RigPluginHolder& holder;
    juce::PropertySet* settings;
    juce::TextButton recordButton { "Registra" }, recordOptions { juce::String::fromUTF8 ("\xe2\x96\xbe") };
    juce::Label recordState;
    juce::TextButton openButton { juce::String::fromUTF8 ("Apri file\xe2\x80\xa6") }, playButton { "Suona" };
    juce::ToggleButton loopButton { "Ciclo" };
    juce::Label playState;
    std::unique_ptr<juce::FileChooser> chooser;
    juce::int64 lostReported = 0;
};
