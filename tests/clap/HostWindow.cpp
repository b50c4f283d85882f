/*
 * Opens an X11 connection, then creates, names and maps a plain top-level window on it, and the
 * destructor destroys the window and closes the connection. If the display cannot be opened,
 * display stays null and window zero, so isOpen reports false and the destructor does nothing. X
 * errors from any connection are counted by one process-wide handler.
 */
#include "HostWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <cstdio>

namespace
{
// Shared by every HostWindow and every connection, because the Xlib error handler is process-wide;
// each constructor that reaches the display resets it.
std::atomic<int> errorCount { 0 };
int countError (Display*, XErrorEvent* e)
{
    ++errorCount;
    std::fprintf (stderr, "X error %d on request %d.%d, resource 0x%lx\n", (int) e->error_code, (int) e->request_code,
                  (int) e->minor_code, e->resourceid);
    return 0;
}
} // namespace

int HostWindow::errors() { return errorCount.load(); }

HostWindow::HostWindow (const std::string& displayName, const char* title, int width, int height)
{
    auto* d = XOpenDisplay (displayName.c_str());
    if (d == nullptr)
        return;
    display = d;
    errorCount = 0;
    // Installed only after the count is reset, so errors from this window's setup are counted from
    // zero.
    XSetErrorHandler (countError);
    // The atoms a desktop's window manager defines, which JUCE looks up without creating them.
    for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (d, atom, False);
    window = XCreateSimpleWindow (d, DefaultRootWindow (d), 0, 0, (unsigned) width, (unsigned) height, 0, 0, 0);
    XStoreName (d, window, title);
    XMapWindow (d, window);
    // Flushes and waits for the server, so any errors from creating or mapping the window are
    // counted before the constructor returns.
    XSync (d, False);
}

HostWindow::~HostWindow()
{
    auto* d = static_cast<Display*> (display);
    if (d == nullptr)
        return;
    if (window != 0)
        XDestroyWindow (d, window);
    XCloseDisplay (d);
}
