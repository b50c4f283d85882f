/*
 * Draws the panel under the pedal: a tuner and four level meters. A 30 Hz timer in `RigPanel`
 * drains the snapshots the audio thread pushed into the probe's ring. It merges their levels per
 * channel and keeps the newest pitch reading, then hands the levels to `MeterView::advance` and
 * the reading to `TunerView::show`. The tuner keeps the A4 reference in the settings and sets the
 * holder's atomic `muteWhileTuning` flag. The meters keep their ballistics between frames, so
 * frames must arrive in time order.
 */
#include "RigPanel.h"

#include "RigPluginHolder.h"

#include <cmath>

namespace
{
const juce::Colour ink (0xffd8d8d8), dimInk (0xff8a8a8e);
// In cents either side of the nearest note. It sets the note's colour, the green band on the strip
// and the needle's colour alike.
constexpr double inTuneCents = 2.0;

// Example: 440.123 with 2 places gives "440,12".
juce::String decimalComma (double value, int places) { return juce::String (value, places).replace (".", ","); }
} // namespace

//==============================================================================
TunerView::TunerView (RigPluginHolder& h, juce::PropertySet* s) : holder (h), settings (s)
{
    noteLabel.setJustificationType (juce::Justification::centred);
    noteLabel.setFont (juce::FontOptions (34.0f, juce::Font::bold));
    noteLabel.setColour (juce::Label::textColourId, ink);
    noteLabel.setText (juce::String::fromUTF8 ("\xe2\x80\x93"), juce::dontSendNotification);
    noteLabel.setTooltip ("Nessuna nota");
    addAndMakeVisible (noteLabel);

    centsLabel.setJustificationType (juce::Justification::centred);
    centsLabel.setFont (juce::FontOptions (13.0f));
    centsLabel.setColour (juce::Label::textColourId, dimInk);
    addAndMakeVisible (centsLabel);

    reference.setRange (rig::Note::lowestReference, rig::Note::highestReference, 1.0);
    reference.textFromValueFunction = [] (double v) { return "La " + juce::String (juce::roundToInt (v)) + " Hz"; };
    // Keeps only the digits, so "La 442 Hz" reads back as 442.
    reference.valueFromTextFunction = [] (const juce::String& text) { return text.retainCharacters ("0123456789").getDoubleValue(); };
    reference.setTextBoxStyle (juce::Slider::TextBoxLeft, false, 84, 24);
    reference.setTooltip ("Il La di riferimento dell'accordatore (A4), da 430 a 450 Hz");
    const double saved = settings != nullptr ? settings->getDoubleValue ("tunerReferenceA4", rig::Note::defaultReference)
                                             : rig::Note::defaultReference;
    // A saved value that is not finite falls back to the default reference.
    reference.setValue (std::isfinite (saved) ? saved : rig::Note::defaultReference, juce::dontSendNotification);
    reference.onValueChange = [this] {
        if (settings != nullptr)
            settings->setValue ("tunerReferenceA4", reference.getValue());
    };
    addAndMakeVisible (reference);

    muteButton.setClickingTogglesState (true);
    muteButton.setColour (juce::ToggleButton::textColourId, ink);
    muteButton.setColour (juce::ToggleButton::tickColourId, ink);
    muteButton.setColour (juce::ToggleButton::tickDisabledColourId, ink.withAlpha (0.6f));
    muteButton.setTooltip ("Silenzia l'uscita mentre accordi; l'accordatore continua ad ascoltare");
    muteButton.onClick = [this] { holder.muteWhileTuning = muteButton.getToggleState(); };
    addAndMakeVisible (muteButton);
}

// A reading with a note updates everything at once. Without one, the last note stays shown until
// `holdSeconds` have passed since it arrived. Example: a note at 10.0 s is still shown at 10.3 s
// and cleared at 10.5 s.
void TunerView::show (const rig::PitchReading* reading, double now)
{
    if (reading != nullptr && reading->hasNote())
    {
        // The reference is read on every reading, so moving the slider retunes the next frame.
        note = rig::Note::nearest (reading->frequency, reference.getValue());
        hasNote = true;
        lastNoteAt = now;
        const bool inTune = std::abs (note.cents) <= inTuneCents;
        noteLabel.setText (juce::String::fromUTF8 (note.italianName().c_str()), juce::dontSendNotification);
        noteLabel.setTooltip (juce::String::fromUTF8 (note.englishName().c_str()) + juce::String::fromUTF8 (" \xc2\xb7 ")
                              + decimalComma (reading->frequency, 2) + " Hz");
        noteLabel.setColour (juce::Label::textColourId, inTune ? juce::Colour (inTuneColour) : ink);
        const int cents = juce::roundToInt (note.cents);
        // Only positive values need a sign added: 3 shows "+3 cent", -3 shows "-3 cent" and 0
        // shows "0 cent".
        centsLabel.setText ((cents > 0 ? "+" : "") + juce::String (cents) + " cent", juce::dontSendNotification);
        repaint();
    }
    else if (hasNote && now - lastNoteAt > holdSeconds)
    {
        hasNote = false;
        noteLabel.setText (juce::String::fromUTF8 ("\xe2\x80\x93"), juce::dontSendNotification);
        noteLabel.setTooltip ("Nessuna nota");
        noteLabel.setColour (juce::Label::textColourId, ink);
        centsLabel.setText ({}, juce::dontSendNotification);
        repaint();
    }
}

void TunerView::paint (juce::Graphics& g)
{
    const auto strip = stripBounds();
    g.setColour (juce::Colour (stripColour));
    g.fillRect (strip);
    // Maps -50 to +50 cents across the strip's width. With the strip at x 100 and width 290, 0
    // cents lands at 245 and +2 cents at about 250.8.
    auto xOf = [&] (double cents) { return (float) strip.getX() + (float) strip.getWidth() * (float) ((cents + 50.0) / 100.0); };
    g.setColour (juce::Colour (0xff1d3b26));
    // The green band spans plus and minus `inTuneCents`, about 239.2 to 250.8 on the fixed strip.
    g.fillRect (juce::Rectangle<float>::leftTopRightBottom (xOf (-inTuneCents), (float) strip.getY(), xOf (inTuneCents), (float) strip.getBottom()));
    // Ticks every 10 cents from -40 to +40. The centre tick is twice as tall as the others.
    for (int c = -40; c <= 40; c += 10)
    {
        g.setColour (c == 0 ? ink : dimInk.withAlpha (0.6f));
        const float length = c == 0 ? 10.0f : 5.0f;
        g.fillRect (juce::Rectangle<float> (xOf (c) - 0.5f, (float) strip.getBottom() - length, 1.0f, length));
    }
    if (hasNote)
    {
        // The needle is clamped, so a note 80 cents sharp sits at the right edge.
        const double cents = juce::jlimit (-50.0, 50.0, note.cents);
        g.setColour (juce::Colour (std::abs (cents) <= inTuneCents ? inTuneColour : offColour));
        g.fillRect (juce::Rectangle<float> (xOf (cents) - 1.5f, (float) strip.getY() + 2.0f, 3.0f, (float) strip.getHeight() - 4.0f));
    }
    g.setColour (dimInk);
    g.setFont (juce::FontOptions (11.0f));
    g.drawText ("-50", strip.getX(), strip.getBottom() + 1, 30, 12, juce::Justification::centredLeft);
    g.drawText ("+50", strip.getRight() - 30, strip.getBottom() + 1, 30, 12, juce::Justification::centredRight);
}

void TunerView::resized()
{
    // These fixed positions leave the strip from `stripBounds` clear. The slider and the mute
    // switch sit below it, starting at its left edge.
    noteLabel.setBounds (8, 6, 86, 46);
    centsLabel.setBounds (8, 54, 86, 18);
    reference.setBounds (100, 62, 150, 26);
    muteButton.setBounds (258, 62, 142, 26);
}

//==============================================================================
MeterView::MeterView() { setOpaque (false); }

// Channels 0 and 1 are the input's lanes and 2 and 3 the output's. Each side is 40 px below the
// last and each lane 11 px below its pair. Example: channel 3 gives x 72, y 65, width 180 and
// height 9.
juce::Rectangle<int> MeterView::barBounds (int channel)
{
    const int side = channel / 2, lane = channel % 2;
    return { 72, 14 + side * 40 + lane * 11, 180, 9 };
}

// A side's light is 20 px tall, spanning both of its lanes. Side 1 runs from y 54 to 74.
juce::Rectangle<int> MeterView::clipBounds (int side) { return { 260, 14 + side * 40, 36, 20 }; }

void MeterView::advance (double seconds, const rig::LevelBlock (&arrived)[4])
{
    for (int c = 0; c < 4; ++c)
        meters[c].advance (seconds, arrived[c]);
    // Repaints every tick, even when nothing arrived, so the meters can fall back smoothly.
    repaint();
}

void MeterView::paint (juce::Graphics& g)
{
    using rig::MeterBallistics;
    g.setFont (juce::FontOptions (13.0f));
    for (int side = 0; side < 2; ++side)
    {
        g.setColour (ink);
        g.drawText (side == 0 ? "Ingresso" : "Uscita", 0, barBounds (2 * side).getY() - 2, 68, 24, juce::Justification::centredLeft);

        const auto clip = clipBounds (side);
        // The light is lit when either channel on that side has clipped.
        const bool lit = meters[2 * side].clipLit() || meters[2 * side + 1].clipLit();
        g.setColour (juce::Colour (lit ? clipLitColour : clipDarkColour));
        g.fillRoundedRectangle (clip.toFloat(), 3.0f);
        g.setColour (lit ? juce::Colours::white : dimInk);
        g.setFont (juce::FontOptions (10.0f, juce::Font::bold));
        g.drawText ("CLIP", clip.reduced (1, 0), juce::Justification::centred);
        g.setFont (juce::FontOptions (13.0f));
    }
    for (int c = 0; c < 4; ++c)
    {
        const auto bar = barBounds (c).toFloat();
        auto xOf = [&] (double db) {
            // Puts `floorDb` at the bar's left edge and 0 dB at its right.
            return bar.getX() + bar.getWidth() * (float) ((db - MeterBallistics::floorDb) / -MeterBallistics::floorDb);
        };
        g.setColour (juce::Colour (barColour));
        g.fillRect (bar);
        const auto& m = meters[c];
        g.setColour (juce::Colour (rmsColour).darker (0.6f));
        // Peak is drawn first and darker, then RMS over it, so only the part of the peak above the
        // RMS stays visible.
        g.fillRect (bar.withRight (xOf (m.peakDb())));
        g.setColour (juce::Colour (rmsColour));
        g.fillRect (bar.withRight (xOf (m.rmsDb())));
        if (m.holdDb() > MeterBallistics::floorDb)
        {
            g.setColour (juce::Colour (peakColour));
            // The hold mark is drawn only above the floor. It is kept inside the bar, so a hold at
            // or above 0 dB sits at the right edge.
            g.fillRect (juce::Rectangle<float> (juce::jmin (xOf (m.holdDb()), bar.getRight() - 2.0f), bar.getY(), 2.0f, bar.getHeight()));
        }
    }
    // The scale under the output bars, in dB full scale.
    const auto scale = barBounds (3);
    g.setColour (dimInk);
    g.setFont (juce::FontOptions (10.0f));
    for (const int db : { -60, -40, -20, -10, 0 })
    {
        // Labels are laid out on a -60 to 0 span of the bar's width. Example: -20 gives 72 + 180 ×
        // 40 / 60 = 192.
        const int x = scale.getX() + scale.getWidth() * (db + 60) / 60;
        g.drawText (juce::String (db), x - 15, scale.getBottom() + 2, 30, 11, juce::Justification::centred);
    }
}

//==============================================================================
RigPanel::RigPanel (RigPluginHolder& h, juce::PropertySet* settings) : holder (h), tuner (h, settings)
{
    addAndMakeVisible (tuner);
    addAndMakeVisible (meters);
    // Setting `lastTick` here makes the first tick's elapsed time small rather than the whole
    // uptime.
    lastTick = juce::Time::getMillisecondCounterHiRes() * 0.001;
    startTimerHz (30);
}

// Stopped first, so no tick can run while the member views are being destroyed.
RigPanel::~RigPanel() { stopTimer(); }

void RigPanel::resized()
{
    auto area = getLocalBounds();
    tuner.setBounds (area.removeFromLeft (404));
    meters.setBounds (area.reduced (8, 0));
}

void RigPanel::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    // Clamped so that a stall of, say, 2 s moves the ballistics on by only 0.5 s.
    const double seconds = juce::jlimit (0.0, 0.5, now - lastTick);
    lastTick = now;

    rig::LevelBlock arrived[4];
    rig::Snapshot snapshot;
    rig::PitchReading pitch;
    bool hasPitch = false;
    // Drains every snapshot pushed since the last tick. The levels merge into one block per
    // channel: the input's first, then the output's. Only the newest pitch reading is kept.
    while (holder.getProbe().snapshots().pop (snapshot))
    {
        for (int c = 0; c < 2; ++c)
        {
            arrived[c].merge (snapshot.input[c]);
            arrived[2 + c].merge (snapshot.output[c]);
        }
        if (snapshot.hasPitch)
        {
            pitch = snapshot.pitch;
            hasPitch = true;
        }
    }
    meters.advance (seconds, arrived);
    // When no snapshot carried a pitch, null is passed, which lets the tuner's hold time run.
    tuner.show (hasPitch ? &pitch : nullptr, now);
}
