#pragma once

#include <juce_core/juce_core.h>

#include <iostream>

/** One line for whoever started the app from a terminal or a script (and for the tests): what
    the window says, on stdout, or on stderr when something went wrong. */
inline void tellTerminal (const juce::String& text, bool problem = false)
{
    (problem ? std::cerr : std::cout) << "TorvaFuzz: " << text << std::endl;
}
