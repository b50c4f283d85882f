// The pedal editor rendered to images, and its controls working through the real attachments.
#include "ProcessorTestSupport.h"
#include "TorvaFuzzEditor.h"

#include <gtest/gtest.h>

using namespace TorvaFuzzTest;

namespace
{
std::unique_ptr<TorvaFuzzEditor> openEditor (TorvaFuzzProcessor& p)
{
    // If createEditor returns another type, this is null, and the ASSERT in the first test catches
    // it.
    return std::unique_ptr<TorvaFuzzEditor> (dynamic_cast<TorvaFuzzEditor*> (p.createEditor()));
}

juce::Image render (juce::Component& c)
{
    // The snapshot is taken at scale 1 over the whole component, so pixel coordinates equal
    // component coordinates.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

/** Renders a look into a larger transparent canvas, with the component at (pad, pad). */
template <typename Draw>
juce::Image renderPadded (int width, int height, int pad, Draw&& draw)
{
    // The canvas is cleared to transparent, so any stray drawing shows as nonzero alpha in the
    // padding.
    juce::Image image (juce::Image::ARGB, width + 2 * pad, height + 2 * pad, true);
    juce::Graphics g (image);
    // Drawing at negative coordinates lands in the padding instead of being clipped away.
    g.setOrigin (pad, pad);
    draw (g);
    return image;
}

// This is the largest absolute difference of any ARGB channel on the 0–255 scale. For example,
// 0xff141414 against 0xff161414 gives 2.
int channelDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs (a.getRed() - b.getRed()), std::abs (a.getGreen() - b.getGreen()),
                       std::abs (a.getBlue() - b.getBlue()), std::abs (a.getAlpha() - b.getAlpha()) });
}

/** The centroid of pixels close to a colour, within a region. */
juce::Point<float> centroidOf (const juce::Image& image, juce::Colour colour, juce::Rectangle<int> region, int* count = nullptr)
{
    // Pixel centres (+0.5) are averaged. With no match it returns (-1, -1), so position checks
    // fail instead of dividing by zero.
    double sx = 0.0, sy = 0.0;
    int n = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (channelDistance (image.getPixelAt (x, y), colour) <= 8)
            {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
    if (count != nullptr)
        *count = n;
    return n == 0 ? juce::Point<float> (-1.0f, -1.0f) : juce::Point<float> ((float) (sx / n), (float) (sy / n));
}

juce::Point<float> brightCentroid (const juce::Image& image, juce::Rectangle<int> region)
{
    double sx = 0.0, sy = 0.0, sum = 0.0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
        {
            // Brightness is the weight, so bright text pulls the centroid toward itself.
            const double w = image.getPixelAt (x, y).getBrightness();
            sx += w * (x + 0.5);
            sy += w * (y + 0.5);
            sum += w;
        }
    return { (float) (sx / sum), (float) (sy / sum) };
}

int countBright (const juce::Image& image, juce::Rectangle<int> region)
{
    int n = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() > 0.5f)
                ++n;
    return n;
}

/** True when every pixel outside the area is untouched. */
bool onlyInside (const juce::Image& image, juce::Rectangle<int> area)
{
    // Every pixel is scanned, and any alpha outside the area fails the check.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (! area.contains (x, y) && image.getPixelAt (x, y).getAlpha() != 0)
                return false;
    return true;
}

std::vector<juce::Component*> children (juce::Component& c)
{
    // The children are kept in child order, which the tests index by: gain, bass, treble, level,
    // footswitch, selector.
    std::vector<juce::Component*> result;
    for (int i = 0; i < c.getNumChildComponents(); ++i)
        result.push_back (c.getChildComponent (i));
    return result;
}
} // namespace

TEST (Editor, FixedSizeAndControlBounds)
{
    TorvaFuzzProcessor p;
    auto editor = openEditor (p);
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 720);
    EXPECT_EQ (editor->getHeight(), 270);
    EXPECT_FALSE (editor->isResizable());

    const auto kids = children (*editor);
    ASSERT_EQ (kids.size(), 6u);
    // The knobs sit 112 px apart from x 64 at y 102. The footswitch is a 70 square, and the
    // selector is 100 × 22.
    const juce::Rectangle<int> expected[] { { 64, 102, 74, 74 },  { 176, 102, 74, 74 }, { 288, 102, 74, 74 },
                                            { 400, 102, 74, 74 }, { 606, 68, 70, 70 },  { 536, 38, 100, 22 } };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (kids[i]->getBounds(), expected[i]) << i;
    EXPECT_NE (dynamic_cast<Footswitch*> (kids[4]), nullptr);
    EXPECT_EQ (dynamic_cast<juce::ComboBox*> (kids[5])->getTooltip(), "Tipo di diodi di clipping");

    for (size_t i = 0; i < 4; ++i)
    {
        auto* knob = dynamic_cast<juce::Slider*> (kids[i]);
        ASSERT_NE (knob, nullptr);
        EXPECT_NE (dynamic_cast<VintageLookAndFeel*> (&knob->getLookAndFeel()), nullptr);
        EXPECT_EQ (knob->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (knob->getTextBoxPosition(), juce::Slider::NoTextBox);
        const auto rotary = knob->getRotaryParameters();
        EXPECT_FLOAT_EQ (rotary.startAngleRadians, juce::MathConstants<float>::pi * 1.22f);
        EXPECT_FLOAT_EQ (rotary.endAngleRadians, juce::MathConstants<float>::pi * 2.78f);
        EXPECT_TRUE (rotary.stopAtEnd);
        // The expected value is the float 0.01 widened to double, which differs from the double
        // 0.01 in its last digits.
        EXPECT_DOUBLE_EQ (knob->getInterval(), (double) 0.01f);
        EXPECT_TRUE (knob->isDoubleClickReturnEnabled());
        // The fourth knob, level, returns to 0.7 on a double-click. The other three return to 0.5.
        EXPECT_DOUBLE_EQ (knob->getDoubleClickReturnValue(), i == 3 ? (double) 0.7f : 0.5);
    }
    // Only the knobs get the vintage look. The footswitch keeps the default look and draws itself
    // in paintButton.
    EXPECT_EQ (&kids[4]->getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());

    // Another size: the knobs stay, the switch and selector follow the right edge.
    editor->setSize (820, 270);
    EXPECT_EQ (kids[0]->getBounds(), expected[0]);
    EXPECT_EQ (kids[4]->getBounds(), expected[4].translated (100, 0));
    EXPECT_EQ (kids[5]->getBounds(), expected[5].translated (100, 0));
}

TEST (Editor, ControlsFollowTheParametersBothWays)
{
    TorvaFuzzProcessor p;
    // The values are set before the editor opens, so the attachments must pick them up when they
    // are built.
    setRaw (p, "gain", 0.83f);
    setRaw (p, "level", 0.2f);
    setRaw (p, "diodes", 1.0f);
    setRaw (p, "on", 0.0f);

    auto editor = openEditor (p);
    const auto kids = children (*editor);
    auto* gain = dynamic_cast<juce::Slider*> (kids[0]);
    auto* level = dynamic_cast<juce::Slider*> (kids[3]);
    auto* footswitch = dynamic_cast<Footswitch*> (kids[4]);
    auto* diodes = dynamic_cast<juce::ComboBox*> (kids[5]);

    EXPECT_NEAR (gain->getValue(), 0.83, 1e-6);
    EXPECT_NEAR (level->getValue(), 0.2, 1e-6);
    EXPECT_FALSE (footswitch->getToggleState());
    // Raw 1.0 selects item index 1, "Silicio". Index 0 is "Germanio".
    EXPECT_EQ (diodes->getText(), "Silicio");
    EXPECT_EQ (diodes->getItemText (0), "Germanio");
    EXPECT_EQ (diodes->getItemText (1), "Silicio");

    // User to parameter.
    gain->setValue (5.0, juce::sendNotificationSync);
    EXPECT_EQ (p.parameters.getRawParameterValue ("gain")->load(), 1.0f);
    level->setValue (level->getDoubleClickReturnValue(), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue ("level")->load(), 0.7f);
    diodes->setSelectedItemIndex (0, juce::sendNotificationSync);
    EXPECT_EQ (p.parameters.getRawParameterValue ("diodes")->load(), 0.0f);
    footswitch->setToggleState (! footswitch->getToggleState(), juce::sendNotificationSync); // as a click does
    EXPECT_EQ (p.parameters.getRawParameterValue ("on")->load(), 1.0f);

    // Host to control.
    setRaw (p, "diodes", 1.0f);
    EXPECT_EQ (diodes->getText(), "Silicio");
    setRaw (p, "on", 0.0f);
    EXPECT_FALSE (footswitch->getToggleState());
    setRaw (p, "bass", 0.25f);
    // kids[1] is bass, and kids[2] is treble, as the next test shows.
    EXPECT_NEAR (dynamic_cast<juce::Slider*> (kids[1])->getValue(), 0.25, 1e-6);
}

TEST (Editor, RestoredStateShowsInANewEditor)
{
    TorvaFuzzProcessor source;
    setRaw (source, "treble", 0.11f);
    setRaw (source, "on", 0.0f);
    juce::MemoryBlock state;
    source.getStateInformation (state);

    TorvaFuzzProcessor p;
    // The state goes into a second processor before any editor exists, so the new editor reads the
    // restored values.
    p.setStateInformation (state.getData(), (int) state.getSize());
    auto editor = openEditor (p);
    const auto kids = children (*editor);
    EXPECT_NEAR (dynamic_cast<juce::Slider*> (kids[2])->getValue(), 0.11, 1e-6);
    EXPECT_FALSE (dynamic_cast<juce::Button*> (kids[4])->getToggleState());
}

TEST (EditorPainting, ChromeLedScalesAndLetters)
{
    TorvaFuzzProcessor p;
    auto editor = openEditor (p);
    const auto lit = render (*editor);
    ASSERT_EQ (lit.getWidth(), 720);

    // (2, 2) lies outside the enclosure, which starts at 8, so it shows the background.
    EXPECT_EQ (lit.getPixelAt (2, 2), juce::Colour (0xff2a2a2c));
    // The enclosure's chrome stops at their heights along its left strip (body spans y 8..262).
    const std::pair<float, juce::uint32> stops[] { { 0.0f, 0xfff4f4f2 }, { 0.35f, 0xffc9cacb }, { 0.55f, 0xfffafafa },
                                                   { 0.8f, 0xffa4a6a8 }, { 1.0f, 0xff8a8c8e } };
    for (const auto& [position, colour] : stops)
    {
        // The ends lie above and below the face; the middle stops beside it.
        const int y = juce::jlimit (9, 260, (int) std::floor (8.0f + position * 254.0f));
        // x 16 lies between the enclosure edge at 8 and the face at 24. x 360 is used for the
        // ends, which fall above and below the face (y 22..248).
        const int x = position > 0.0f && position < 1.0f ? 16 : 360;
        EXPECT_LE (channelDistance (lit.getPixelAt (x, y), juce::Colour (colour)), 3) << position;
    }
    // Face panel, away from lettering.
    EXPECT_LE (channelDistance (lit.getPixelAt (30, 230), juce::Colour (0xff141414)), 2);

    // LED lens in both states, glow only while on.
    EXPECT_EQ (lit.getPixelAt (548, 107), juce::Colour (0xffff3b2a));
    setRaw (p, "on", 0.0f);
    const auto dark = render (*editor);
    EXPECT_EQ (dark.getPixelAt (548, 107), juce::Colour (0xff4a1210));
    // (530, 104) is inside the 44 glow but outside the bezel, which spans 537..555. When dark it
    // must match the face, so no glow is left.
    EXPECT_NE (lit.getPixelAt (530, 104), dark.getPixelAt (530, 104));
    EXPECT_LE (channelDistance (dark.getPixelAt (530, 104), juce::Colour (0xff141414)), 2);

    // Scale numbers 1..9 round each knob, and the knob letters below.
    for (int knob = 0; knob < 4; ++knob)
    {
        // The knob centres are 64 + 37 = 101 stepped by 112, and 102 + 37 = 139.
        const float kx = 101.0f + 112.0f * (float) knob, ky = 139.0f;
        for (int n = 1; n <= 9; ++n)
        {
            // Number 1 sits at 1.22π and number 9 at 1.22π + 8·0.195π = 2.78π, spanning the rotary
            // range at radius 48.
            const float a = juce::MathConstants<float>::pi * (1.22f + 0.195f * (float) (n - 1));
            const juce::Rectangle<float> box (kx + 48.0f * std::sin (a) - 8.0f, ky - 48.0f * std::cos (a) - 7.0f, 16.0f, 14.0f);
            EXPECT_GT (countBright (dark, box.getSmallestIntegerContainer()), 3) << knob << " " << n;
        }
        EXPECT_GT (countBright (dark, { (int) kx - 15, 188, 30, 20 }), 10) << knob;
    }
    // Number 5 of the gain knob sits right above the centre.
    EXPECT_NEAR (brightCentroid (dark, { 93, 84, 16, 14 }).x, 101.0f, 1.5f);

    // Lettering exists where it should: maker line, DIODI, model name.
    EXPECT_GT (countBright (dark, { 46, 32, 360, 46 }), 200);
    EXPECT_GT (countBright (dark, { 478, 38, 50, 22 }), 30);
    EXPECT_GT (countBright (dark, { 466, 192, 210, 44 }), 200);
    // The badge plate.
    EXPECT_EQ (dark.getPixelAt (422, 45), juce::Colour (0xffeeeae0));
    EXPECT_LE (channelDistance (dark.getPixelAt (444, 56), juce::Colour (0xff141414)), 2);
}

TEST (EditorPainting, KnobDotFollowsThePosition)
{
    VintageLookAndFeel look;
    juce::Slider slider;
    const float start = juce::MathConstants<float>::pi * 1.22f, end = juce::MathConstants<float>::pi * 2.78f;

    struct Case
    {
        float position;
        float degrees;
    };
    // 1.22π is 219.6°, and the top of the range, 500.4°, is 140.4°.
    for (const auto& c : { Case { 0.0f, 219.6f }, Case { 0.5f, 360.0f }, Case { 1.0f, 140.4f } })
    {
        const int pad = 10;
        const auto image = renderPadded (74, 74, pad, [&] (juce::Graphics& g) {
            look.drawRotarySlider (g, 0, 0, 74, 74, c.position, start, end, slider);
        });
        int count = 0;
        const auto dot = centroidOf (image, juce::Colour (0xffd8261c), image.getBounds(), &count);
        const float a = juce::degreesToRadians (c.degrees);
        EXPECT_NEAR (dot.x - pad, 37.0f + 17.82f * std::sin (a), 0.35f) << c.position;
        EXPECT_NEAR (dot.y - pad, 37.0f - 17.82f * std::cos (a), 0.35f) << c.position;
        // The matched pixel count must be close to the dot's area, π·4.29² ≈ 57.8.
        EXPECT_NEAR ((float) count, juce::MathConstants<float>::pi * 4.29f * 4.29f, 20.0f);

        // Nothing outside the slider's own 74 x 74.
        EXPECT_TRUE (onlyInside (image, { pad, pad, 74, 74 }));

        // The chrome body between the rim lines: light at its top edge.
        juce::Colour lightest;
        // The row lies 1 px below the body's top edge at 4, across the middle of the knob.
        for (int x = pad + 30; x < pad + 44; ++x)
            if (image.getPixelAt (x, pad + 5).getBrightness() > lightest.getBrightness())
                lightest = image.getPixelAt (x, pad + 5);
        EXPECT_LE (channelDistance (lightest, juce::Colour (0xfff4f4f2)), 12);
    }
}

TEST (EditorPainting, FootswitchThreeLooksStayInside)
{
    Footswitch footswitch;
    footswitch.setBounds (0, 0, 70, 70);
    const int pad = 10;
    auto look = [&] (bool over, bool down) {
        return renderPadded (70, 70, pad, [&] (juce::Graphics& g) { footswitch.paintButton (g, over, down); });
    };
    const auto normal = look (false, false), over = look (true, false), down = look (true, true);

    for (const auto* image : { &normal, &over, &down })
        EXPECT_TRUE (onlyInside (*image, { pad, pad, 70, 70 }));

    // The outline darkens with the mouse over; the cap shrinks only when pressed.
    const int outlineX = pad + 35, outlineY = pad + 13; // top of the 43.52 cap at y 13.24
    // The hovered outline is 0x50 black against 0x35, so it is darker. When pressed, the cap's top
    // moves from 13.24 to 3 + 12.8 = 15.8, so the pixel there changes.
    EXPECT_LT (over.getPixelAt (outlineX, outlineY).getBrightness(), normal.getPixelAt (outlineX, outlineY).getBrightness());
    EXPECT_NE (down.getPixelAt (outlineX, outlineY), over.getPixelAt (outlineX, outlineY));
    // The outer disc's chrome is light at the top and dark at the bottom.
    EXPECT_GT (normal.getPixelAt (pad + 35, pad + 4).getBrightness(), normal.getPixelAt (pad + 35, pad + 65).getBrightness());

    // Toggling does not change the switch's own drawing.
    footswitch.setToggleState (true, juce::dontSendNotification);
    const auto toggled = look (false, false);
    for (int y = 0; y < toggled.getHeight(); ++y)
        for (int x = 0; x < toggled.getWidth(); ++x)
            ASSERT_EQ (toggled.getPixelAt (x, y), normal.getPixelAt (x, y));
}

TEST (EditorPainting, LetteringUsesTheNamedFacesOrTheirStandIns)
{
    const auto installed = juce::Font::findAllTypefaceNames();
    const auto sans = juce::Font (PedalFonts::sansBold (26.0f));
    const auto script = juce::Font (PedalFonts::scriptBold (34.0f));
    EXPECT_EQ (sans.getTypefaceName(), installed.contains ("Helvetica Neue") ? "Helvetica Neue" : "Liberation Sans");
    EXPECT_EQ (script.getTypefaceName(), installed.contains ("Snell Roundhand") ? "Snell Roundhand" : "Dancing Script");
    EXPECT_FLOAT_EQ (sans.getHeight(), 26.0f);
    // Bold may show as the flag or only in the style name, depending on the face found.
    EXPECT_TRUE (sans.isBold() || sans.getTypefaceStyle().contains ("Bold"));
}
