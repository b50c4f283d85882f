#pragma once

#include <juce_graphics/juce_graphics.h>

/** Writes an image as a PNG beside the target and moves it into place only when complete,
    so a failed run never leaves a partial picture under the target's name. */
inline bool writePngAtomically (const juce::Image& image, const juce::File& target)
{
    juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
    bool written = false;
    {
        juce::FileOutputStream stream (temporary.getFile());
        written = stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
    }
    return written && temporary.overwriteTargetFileWithTemporary();
}
