#include "tests/gui/XServerAtoms.h"

#include <X11/Xlib.h>

#include <initializer_list>

/*  A bare X server without a window manager (Xvfb in the tests) has not
    interned the window-manager protocol atoms that the framework looks up
    without creating, and the framework then sets window properties with a
    null atom, which the server rejects. Interning them first, on a connection
    kept open for the whole run (a server without clients may reset and forget
    its atoms), gives desktop windows what a desktop session would.
*/
namespace test
{

void internWindowManagerAtoms()
{
    static Display* display = nullptr;

    if (display != nullptr)
        return;

    display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE" })
        XInternAtom (display, name, False);

    XSync (display, False);
}

} // namespace test
