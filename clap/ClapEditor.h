#pragma once

// The pedal's editor embedded in a CLAP host's X11 window (the gui extension).

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>

namespace TorvaFuzzClap
{
/** The editor inside a top-level component that JUCE puts into the host's window. The editor
    keeps its fixed size; a scale from the host enlarges it as a whole. */
class EmbeddedEditor final
{
public:
    explicit EmbeddedEditor (juce::AudioProcessor& processor);
    ~EmbeddedEditor();

    /** The host's scale; nothing before the first call means the platform's own. False for a
        scale no display has (not a number, below 0.25 or above 8). */
    bool setScale (double scale);

    /** The size in physical pixels, as X11 hosts take it. */
    void getSize (uint32_t& width, uint32_t& height) const;

    bool setParent (unsigned long x11Window);
    void setVisible (bool shouldBeVisible);

private:
    class Holder;
    double platformScale() const;
    void applyScale();

    std::unique_ptr<Holder> holder;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    double hostScale = 0.0; // 0 until the host gives one
};
} // namespace TorvaFuzzClap
