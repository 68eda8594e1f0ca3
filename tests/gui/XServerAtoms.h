#pragma once

namespace test
{

/** Interns the window-manager protocol atoms that a bare X server (Xvfb
    without a window manager) lacks and the framework needs for desktop
    windows; the connection stays open until the process ends, so that the
    server keeps them. Does nothing without a display.
*/
void internWindowManagerAtoms();

} // namespace test
