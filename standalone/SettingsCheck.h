#pragma once

#include <juce_core/juce_core.h>

/** What the app's settings file holds, found out before JUCE's reader sees it. JUCE's
    properties reader trusts what it reads: a pedal state whose length reads "-1." asks for
    2^64 bytes, a deep enough nesting overruns the stack, and a FIFO at the path blocks the
    start for good. The check reads at most maxBytes + 1 bytes and passes them through XmlGate
    (the pedal's saved states go through the same gate), with the root and the pedal state that
    JUCE's properties file writes. */
struct SettingsCheck
{
    enum class Verdict
    {
        missing,    // no file yet: the first start
        fine,       // a settings document JUCE can read safely
        damaged,    // a file whose contents cannot be used: set it aside and start afresh
        unreadable  // not a regular file, or it cannot be read: leave it be, save nothing
    };

    static constexpr juce::int64 maxBytes = 1 << 20;
    static constexpr int maxDepth = 32;
    /** Bytes a saved pedal state may decode to (the pedal keeps 64 KB at most itself). */
    static constexpr juce::int64 maxStateBytes = 256 * 1024;

    Verdict verdict = Verdict::missing;
    juce::String reason; // why it is damaged or unreadable, for the user

    static SettingsCheck ofFile (const juce::File&);
    /** The contents of a file, already read. */
    static SettingsCheck ofText (const char* data, size_t size);
};
