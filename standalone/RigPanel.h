#pragma once

#include "Levels.h"
#include "Notes.h"
#include "PitchTracker.h"

#include <juce_gui_basics/juce_gui_basics.h>

class RigPluginHolder;

/** The tuner: the note's Italian name (the English one on hover), a strip of cents with its
    needle, the reference A4 and the switch that silences the app while tuning. */
class TunerView final : public juce::Component
{
public:
    static constexpr juce::uint32 inTuneColour = 0xff3fd46a, offColour = 0xffffb020, stripColour = 0xff111113;
    /** How long a note stays on show after the string has stopped giving one. */
    static constexpr double holdSeconds = 0.4;

    TunerView (RigPluginHolder&, juce::PropertySet*);

    /** The newest reading, or none; `now` in seconds on the window's clock. */
    void show (const rig::PitchReading* reading, double now);

    double getReferenceA4() const { return reference.getValue(); }
    juce::String getShownNote() const { return noteLabel.getText(); }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Where the cents strip lies, for drawing and for the tests' pixels. */
    static juce::Rectangle<int> stripBounds() { return { 100, 12, 290, 34 }; }

private:
    RigPluginHolder& holder;
    juce::PropertySet* settings;
    juce::Label noteLabel, centsLabel;
    juce::Slider reference { juce::Slider::IncDecButtons, juce::Slider::TextBoxLeft };
    juce::ToggleButton muteButton { "Muto per accordare" };
    rig::Note note;
    bool hasNote = false;
    double lastNoteAt = -1.0e9;
};

/** Peak and RMS bars for the input before the pedal and the output after it, with the peak-hold
    marks and a clip light each. */
class MeterView final : public juce::Component
{
public:
    static constexpr juce::uint32 rmsColour = 0xff2fa85a, peakColour = 0xff9fe8a8, barColour = 0xff111113,
                                  clipLitColour = 0xffff3b2a, clipDarkColour = 0xff4a1a16;

    MeterView();

    /** Moves the meters on by `seconds`, with what arrived meanwhile (four channels: the inputs,
        then the outputs). */
    void advance (double seconds, const rig::LevelBlock (&arrived)[4]);

    void paint (juce::Graphics&) override;

    /** The bar of one channel (0-1 the inputs, 2-3 the outputs) and a side's clip light. */
    static juce::Rectangle<int> barBounds (int channel);
    static juce::Rectangle<int> clipBounds (int side);

private:
    rig::MeterBallistics meters[4];
};

/** The app's panel under the pedal: the tuner and the meters, fed from the audio thread's
    ring at a steady 30 frames a second. */
class RigPanel final : public juce::Component, private juce::Timer
{
public:
    static constexpr int height = 96;
    static constexpr juce::uint32 background = 0xff232325;

    RigPanel (RigPluginHolder&, juce::PropertySet*);
    ~RigPanel() override;

    TunerView& getTuner() { return tuner; }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (background)); }
    void resized() override;

private:
    void timerCallback() override;

    RigPluginHolder& holder;
    TunerView tuner;
    MeterView meters;
    double lastTick = 0.0;
};
