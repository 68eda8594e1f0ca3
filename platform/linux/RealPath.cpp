#include "platform/RealPath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <deque>
#include <vector>

namespace
{
/** Links followed on one path before it counts as a loop, as the kernel counts. */
constexpr int maximumLinks = 40;

std::string joinComponents (const std::vector<std::string>& components)
{
    if (components.empty())
        return "/";

    std::string path;

    for (auto& component : components)
        path += "/" + component;

    return path;
}

void pushComponentsInFront (std::deque<std::string>& pending, const std::string& path)
{
    std::vector<std::string> parts;
    size_t start = 0;

    while (start <= path.size())
    {
        auto end = path.find ('/', start);

        if (end == std::string::npos)
            end = path.size();

        parts.push_back (path.substr (start, end - start));
        start = end + 1;
    }

    pending.insert (pending.begin(), parts.begin(), parts.end());
}

std::string readLink (const std::string& path)
{
    char buffer[PATH_MAX + 1];
    auto length = ::readlink (path.c_str(), buffer, sizeof (buffer));

    if (length <= 0 || (size_t) length >= sizeof (buffer))
        return {};

    return std::string (buffer, (size_t) length);
}

/** The component walk: each existing component is examined with lstat, links are
        replaced by what they hold, and ".." goes up from a prefix that holds no link.
    */
bool walk (const std::string& path, std::string& result)
{
    std::deque<std::string> pending;
    pushComponentsInFront (pending, path);

    std::vector<std::string> real;
    bool missing = false;
    int links = 0;

    while (! pending.empty())
    {
        auto component = std::move (pending.front());
        pending.pop_front();

        if (component.empty() || component == ".")
            continue;

        if (component == "..")
        {
            if (! real.empty())
                real.pop_back();

            continue;
        }

        real.push_back (component);

        if (missing)
            continue;

        auto candidate = joinComponents (real);
        struct stat info
        {
        };

        if (::lstat (candidate.c_str(), &info) != 0)
        {
            missing = true;
            continue;
        }

        if (! S_ISLNK (info.st_mode))
            continue;

        if (++links > maximumLinks)
            return false;

        auto target = readLink (candidate);

        if (target.empty())
            return false;

        real.pop_back();

        if (target.front() == '/')
            real.clear();

        pushComponentsInFront (pending, target);
    }

    result = joinComponents (real);
    return true;
}
/** Opens the path without reading it and asks the kernel where the descriptor leads. */
bool readOpenedPath (const std::string& path, std::string& result)
{
    auto descriptor = ::open (path.c_str(), O_PATH | O_CLOEXEC);

    if (descriptor < 0)
        return false;

    auto target = readLink ("/proc/self/fd/" + std::to_string (descriptor));
    ::close (descriptor);

    // Without /proc, or for a file deleted meanwhile, the walk decides instead.
    if (target.empty() || target.front() != '/' || target.find (" (deleted)") != std::string::npos)
        return false;

    result = std::move (target);
    return true;
}
} // namespace

juce::File RealPath::of (const juce::File& file)
{
    auto path = file.getFullPathName();

    if (! path.startsWithChar ('/'))
        return {};

    auto utf8 = path.toStdString();

    // The common case: the path exists and the kernel walks it in one go.
    std::string resolved;

    if (readOpenedPath (utf8, resolved))
        return juce::File (juce::String::fromUTF8 (resolved.data(), (int) resolved.size()));

    std::string walked;

    if (! walk (utf8, walked))
        return {};

    return juce::File (juce::String::fromUTF8 (walked.data(), (int) walked.size()));
}

bool RealPath::isSameOrInside (const juce::File& real, const juce::File& realFolder)
{
    if (real == juce::File() || realFolder == juce::File())
        return false;

    // Compared as text: both are whole paths without links, "." or "..".
    auto& path = real.getFullPathName();
    auto& folder = realFolder.getFullPathName();

    if (folder == "/")
        return true;

    return path.startsWith (folder) && (path.length() == folder.length() || path[folder.length()] == '/');
}
