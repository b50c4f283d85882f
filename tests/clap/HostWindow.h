#pragma once

// The window a CLAP host embeds a plug-in's editor in: a plain top-level X11 window with a
// title, on a display set up as a desktop has it. Xlib stays inside HostWindow.cpp, away from
// GoogleTest's and JUCE's names.

#include <string>

class HostWindow
{
public:
    HostWindow (const std::string& displayName, const char* title, int width, int height);
    ~HostWindow();
    HostWindow (const HostWindow&) = delete;
    HostWindow& operator= (const HostWindow&) = delete;

    bool isOpen() const { return window != 0; }
    unsigned long id() const { return window; }

    /** X errors on any connection of this process since the window opened. As hosts do, the
        errors are counted rather than ending the process, Xlib's default. */
    static int errors();

private:
    void* display = nullptr;
    unsigned long window = 0;
};
