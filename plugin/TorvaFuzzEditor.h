#pragma once

#include "TorvaFuzzProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Draws the four knobs as chrome discs with a turning rim and a red pointer dot. */
class VintageLookAndFeel : public juce::LookAndFeel_V4
{
public:
    VintageLookAndFeel() = default;
    ~VintageLookAndFeel() override = default;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
};

/** The chrome stomp switch. Its cap sinks while pressed; the pedal's LED, not the switch,
    shows whether the effect is on. */
class Footswitch : public juce::Button
{
public:
    Footswitch();
    ~Footswitch() override = default;

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};

/** The 720 x 270 pedal: face, knobs, footswitch and diode selector bound to the parameters. */
class TorvaFuzzEditor : public juce::AudioProcessorEditor
{
public:
    explicit TorvaFuzzEditor (TorvaFuzzProcessor&);
    ~TorvaFuzzEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The maker line printed on the face. */
    static const char* const makerLine;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    VintageLookAndFeel vintageLookAndFeel;
    juce::Slider gainSlider, bassSlider, trebleSlider, levelSlider;
    Footswitch footswitch;
    juce::ComboBox diodesBox;
    std::unique_ptr<SliderAttachment> gainAttachment, bassAttachment, trebleAttachment, levelAttachment;
    std::unique_ptr<ButtonAttachment> onAttachment;
    std::unique_ptr<ComboBoxAttachment> diodesAttachment;
    juce::Rectangle<float> pedalBounds;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TorvaFuzzEditor)
};

namespace PedalFonts
{
/** The faces the face lettering uses: the named ones where installed, else the embedded
    stand-ins. */
juce::FontOptions sansBold (float height);
juce::FontOptions scriptBold (float height);
} // namespace PedalFonts
