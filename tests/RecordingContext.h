/*
 * Wraps the software renderer so a test can paint into an image and also read back a list of the
 * drawing calls made. setFill keeps the current fill. Each overridden drawing call records its
 * kind, area, size and that fill, then passes the call on, so the image is still drawn. callsOf
 * filters the list by kind, and font changes go into a separate list.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

/** A software renderer that also notes the drawing calls a paint routine makes, with the
    fill current at each call, so tests can check exact geometry and colours. */
class RecordingContext : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    enum class Kind { fillEllipse, drawEllipse, fillRoundedRectangle, fillRect, line, strokePath, fillPath };

    struct Call
    {
        Kind kind;
        juce::Rectangle<float> area;
        float size = 0.0f; // corner size or line thickness
        juce::Line<float> line;
        juce::FillType fill;
    };

    explicit RecordingContext (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    std::vector<Call> calls;
    std::vector<juce::Font> fonts;

    // Returns copies in call order, so the n-th result is the n-th call of that kind.
    std::vector<Call> callsOf (Kind kind) const
    {
        std::vector<Call> result;
        for (const auto& c : calls)
            if (c.kind == kind)
                result.push_back (c);
        return result;
    }

    void setFill (const juce::FillType& f) override
    {
        // Stored before forwarding, so every later recorded call carries the fill set here.
        currentFill = f;
        LowLevelGraphicsSoftwareRenderer::setFill (f);
    }
    /** Every change of font; text drawing sets the font again for each run, repeats are dropped. */
    void setFont (const juce::Font& f) override
    {
        // A font is appended only if it differs from the last one recorded, so a run of identical
        // setFont calls leaves one entry.
        if (fonts.empty() || ! (fonts.back() == f))
            fonts.push_back (f);
        LowLevelGraphicsSoftwareRenderer::setFont (f);
    }
    void fillEllipse (const juce::Rectangle<float>& r) override
    {
        note (Kind::fillEllipse, r);
        LowLevelGraphicsSoftwareRenderer::fillEllipse (r);
    }
    void drawEllipse (const juce::Rectangle<float>& r, float thickness) override
    {
        note (Kind::drawEllipse, r, thickness);
        LowLevelGraphicsSoftwareRenderer::drawEllipse (r, thickness);
    }
    void fillRoundedRectangle (const juce::Rectangle<float>& r, float corner) override
    {
        note (Kind::fillRoundedRectangle, r, corner);
        LowLevelGraphicsSoftwareRenderer::fillRoundedRectangle (r, corner);
    }
    using juce::LowLevelGraphicsSoftwareRenderer::fillRect;
    void fillRect (const juce::Rectangle<float>& r) override
    {
        note (Kind::fillRect, r);
        LowLevelGraphicsSoftwareRenderer::fillRect (r);
    }
    void drawLineWithThickness (const juce::Line<float>& l, float thickness) override
    {
        // A line keeps its endpoints in the line field and leaves area empty.
        calls.push_back ({ Kind::line, {}, thickness, l, currentFill });
        LowLevelGraphicsSoftwareRenderer::drawLineWithThickness (l, thickness);
    }
    void strokePath (const juce::Path& p, const juce::PathStrokeType& stroke, const juce::AffineTransform& t) override
    {
        // The recorded area is the path's own bounds, before the transform t is applied.
        note (Kind::strokePath, p.getBounds(), stroke.getStrokeThickness());
        LowLevelGraphicsSoftwareRenderer::strokePath (p, stroke, t);
    }

private:
    void note (Kind kind, juce::Rectangle<float> r, float size = 0.0f) { calls.push_back ({ kind, r, size, {}, currentFill }); }

    juce::FillType currentFill;
};
