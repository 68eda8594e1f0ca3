#pragma once

#include <juce_core/juce_core.h>

/**
    Where a path really leads: every link on the way followed, "." and ".."
    taken away, as the file system would when the path is opened.

    Unlike realpath(3), the path need not exist: the part that exists is
    followed link by link (a link at the end too, even one that points at
    nothing yet), and what is missing below it is appended as it stands, since
    nothing missing can be a link. So a file that a write would create is
    judged by the place the write would really reach.

    Any thread may call it. The answer describes the file system at the moment
    of asking; another process may change it afterwards.
*/
class RealPath
{
public:
    /** The real path of an absolute path, or an empty File when it cannot be told
        (not absolute, a loop of links, too many links on the way).
    */
    static juce::File of (const juce::File& file);

    /** True when the real paths of both are the same or the first lies inside the
        second. False when either cannot be told.
    */
    static bool isSameOrInside (const juce::File& real, const juce::File& realFolder);

private:
    RealPath() = delete;
};
