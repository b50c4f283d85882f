#pragma once

// A window on the virtual screen as a JUCE image, captured once it shows what a test awaits.

#include "VirtualScreen.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>

/** Captures the titled window until ready accepts what it shows, or 30 seconds pass (then the
    last capture). Before each look, lookAgain runs; when it returns false there is nothing more
    to wait for. */
inline juce::Image captureWindowWhen (VirtualScreen& screen, const char* title, const std::function<bool (const juce::Image&)>& ready,
                                      const std::function<bool()>& lookAgain = [] { return true; })
{
    juce::Image image;
    waitFor ([&] {
        if (! lookAgain())
            return true;
        const auto shot = screen.captureWindow (title);
        if (! shot.isValid())
            return false;
        image = juce::Image (juce::Image::RGB, shot.width, shot.height, false);
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x)
                image.setPixelAt (x, y, juce::Colour (shot.at (x, y)));
        return ready (image);
    }, std::chrono::seconds (30));
    return image;
}
