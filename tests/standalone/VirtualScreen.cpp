/*
 * Starts a private Xvfb server, opens an Xlib connection to it, and reads and drives its top-level
 * windows by title. Each method looks its window up again through findWindow, so a window that is
 * gone or not yet mapped makes the call return false or an empty Screenshot. Pointer and key input
 * go through the XTest extension and are flushed at once. Xvfb runs no window manager and focus
 * follows the pointer, so hover or click on a window comes before key or type.
 */
#include "VirtualScreen.h"

#include <filesystem>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace
{
Display* asDisplay (void* d) { return static_cast<Display*> (d); }

Window findWindow (Display* display, const char* title)
{
    Window root, parent, *children = nullptr, found = 0;
    unsigned int count = 0;
    // Only the root's direct children are searched; the first whose name matches exactly and which
    // is viewable is returned, and 0 means no match or a failed query.
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        // The title may be UTF8_STRING, which XFetchName does not return.
        XTextProperty name {};
        XWindowAttributes attributes;
        if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
        {
            // nitems is used as the length, so the whole name must equal the title; a title that
            // is only a prefix of the name does not match.
            if (std::string (reinterpret_cast<const char*> (name.value), name.nitems) == title
                && XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
                found = children[i];
            // The name is freed on every path, whether it matched or not.
            XFree (name.value);
        }
    }
    if (children != nullptr)
        XFree (children);
    return found;
}
} // namespace

VirtualScreen::VirtualScreen (const std::string& logFile)
{
    // A window that closes or lies partly off the screen between a look and a capture makes a
    // request fail; that capture comes back empty instead of Xlib ending the test program.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    // Display numbers 91 to 139 are tried in turn, skipping any with a lock file in /tmp. For each
    // one, Xvfb is started and the loop waits up to 60 seconds until it exits or a connection
    // opens; if no connection opens, the process is released and the next number is tried.
    for (int n = 91; n < 140 && display == nullptr; ++n)
    {
        if (std::filesystem::exists ("/tmp/.X" + std::to_string (n) + "-lock"))
            continue;
        displayName = ":" + std::to_string (n);
        server = std::make_unique<ChildProcess> (std::vector<std::string> { "Xvfb", displayName, "-screen", "0", "1024x600x24", "-nolisten", "tcp" },
                                                 std::vector<std::string> {}, logFile);
        waitFor ([&] { return ! server->isRunning() || (display = XOpenDisplay (displayName.c_str())) != nullptr; }, std::chrono::seconds (60));
        if (display == nullptr)
            server.reset();
    }
}

VirtualScreen::~VirtualScreen()
{
    // The connection is closed in this body, before the server member is destroyed after it.
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

bool VirtualScreen::hasWindow (const char* title) { return findWindow (asDisplay (display), title) != 0; }

Screenshot VirtualScreen::captureWindow (const char* title)
{
    Screenshot shot;
    auto* d = asDisplay (display);
    const auto window = findWindow (d, title);
    XWindowAttributes attributes;
    if (window == 0 || XGetWindowAttributes (d, window, &attributes) == 0)
        return shot;
    // The window is read in its own coordinates, from 0,0 at its full size.
    XImage* image = XGetImage (d, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.argb.resize ((size_t) (shot.width * shot.height));
    // The low 24 bits of each pixel are kept as RGB and alpha is forced on, so 0x00336699 becomes
    // 0xff336699.
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            shot.argb[(size_t) (y * shot.width + x)] = 0xff000000u | (uint32_t) (XGetPixel (image, x, y) & 0xffffffu);
    XDestroyImage (image);
    return shot;
}

bool VirtualScreen::hover (const char* title, int x, int y)
{
    auto* d = asDisplay (display);
    const auto window = findWindow (d, title);
    int rootX = 0, rootY = 0;
    Window child;
    // XTest moves the pointer in root coordinates, so the point is translated: a window at 100,50
    // turns point 440,20 into 540,70.
    if (window == 0 || ! XTranslateCoordinates (d, window, DefaultRootWindow (d), x, y, &rootX, &rootY, &child))
        return false;
    XTestFakeMotionEvent (d, DefaultScreen (d), rootX, rootY, CurrentTime);
    // Xlib buffers requests; the flush sends the motion now instead of at some later call.
    XFlush (d);
    return true;
}

bool VirtualScreen::click (const char* title, int x, int y)
{
    auto* d = asDisplay (display);
    // Moving the pointer first also gives the window the keyboard, and then button 1 is pressed
    // and released there.
    if (! hover (title, x, y))
        return false;
    XTestFakeButtonEvent (d, 1, True, CurrentTime);
    XTestFakeButtonEvent (d, 1, False, CurrentTime);
    XFlush (d);
    return true;
}

bool VirtualScreen::key (const std::string& combination)
{
    auto* d = asDisplay (display);
    std::vector<KeyCode> codes;
    std::string rest = combination;
    while (! rest.empty())
    {
        // The search starts at 1 so that a part may begin with '+'; "ctrl+shift+s" splits into
        // "ctrl", "shift" and "s".
        const auto plus = rest.find ('+', 1);
        auto name = rest.substr (0, plus);
        rest = plus == std::string::npos ? std::string() : rest.substr (plus + 1);
        if (name == "ctrl")
            name = "Control_L";
        else if (name == "shift")
            name = "Shift_L";
        else if (name == "alt")
            name = "Alt_L";
        const auto sym = XStringToKeysym (name.c_str());
        const auto code = sym == NoSymbol ? 0 : XKeysymToKeycode (d, sym);
        // An unknown name, or a keysym with no key on this keyboard, fails the whole combination
        // before any event is sent.
        if (code == 0)
            return false;
        codes.push_back (code);
    }
    for (const auto code : codes)
        XTestFakeKeyEvent (d, code, True, CurrentTime);
    // Keys are released in reverse order, so modifiers are held until the key they modify is up.
    for (auto c = codes.rbegin(); c != codes.rend(); ++c)
        XTestFakeKeyEvent (d, *c, False, CurrentTime);
    XFlush (d);
    return true;
}

bool VirtualScreen::type (const std::string& text)
{
    for (const char c : text)
    {
        // Only A to Z get shift: "Ab 1" is sent as "shift+a", "b", "space", "1". The first failure
        // stops typing, and the keys already sent stay sent.
        const bool upper = c >= 'A' && c <= 'Z';
        const std::string name = c == ' ' ? "space" : std::string (1, upper ? (char) (c - 'A' + 'a') : c);
        if (! key (upper ? "shift+" + name : name))
            return false;
    }
    return true;
}
