/*
 * Draws the pedal editor: a chrome enclosure and dark face holding four rotary knobs, a stomp
 * switch, a diode selector and printed lettering. The constructor binds each control to a
 * processor parameter through attachments. The knobs share one look-and-feel that paints a chrome
 * disc whose rim lines and red dot turn with the value. The footswitch paints its own body and a
 * cap that shrinks while pressed. resized places the controls and stores the face rectangle that
 * paint draws from, so paint relies on resized having run. Lettering uses an installed face by
 * name, or else an embedded typeface loaded once.
 */
#include "TorvaFuzzEditor.h"

#include <TorvaFuzzFonts.h>

#include <cmath>

namespace
{
/** The polished-chrome look of every metal surface: a five-stop vertical gradient spanning
    exactly the filled rectangle, so every part shows the same highlight band. Leaves the
    gradient set as the context's fill. */
void fillChrome (juce::Graphics& g, juce::Rectangle<float> area, float cornerSize)
{
    juce::ColourGradient chrome (juce::Colour (0xfff4f4f2), area.getX(), area.getY(),
                                 juce::Colour (0xff8a8c8e), area.getX(), area.getBottom(), false);
    chrome.addColour (0.35, juce::Colour (0xffc9cacb));
    chrome.addColour (0.55, juce::Colour (0xfffafafa));
    chrome.addColour (0.8, juce::Colour (0xffa4a6a8));
    // The gradient stays set after return, so every caller sets a new colour or fill before
    // drawing anything else.
    g.setGradientFill (chrome);
    g.fillRoundedRectangle (area, cornerSize);
}

/** The point at distance d from c along angle a, clockwise from twelve o'clock. */
juce::Point<float> pointOnRay (juce::Point<float> c, float d, float a)
{
    float s = 0.0f, co = 0.0f;
    ::sincosf (a, &s, &co);
    // Sine goes to x and cosine to y, negated because screen y grows downward: a = 0 gives (c.x,
    // c.y − d), straight up, and a = π/2 gives (c.x + d, c.y).
    return { c.x + d * s, c.y - d * co };
}

juce::FontOptions namedOrEmbedded (const juce::String& name, const juce::Typeface::Ptr& embedded, float height)
{
    // The installed names are listed once per process, so a face installed after the first call is
    // not seen.
    static const auto installed = juce::Font::findAllTypefaceNames();
    // With no embedded face to fall back on, the named face is requested anyway and the font
    // system picks what it can.
    if (installed.contains (name) || embedded == nullptr)
        return juce::FontOptions (name, "Bold", height);
    return juce::FontOptions (embedded).withHeight (height);
}

// Travel runs clockwise from 1.22π to 2.78π, about 220° to 500° (140° past twelve). That is an arc
// of 1.56π with its gap centred at the bottom.
constexpr float rotaryStart = juce::MathConstants<float>::pi * 1.22f;
constexpr float rotaryEnd = juce::MathConstants<float>::pi * 2.78f;
} // namespace

//==============================================================================
namespace PedalFonts
{
juce::FontOptions sansBold (float height)
{
    // The embedded typeface is created at the first call and shared by every later one.
    static const auto standIn = juce::Typeface::createSystemTypefaceFor (TorvaFuzzFonts::LiberationSansBold_ttf,
                                                                        TorvaFuzzFonts::LiberationSansBold_ttfSize);
    return namedOrEmbedded ("Helvetica Neue", standIn, height);
}

juce::FontOptions scriptBold (float height)
{
    static const auto standIn = juce::Typeface::createSystemTypefaceFor (TorvaFuzzFonts::DancingScriptBold_otf,
                                                                        TorvaFuzzFonts::DancingScriptBold_otfSize);
    return namedOrEmbedded ("Snell Roundhand", standIn, height);
}
} // namespace PedalFonts

//==============================================================================
void VintageLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&)
{
    // Reducing by 4 keeps the shadow, offset by (2, 3), inside the slider's bounds.
    const auto area = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (4.0f);
    // The knob is the largest square centred in the area: a 74 × 74 slider gives a 66 × 66 area, d
    // = 66 and r = 33.
    const float d = juce::jmin (area.getWidth(), area.getHeight());
    const juce::Rectangle<float> knob (area.getX() + (area.getWidth() - d) * 0.5f,
                                       area.getY() + (area.getHeight() - d) * 0.5f, d, d);
    const float r = 0.5f * d;
    const juce::Point<float> centre (knob.getX() + r, knob.getY() + r);
    // sliderPos runs 0 to 1 linearly across the travel; at 0.5 with this editor's angles the angle
    // is 2π, so the dot points to twelve o'clock.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    g.setColour (juce::Colour (0x99000000));
    g.fillEllipse (knob.translated (2.0f, 3.0f));

    fillChrome (g, knob, r);

    // The rim lines turn with the knob: line 0 always lies on the pointer.
    g.setColour (juce::Colour (0x55000000));
    // Thirty-six lines, one every 10°, run from 0.4 d out to the rim, offset by the knob's angle
    // so the pattern turns with it.
    for (int i = 0; i < 36; ++i)
    {
        const float a = (float) i * juce::MathConstants<float>::twoPi / 36.0f + angle;
        g.drawLine (juce::Line<float> (pointOnRay (centre, 0.4f * d, a), pointOnRay (centre, 0.5f * d, a)), 1.0f);
    }

    const float inset = 0.12f * d;
    // The cap leaves 0.12 d of rim on each side, so its side is 0.76 d: 50.16 for d = 66.
    const auto cap = juce::Rectangle<float> (knob.getX() + inset, knob.getY() + inset,
                                             juce::jmax (d - 0.24f * d, 0.0f), juce::jmax (d - 0.24f * d, 0.0f));
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xffffffff), cap.getTopLeft(),
                                             juce::Colour (0xffb8babc), cap.getBottomRight(), false));
    g.fillEllipse (cap);
    g.setColour (juce::Colour (0x40000000));
    g.drawEllipse (cap, 1.0f);

    g.setColour (juce::Colour (0xffd8261c));
    // The dot's centre is 0.27 d out and its edge 0.335 d, inside the cap's radius of 0.38 d.
    const auto dot = pointOnRay (centre, 0.27f * d, angle);
    const float dotRadius = 0.065f * d;
    g.fillEllipse (dot.x - dotRadius, dot.y - dotRadius, 2.0f * dotRadius, 2.0f * dotRadius);
}

//==============================================================================
Footswitch::Footswitch() : juce::Button ("On")
{
    // Each click flips the toggle state, which the ButtonAttachment carries to the "on" parameter.
    setClickingTogglesState (true);
}

void Footswitch::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto area = getLocalBounds().toFloat().reduced (3.0f);
    const float d = juce::jmin (area.getWidth(), area.getHeight());
    const juce::Rectangle<float> body (area.getX() + (area.getWidth() - d) * 0.5f,
                                       area.getY() + (area.getHeight() - d) * 0.5f, d, d);

    g.setColour (juce::Colour (0x8c000000));
    g.fillEllipse (body.translated (1.5f, 2.5f));

    fillChrome (g, body, 0.5f * d);

    // Pressed, the cap's side shrinks from 0.68 d to 0.6 d, which reads as it sinking into the
    // body.
    const float inset = (shouldDrawButtonAsDown ? 0.2f : 0.16f) * d;
    const float capSide = juce::jmax (d - 2.0f * inset, 0.0f);
    const juce::Rectangle<float> cap (body.getX() + inset, body.getY() + inset, capSide, capSide);
    fillChrome (g, cap, 0.5f * capSide);

    g.setColour (juce::Colour (shouldDrawButtonAsHighlighted ? 0x50000000u : 0x35000000u));
    g.drawEllipse (cap, 1.2f);
}

//==============================================================================
const char* const TorvaFuzzEditor::makerLine = "WWW.BRAMBATIFX.IT";

TorvaFuzzEditor::TorvaFuzzEditor (TorvaFuzzProcessor& owner)
    : juce::AudioProcessorEditor (owner)
{
    // Each knob gets the shared look-and-feel and travel and no text box; double-click returns it
    // to 0.5.
    for (auto* knob : { &gainSlider, &bassSlider, &trebleSlider, &levelSlider })
    {
        knob->setLookAndFeel (&vintageLookAndFeel);
        knob->setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
        // true makes the knob stop at both ends of the travel instead of wrapping round.
        knob->setRotaryParameters (rotaryStart, rotaryEnd, true);
        knob->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        knob->setDoubleClickReturnValue (true, 0.5);
        addAndMakeVisible (*knob);
    }
    // The level knob's double-click value is overridden to 0.7, matching the level parameter's
    // default; the other three match their 0.5 defaults.
    levelSlider.setDoubleClickReturnValue (true, 0.7);

    // The LED is painted by the editor, not the switch, so every state change of the switch
    // repaints the whole editor.
    footswitch.onStateChange = [this] { repaint(); };
    addAndMakeVisible (footswitch);

    // The list order, Germanio then Silicio, matches the diodes parameter's choices, which the
    // attachment relies on.
    diodesBox.addItemList ({ "Germanio", "Silicio" }, 1);
    diodesBox.setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff1c1c1c));
    diodesBox.setColour (juce::ComboBox::textColourId, juce::Colour (0xffeeeae0));
    diodesBox.setColour (juce::ComboBox::outlineColourId, juce::Colour (0xff3a3a3a));
    diodesBox.setTooltip ("Tipo di diodi di clipping");
    addAndMakeVisible (diodesBox);

    // Each attachment sets its control to the parameter's current value and keeps the two in step;
    // the IDs must match those in createParameterLayout. Declared after the controls, the
    // attachments are destroyed before them.
    auto& state = owner.parameters;
    gainAttachment = std::make_unique<SliderAttachment> (state, "gain", gainSlider);
    bassAttachment = std::make_unique<SliderAttachment> (state, "bass", bassSlider);
    trebleAttachment = std::make_unique<SliderAttachment> (state, "treble", trebleSlider);
    levelAttachment = std::make_unique<SliderAttachment> (state, "level", levelSlider);
    onAttachment = std::make_unique<ButtonAttachment> (state, "on", footswitch);
    diodesAttachment = std::make_unique<ComboBoxAttachment> (state, "diodes", diodesBox);

    // setSize triggers resized, which fills pedalBounds before the first paint.
    setSize (720, 270);
}

TorvaFuzzEditor::~TorvaFuzzEditor()
{
    // Each knob is detached from the look-and-feel before any member is destroyed.
    for (auto* knob : { &gainSlider, &bassSlider, &trebleSlider, &levelSlider })
        knob->setLookAndFeel (nullptr);
}

void TorvaFuzzEditor::resized()
{
    // At 720 × 270 the face is 672 × 226 at (24, 22).
    pedalBounds = getLocalBounds().toFloat().reduced (24.0f, 22.0f);

    // The knobs sit at fixed positions 112 pixels apart, not derived from pedalBounds, so they
    // assume the 720 × 270 size.
    gainSlider.setBounds (64, 102, 74, 74);
    bassSlider.setBounds (176, 102, 74, 74);
    trebleSlider.setBounds (288, 102, 74, 74);
    levelSlider.setBounds (400, 102, 74, 74);

    // At the fixed size, right is 696 and top is 22, putting the footswitch at (606, 68) and the
    // selector at (536, 38).
    const int right = (int) pedalBounds.getRight();
    const int top = (int) pedalBounds.getY();
    footswitch.setBounds (right - 90, top + 46, 70, 70);
    diodesBox.setBounds (right - 160, top + 16, 100, 22);
}

void TorvaFuzzEditor::paint (juce::Graphics& g)
{
    using juce::Colour;
    const auto& p = pedalBounds;

    g.fillAll (Colour (0xff2a2a2c));

    // Enclosure and its shadow.
    const auto enclosure = getLocalBounds().toFloat().reduced (8.0f);
    g.setColour (Colour (0x80000000));
    g.fillRoundedRectangle (enclosure.translated (0.0f, 4.0f), 22.0f);
    fillChrome (g, enclosure, 22.0f);

    // Dark face with fine brushing.
    g.setColour (Colour (0xff141414));
    g.fillRoundedRectangle (p, 10.0f);
    g.setColour (Colour (0x08ffffff));
    // One line every 3 pixels from 2 below the face's top, each cut to a whole pixel row and kept
    // 4 pixels in from the sides.
    for (float y = p.getY() + 2.0f; y < p.getBottom(); y += 3.0f)
        g.drawHorizontalLine ((int) y, p.getX() + 4.0f, p.getRight() - 4.0f);

    g.setColour (Colour (0xffeeeae0));
    g.setFont (PedalFonts::sansBold (26.0f));
    // Drawn on one line; the text may be squeezed to 80% of its width to fit before it is
    // truncated.
    g.drawFittedText (makerLine, { (int) p.getX() + 22, (int) p.getY() + 10, 360, 46 },
                      juce::Justification::left, 1, 0.8f);

    // Badge: a cream plate with a dot radiating two pairs of waves.
    g.setColour (Colour (0xffeeeae0));
    g.fillRoundedRectangle (p.getX() + 395.0f, p.getY() + 20.0f, 50.0f, 28.0f, 3.0f);
    // The badge's centre: 395 + 25 and 20 + 14 from the face's corner.
    const juce::Point<float> m (p.getX() + 420.0f, p.getY() + 34.0f);
    g.setColour (Colour (0xff141414));
    g.fillEllipse (m.x - 4.0f, m.y - 4.0f, 8.0f, 8.0f);
    for (const float radius : { 10.0f, 15.0f })
    {
        juce::Path waves;
        // Arc angles run clockwise from twelve, so −2.3 to −0.85 is an arc on the left and 0.85 to
        // 2.3 its mirror on the right. With the two radii, each side gets two waves.
        waves.addCentredArc (m.x, m.y, radius, radius, 0.0f, -2.3f, -0.85f, true);
        waves.addCentredArc (m.x, m.y, radius, radius, 0.0f, 0.85f, 2.3f, true);
        g.strokePath (waves, juce::PathStrokeType (2.2f));
    }

    // Scales 1 to 9 over each knob's travel, and the knob's letter beneath it.
    const std::pair<const juce::Slider*, const char*> knobs[] {
        { &gainSlider, "G" }, { &bassSlider, "B" }, { &trebleSlider, "A" }, { &levelSlider, "V" }
    };
    for (const auto& [slider, letter] : knobs)
    {
        const auto k = slider->getBounds();
        const juce::Point<float> centre ((float) k.getX() + (float) k.getWidth() * 0.5f,
                                         (float) k.getY() + (float) k.getHeight() * 0.5f);
        // The scale sits 11 pixels outside the knob's edge: 48 from the centre for a 74-wide
        // slider.
        const float radius = (float) k.getWidth() * 0.5f + 11.0f;

        g.setFont (juce::FontOptions (12.0f, juce::Font::plain));
        g.setColour (Colour (0xd9eeeae0));
        for (int n = 1; n <= 9; ++n)
        {
            // n = 1 lands at 1.22π, the start of the travel, and each step adds 0.195π. n = 9
            // lands at 1.22π + 1.56π = 2.78π, the end, so the scale spans exactly the knob's
            // travel.
            const float a = juce::MathConstants<float>::pi * (1.22f + (float) (n - 1) * 0.195f);
            const auto at = pointOnRay (centre, radius, a);
            g.drawText (juce::String (n), juce::Rectangle<float> (at.x - 8.0f, at.y - 7.0f, 16.0f, 14.0f),
                        juce::Justification::centred, true);
        }

        g.setFont (PedalFonts::sansBold (17.0f));
        g.setColour (Colour (0xffeeeae0));
        // The letter is centred under the knob, 12 pixels below its bounds.
        g.drawText (letter, juce::Rectangle<float> (centre.x - 15.0f, (float) k.getBottom() + 12.0f, 30.0f, 20.0f),
                    juce::Justification::centred, true);
    }

    // Status LED: lit and glowing while the footswitch is on.
    const bool on = footswitch.getToggleState();
    // The LED sits 150 pixels left of the face's right edge: (546, 104) at the fixed size, between
    // the selector and the footswitch.
    const juce::Point<float> led (p.getRight() - 150.0f, p.getY() + 82.0f);
    if (on)
    {
        // A radial gradient from the LED's centre out 22 pixels, the radius of the ellipse it
        // fills, fading to fully transparent at its edge.
        g.setGradientFill (juce::ColourGradient (Colour (0x8cd8261c), led, Colour (0x00d8261c), led.translated (22.0f, 0.0f), true));
        g.fillEllipse (led.x - 22.0f, led.y - 22.0f, 44.0f, 44.0f);
    }
    g.setColour (Colour (0xff6a6a6a));
    g.fillEllipse (led.x - 9.0f, led.y - 9.0f, 18.0f, 18.0f);
    g.setColour (Colour (on ? 0xffff3b2au : 0xff4a1210u));
    g.fillEllipse (led.x - 6.5f, led.y - 6.5f, 13.0f, 13.0f);
    g.setColour (Colour (on ? 0xb2ffffffu : 0x33ffffffu));
    // The small highlight sits above and left of the LED's centre, in both states.
    g.fillEllipse (led.x - 3.5f, led.y - 4.5f, 4.0f, 3.0f);

    g.setColour (Colour (0xd9eeeae0));
    g.setFont (PedalFonts::sansBold (13.0f));
    const auto d = diodesBox.getBounds();
    // The 50-wide label box ends 8 pixels left of the selector and is right-justified, so the word
    // stands just before it.
    g.drawText ("DIODI", juce::Rectangle<int> (d.getX() - 58, d.getY(), 50, d.getHeight()),
                juce::Justification::centredRight, true);

    g.setColour (Colour (0xffeeeae0));
    g.setFont (PedalFonts::scriptBold (34.0f));
    // The script title's box ends 20 pixels inside the face's right edge and 12 above its bottom.
    g.drawText ("Torvalume", juce::Rectangle<float> (p.getRight() - 230.0f, p.getBottom() - 56.0f, 210.0f, 44.0f),
                juce::Justification::centredRight, true);
}
