#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct _XDisplay; // Xlib's Display, kept out of this header

namespace morvekhosts
{
struct WindowGeometry
{
    unsigned long id = 0;
    int x = 0, y = 0; // top-left on the screen
    int width = 0, height = 0;
};

// Acts on an app's window the way a user and a window manager would: a click of the mouse,
// and the close request a window manager sends when the user closes a window.
class WindowControl
{
public:
    explicit WindowControl (const std::string& displayName);
    ~WindowControl();

    WindowControl (const WindowControl&) = delete;
    WindowControl& operator= (const WindowControl&) = delete;

    bool isOpen() const { return display != nullptr; }

    // A bare X server has no window manager, so the atoms a toolkit looks up (and only uses
    // if they exist) must be created before the app starts.
    void createWindowManagerAtoms();

    std::optional<WindowGeometry> findWindowOfProcess (pid_t pid);
    void requestClose (const WindowGeometry& window);
    // A left click at a point given relative to the window's top-left corner.
    bool click (const WindowGeometry& window, int x, int y);

private:
    ::_XDisplay* display = nullptr;
};
} // namespace morvekhosts
