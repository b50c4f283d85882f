#pragma once

// Xvfb for the app's window, and what the window shows read back from the X server. Xlib stays
// inside VirtualScreen.cpp: its macros clash with GoogleTest's and JUCE's names.

#include "ChildProcess.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Screenshot
{
    int width = 0, height = 0;
    std::vector<uint32_t> argb; // row by row, opaque

    bool isValid() const { return width > 0 && height > 0; }
    uint32_t at (int x, int y) const { return argb[(size_t) (y * width + x)]; }
};

class VirtualScreen
{
public:
    /** Starts Xvfb on the first free display number from 91 on; isOpen() tells if it worked. */
    explicit VirtualScreen (const std::string& logFile);
    ~VirtualScreen();

    bool isOpen() const { return display != nullptr; }
    const std::string& name() const { return displayName; }

    /** True if a top-level window of that title is mapped now. */
    bool hasWindow (const char* title);

    /** The mapped top-level window of that title, if there is one now. */
    Screenshot captureWindow (const char* title);

    /** A left click at a point of that window, through the XTest extension as a mouse gives it. */
    bool click (const char* title, int x, int y);

    /** Moves the pointer over a point of that window, which gives it the keyboard (Xvfb runs
        no window manager: the focus follows the pointer). */
    bool hover (const char* title, int x, int y);

    /** Presses and releases keys as a keyboard gives them, to whichever window has the focus
        (the one under the pointer): X keysym names joined by '+', "ctrl+shift+s", "Return". */
    bool key (const std::string& combination);
    /** Types plain ASCII letters, digits and spaces. */
    bool type (const std::string& text);

private:
    std::string displayName;
    void* display = nullptr;
    std::unique_ptr<ChildProcess> server;
};
