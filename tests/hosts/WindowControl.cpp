/*
 * Drives an app's window through one Xlib connection, opened by the constructor and closed by the
 * destructor. findWindowOfProcess finds the window by its _NET_WM_PID property and returns its
 * screen position and size, which requestClose and click take. createWindowManagerAtoms belongs
 * before the app starts, and each call that sends requests syncs before returning.
 */
#include "WindowControl.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace morvekhosts
{
namespace
{
// Reads _NET_WM_PID as one 32-bit CARDINAL and returns -1 when it is absent, of another type or
// size, or unreadable. Xlib returns format-32 data as an array of long, hence the long read.
long processIdOfWindow (Display* display, Window window)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty (display, window, XInternAtom (display, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                            &type, &format, &count, &remaining, &data) == Success &&
        data != nullptr && count == 1 && format == 32)
        pid = *reinterpret_cast<long*> (data);
    if (data != nullptr)
        XFree (data);
    return pid;
}
} // namespace

WindowControl::WindowControl (const std::string& displayName)
    : display (XOpenDisplay (displayName.c_str()))
{
}

WindowControl::~WindowControl()
{
    if (display != nullptr)
        XCloseDisplay (display);
}

void WindowControl::createWindowManagerAtoms()
{
    // With only_if_exists False the server creates each atom that does not exist yet; XSync waits
    // until it has.
    for (const char* name : {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "_NET_WM_PID"})
        XInternAtom (display, name, False);
    XSync (display, False);
}

std::optional<WindowGeometry> WindowControl::findWindowOfProcess (pid_t pid)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only the root's direct children are searched, so a window nested in another is not found.
    if (!XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count))
        return std::nullopt;

    std::optional<WindowGeometry> found;
    for (unsigned int i = 0; i < count && !found; ++i)
    {
        XWindowAttributes attributes;
        // The first viewable child with the pid wins; an unmapped window of the same process is
        // passed over.
        if (processIdOfWindow (display, children[i]) != pid ||
            !XGetWindowAttributes (display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;

        WindowGeometry geometry;
        geometry.id = children[i];
        Window ignored = 0;
        // The origin in root coordinates is the screen position that click adds its relative point
        // to.
        XTranslateCoordinates (display, children[i], root, 0, 0, &geometry.x, &geometry.y, &ignored);
        geometry.width = attributes.width;
        geometry.height = attributes.height;
        found = geometry;
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

void WindowControl::requestClose (const WindowGeometry& window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // With an empty event mask, XSendEvent delivers this WM_DELETE_WINDOW message to the client
    // that created the window.
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window.id, False, NoEventMask, &event);
    XSync (display, False);
}

bool WindowControl::click (const WindowGeometry& window, int x, int y)
{
    int eventBase, errorBase, major, minor;
    if (!XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
        return false;

    XTestFakeMotionEvent (display, DefaultScreen (display), window.x + x, window.y + y, CurrentTime);
    XSync (display, False);
    // Each fake event is flushed by XSync before its pause, so motion, press and release reach the
    // app separately rather than in one burst.
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    XTestFakeButtonEvent (display, Button1, True, CurrentTime);
    XSync (display, False);
    std::this_thread::sleep_for (std::chrono::milliseconds (80));
    XTestFakeButtonEvent (display, Button1, False, CurrentTime);
    XSync (display, False);
    return true;
}
} // namespace morvekhosts
