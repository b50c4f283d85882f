// The exact drawing calls of the knob, the footswitch and the face, noted by a recording context.
#include "ProcessorTestSupport.h"
#include "RecordingContext.h"
#include "TorvaFuzzEditor.h"

#include <gtest/gtest.h>

using Kind = RecordingContext::Kind;

namespace
{
// Positions come from float proportions, so each edge is compared with a 1e-3 tolerance. The label
// names the failing shape.
void expectRect (juce::Rectangle<float> actual, juce::Rectangle<float> expected, const char* what)
{
    EXPECT_NEAR (actual.getX(), expected.getX(), 1e-3f) << what;
    EXPECT_NEAR (actual.getY(), expected.getY(), 1e-3f) << what;
    EXPECT_NEAR (actual.getWidth(), expected.getWidth(), 1e-3f) << what;
    EXPECT_NEAR (actual.getHeight(), expected.getHeight(), 1e-3f) << what;
}

/** Checks a fill is the chrome gradient anchored to the given rectangle. */
void expectChrome (const juce::FillType& fill, juce::Rectangle<float> area)
{
    // A fatal assertion here ends only this helper, and the calling test goes on with its other
    // checks.
    ASSERT_TRUE (fill.isGradient());
    const auto& g = *fill.gradient;
    EXPECT_FALSE (g.isRadial);
    // The gradient runs from top-left to bottom-left, so the colour varies only with y across the
    // given area.
    EXPECT_EQ (g.point1, area.getTopLeft());
    EXPECT_EQ (g.point2, area.getBottomLeft());
    // EditorTests checks the same five stops against rendered pixels.
    const std::pair<double, juce::uint32> stops[] { { 0.0, 0xfff4f4f2 }, { 0.35, 0xffc9cacb }, { 0.55, 0xfffafafa },
                                                    { 0.8, 0xffa4a6a8 }, { 1.0, 0xff8a8c8e } };
    ASSERT_EQ (g.getNumColours(), 5);
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_NEAR (g.getColourPosition (i), stops[i].first, 1e-3);
        EXPECT_EQ (g.getColour (i), juce::Colour (stops[i].second));
    }
}

// This reads the solid colour only, so it means something only for non-gradient fills.
juce::Colour colourOf (const RecordingContext::Call& c) { return c.fill.colour; }
} // namespace

TEST (DrawingCalls, KnobAt74)
{
    VintageLookAndFeel look;
    juce::Slider slider;
    juce::Image image (juce::Image::ARGB, 74, 74, true);
    RecordingContext context (image);
    juce::Graphics g (context);
    // The range is 219.6° to 500.4°, and its midpoint 360° points straight up.
    const float start = juce::MathConstants<float>::pi * 1.22f, end = juce::MathConstants<float>::pi * 2.78f;
    look.drawRotarySlider (g, 0, 0, 74, 74, 0.5f, start, end, slider);

    const auto ellipses = context.callsOf (Kind::fillEllipse);
    ASSERT_EQ (ellipses.size(), 3u);
    // The shadow is the 66 body offset by (+2, +3).
    expectRect (ellipses[0].area, { 6, 7, 66, 66 }, "shadow");
    EXPECT_EQ (colourOf (ellipses[0]), juce::Colour (0x99000000));
    // 50.16 is 0.76 of the 66 body, inset (66 − 50.16)/2 = 7.92 from the body's 4, which gives
    // 11.92.
    expectRect (ellipses[1].area, { 11.92f, 11.92f, 50.16f, 50.16f }, "cap");
    ASSERT_TRUE (ellipses[1].fill.isGradient());
    EXPECT_EQ (ellipses[1].fill.gradient->point1, juce::Point<float> (11.92f, 11.92f));
    EXPECT_EQ (ellipses[1].fill.gradient->getColour (0), juce::Colour (0xffffffff));
    EXPECT_EQ (ellipses[1].fill.gradient->getColour (1), juce::Colour (0xffb8babc));
    // The centre is 37, the dot lies 17.82 above it (0.27 of 66), and its diameter is 8.58 (0.13
    // of 66).
    expectRect (ellipses[2].area, { 37 - 4.29f, 37 - 17.82f - 4.29f, 8.58f, 8.58f }, "dot at 0.5: straight up");
    EXPECT_EQ (colourOf (ellipses[2]), juce::Colour (0xffd8261c));

    const auto body = context.callsOf (Kind::fillRoundedRectangle);
    ASSERT_EQ (body.size(), 1u);
    expectRect (body[0].area, { 4, 4, 66, 66 }, "body");
    // A corner size of 33, half of 66, makes the rounded rectangle a full circle.
    EXPECT_FLOAT_EQ (body[0].size, 33.0f);
    expectChrome (body[0].fill, { 4, 4, 66, 66 });

    const auto lines = context.callsOf (Kind::line);
    // 36 ticks are 10° apart. Each runs from radius 26.4 (0.8 of 33) out to the body's edge at 33.
    ASSERT_EQ (lines.size(), 36u);
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_FLOAT_EQ (lines[i].size, 1.0f);
        EXPECT_EQ (colourOf (lines[i]), juce::Colour (0x55000000));
        EXPECT_NEAR (lines[i].line.getStart().getDistanceFrom ({ 37, 37 }), 26.4f, 1e-3f);
        EXPECT_NEAR (lines[i].line.getEnd().getDistanceFrom ({ 37, 37 }), 33.0f, 1e-3f);
    }
    EXPECT_NEAR (lines[0].line.getEnd().x, 37.0f, 1e-3f); // line 0 lies on the pointer
    EXPECT_NEAR (lines[9].line.getEnd().x, 70.0f, 1e-3f); // 90 degrees on

    const auto outline = context.callsOf (Kind::drawEllipse);
    ASSERT_EQ (outline.size(), 1u);
    EXPECT_FLOAT_EQ (outline[0].size, 1.0f);
    EXPECT_EQ (colourOf (outline[0]), juce::Colour (0x40000000));
}

TEST (DrawingCalls, FootswitchLooks)
{
    Footswitch footswitch;
    footswitch.setBounds (0, 0, 70, 70);
    struct Case
    {
        bool over, down;
        float capInset;
        juce::uint32 outline;
    };
    for (const auto& c : { Case { false, false, 10.24f, 0x35000000 }, Case { true, false, 10.24f, 0x50000000 },
                           Case { true, true, 12.8f, 0x50000000 } })
    {
        juce::Image image (juce::Image::ARGB, 70, 70, true);
        RecordingContext context (image);
        juce::Graphics g (context);
        footswitch.paintButton (g, c.over, c.down);

        const auto shadow = context.callsOf (Kind::fillEllipse);
        ASSERT_EQ (shadow.size(), 1u);
        // The shadow is the outer disc at (3, 3) offset by (+1.5, +2.5).
        expectRect (shadow[0].area, { 4.5f, 5.5f, 64, 64 }, "shadow");
        EXPECT_EQ (colourOf (shadow[0]), juce::Colour (0x8c000000));

        const auto discs = context.callsOf (Kind::fillRoundedRectangle);
        ASSERT_EQ (discs.size(), 2u);
        expectRect (discs[0].area, { 3, 3, 64, 64 }, "outer disc");
        EXPECT_FLOAT_EQ (discs[0].size, 32.0f);
        // The cap side is 64 − 20.48 = 43.52 when up and 64 − 25.6 = 38.4 when pressed.
        const float side = 64.0f - 2.0f * c.capInset;
        const juce::Rectangle<float> cap (3 + c.capInset, 3 + c.capInset, side, side);
        expectRect (discs[1].area, cap, "cap");
        EXPECT_NEAR (discs[1].size, side * 0.5f, 1e-3f);
        // The chrome is anchored to the cap's own area, so the gradient follows the cap when it
        // shrinks.
        expectChrome (discs[1].fill, discs[1].area);

        const auto outline = context.callsOf (Kind::drawEllipse);
        ASSERT_EQ (outline.size(), 1u);
        EXPECT_FLOAT_EQ (outline[0].size, 1.2f);
        EXPECT_EQ (colourOf (outline[0]), juce::Colour (c.outline));
    }
}

TEST (DrawingCalls, FaceGeometryFontsAndLed)
{
    TorvaFuzzProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    juce::Image image (juce::Image::ARGB, 720, 270, true);
    RecordingContext context (image);
    juce::Graphics g (context);
    editor->paint (g);

    const auto rounded = context.callsOf (Kind::fillRoundedRectangle);
    // Only the first four calls are examined, and their order is fixed: the shadow 4 px below the
    // enclosure is drawn first.
    ASSERT_GE (rounded.size(), 4u);
    expectRect (rounded[0].area, { 8, 12, 704, 254 }, "enclosure shadow");
    expectRect (rounded[1].area, { 8, 8, 704, 254 }, "enclosure");
    expectChrome (rounded[1].fill, { 8, 8, 704, 254 });
    EXPECT_FLOAT_EQ (rounded[1].size, 22.0f);
    // The face is inset 16 at the sides and 14 at the top: 704 − 32 = 672 wide and 254 − 28 = 226
    // high.
    expectRect (rounded[2].area, { 24, 22, 672, 226 }, "face");
    EXPECT_EQ (colourOf (rounded[2]), juce::Colour (0xff141414));
    expectRect (rounded[3].area, { 419, 42, 50, 28 }, "badge");

    // 75 brushing lines, y = 24, 27 ... 246, from x 28 to 692.
    std::vector<RecordingContext::Call> brushing;
    // Height 1 and the faint white 0x08ffffff single out the brushing among all the fillRect
    // calls.
    for (const auto& c : context.callsOf (Kind::fillRect))
        if (c.area.getHeight() == 1.0f && colourOf (c) == juce::Colour (0x08ffffff))
            brushing.push_back (c);
    ASSERT_EQ (brushing.size(), 75u);
    for (size_t i = 0; i < brushing.size(); ++i)
        expectRect (brushing[i].area, { 28, 24.0f + 3.0f * (float) i, 664, 1 }, "brushing line");

    const auto waves = context.callsOf (Kind::strokePath);
    ASSERT_EQ (waves.size(), 2u);
    for (const auto& w : waves)
        EXPECT_FLOAT_EQ (w.size, 2.2f);
    // The first wave is centred near y 56 and is narrower than the second.
    EXPECT_NEAR (waves[0].area.getCentreY(), 56.0f, 3.0f);
    EXPECT_LT (waves[0].area.getWidth(), waves[1].area.getWidth());

    // LED, lit: glow, bezel, lens, highlight.
    const auto ellipses = context.callsOf (Kind::fillEllipse);
    ASSERT_EQ (ellipses.size(), 5u); // badge dot + four LED layers
    expectRect (ellipses[0].area, { 440, 52, 8, 8 }, "badge dot");
    // The glow (524 + 22) and the bezel (537 + 9) share the centre (546, 104). The highlight sits
    // up and to the left of it.
    expectRect (ellipses[1].area, { 524, 82, 44, 44 }, "glow");
    ASSERT_TRUE (ellipses[1].fill.isGradient());
    EXPECT_TRUE (ellipses[1].fill.gradient->isRadial);
    expectRect (ellipses[2].area, { 537, 95, 18, 18 }, "bezel");
    // A fresh processor gives the lit lens colour, the same one EditorTests reads off a pixel.
    EXPECT_EQ (colourOf (ellipses[3]), juce::Colour (0xffff3b2a));
    expectRect (ellipses[4].area, { 542.5f, 99.5f, 4, 3 }, "highlight");

    // Fonts: maker line, then per knob the plain 12 scale font and the bold 17 letter, DIODI, model name.
    const auto installed = juce::Font::findAllTypefaceNames();
    // The expected face depends on what is installed, so the test holds on machines with either
    // font.
    const juce::String sans = installed.contains ("Helvetica Neue") ? "Helvetica Neue" : "Liberation Sans";
    const juce::String script = installed.contains ("Snell Roundhand") ? "Snell Roundhand" : "Dancing Script";
    // The order is: 0 is the maker line at 26, 1 + 2k are the knob numbers, 2 + 2k are the knob
    // letters, 9 is DIODI at 13, and 10 is the model name at 34.
    ASSERT_EQ (context.fonts.size(), 11u);
    EXPECT_EQ (context.fonts[0].getTypefaceName(), sans);
    EXPECT_FLOAT_EQ (context.fonts[0].getHeight(), 26.0f);
    for (int knob = 0; knob < 4; ++knob)
    {
        // For example, knob 3 uses fonts 7 and 8.
        const auto& numbers = context.fonts[(size_t) (1 + 2 * knob)];
        EXPECT_FLOAT_EQ (numbers.getHeight(), 12.0f);
        EXPECT_FALSE (numbers.isBold());
        EXPECT_EQ (context.fonts[(size_t) (2 + 2 * knob)].getTypefaceName(), sans);
        EXPECT_FLOAT_EQ (context.fonts[(size_t) (2 + 2 * knob)].getHeight(), 17.0f);
    }
    EXPECT_FLOAT_EQ (context.fonts[9].getHeight(), 13.0f);
    EXPECT_EQ (context.fonts[10].getTypefaceName(), script);
    EXPECT_FLOAT_EQ (context.fonts[10].getHeight(), 34.0f);
}
