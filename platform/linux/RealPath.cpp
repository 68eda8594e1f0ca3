#include "platform/RealPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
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
    std::vector<char> buffer (PATH_MAX + 1);
    auto length = ::readlink (path.c_str(), buffer.data(), buffer.size());

    if (length <= 0 || (size_t) length >= buffer.size())
        return {};

    return std::string (buffer.data(), (size_t) length);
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
} // namespace

juce::File RealPath::of (const juce::File& file)
{
    auto path = file.getFullPathName();

    if (! path.startsWithChar ('/'))
        return {};

    auto utf8 = path.toStdString();

    // The common case costs one call: the path exists and the kernel walks it.
    if (auto* resolved = ::realpath (utf8.c_str(), nullptr))
    {
        juce::File result (juce::String::fromUTF8 (resolved));
        std::free (resolved);
        return result;
    }

    std::string walked;

    if (! walk (utf8, walked))
        return {};

    return juce::File (juce::String::fromUTF8 (walked.data(), (int) walked.size()));
}

bool RealPath::isSameOrInside (const juce::File& real, const juce::File& realFolder)
{
    if (real == juce::File() || realFolder == juce::File())
        return false;

    return real == realFolder || real.isAChildOf (realFolder);
}
