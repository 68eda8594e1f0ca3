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

    // Every atom the framework looks up without creating: which of them exist
    // must not depend on what other programs of the run happened to create
    // (with "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" present but "_NET_WM_WINDOW_TYPE"
    // missing, the framework sets a property with a null atom).
    for (auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                        "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
                        "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ALLOWED_ACTIONS",
                        "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_MOTIF_WM_HINTS" })
        XInternAtom (display, name, False);

    XSync (display, False);
}

} // namespace test
