/*
 * Implements the helper mode of the executable. runIfRequested recognises the switch,
 * parseArguments checks the three arguments, and perform reads the script into memory through
 * readScript. perform then compares the digest of those bytes with the requested one and hands the
 * same bytes to ElevatedProcess::runScriptText. makeCommand builds the command line that
 * parseArguments accepts.
 */
#include "services/ElevatedHelper.h"
#include "services/ElevatedScript.h"
#include "platform/ElevatedProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>

namespace Orvo
{

namespace
{
    /** Far more than any set of file operations needs. */
    constexpr off_t largestScript = 64 * 1024 * 1024;

    /** Reads a regular file (not a link, not a FIFO) whole, with one descriptor. */
    bool readScript (const juce::File& script, std::string& text)
    {
        // O_NOFOLLOW makes open fail on a link at the last path component; O_NONBLOCK keeps open
        // from waiting on a FIFO with no writer, which S_ISREG then rejects.
        auto descriptor = ::open (script.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);

        if (descriptor < 0)
            return false;

        struct stat info {};
        // fstat checks the same descriptor that is read, so the checked file is the read file;
        // files over 64 MiB are refused before reading.
        bool ok = ::fstat (descriptor, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= largestScript;
        char buffer[65536];

        while (ok)
        {
            auto numRead = ::read (descriptor, buffer, sizeof (buffer));

            if (numRead < 0 && errno == EINTR)
                continue;

            // A read of 0 is end of file and the only success; an error other than EINTR, or
            // growth past the limit while reading, fails.
            if (numRead <= 0 || (off_t) (text.size() + (size_t) numRead) > largestScript)
            {
                ok = numRead == 0;
                break;
            }

            text.append (buffer, (size_t) numRead);
        }

        ::close (descriptor);
        return ok;
    }

    bool isDigest (const juce::String& text)
    {
        // Only lowercase digits pass, so an uppercase digest is refused.
        return text.length() == 64 && text.containsOnly ("0123456789abcdef");
    }
}

//==============================================================================
std::optional<int> ElevatedHelper::runIfRequested (int argc, const char* const* argv)
{
    // Returning nothing lets main continue as the normal application.
    if (argc < 2 || argv == nullptr || argv[1] == nullptr || juce::String::fromUTF8 (argv[1]) != commandLineSwitch)
        return std::nullopt;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    // Started as the helper, the process is nothing else, even when the request is unusable.
    if (auto request = parseArguments (arguments))
        return perform (*request);

    std::cerr << "Unusable request for the elevated helper\n";
    return 1;
}

std::optional<ElevatedHelper::Request> ElevatedHelper::parseArguments (const juce::StringArray& arguments)
{
    if (arguments.size() != 3 || arguments[0] != commandLineSwitch)
        return std::nullopt;

    auto& quotedPath = arguments[1];

    // At least three characters means the path between the quotes is not empty; a bare "" pair is
    // refused.
    if (quotedPath.length() < 3 || ! quotedPath.startsWithChar ('"') || ! quotedPath.endsWithChar ('"'))
        return std::nullopt;

    // For the argument "/tmp/a.sh" with its quotes, substring (1, 10) gives /tmp/a.sh.
    auto path = quotedPath.substring (1, quotedPath.length() - 1);

    if (path.containsChar ('"') || ! juce::File::isAbsolutePath (path) || ! isDigest (arguments[2]))
        return std::nullopt;

    return Request { juce::File (path), arguments[2] };
}

int ElevatedHelper::perform (const Request& request)
{
    std::string text;

    if (! readScript (request.script, text))
    {
        std::cerr << "Could not read the script of the elevated step\n";
        return 1;
    }

    // The digest is taken of the bytes actually read, and those same bytes are what runs, so a
    // later change to the file has no effect.
    if (ElevatedScript::getDigest (text) != request.sha256)
    {
        std::cerr << "The script of the elevated step changed after it was written\n";
        return 1;
    }

    // Any nonzero script status is reported as 1.
    return ElevatedProcess::runScriptText (text) == 0 ? 0 : 1;
}

juce::StringArray ElevatedHelper::makeCommand (const juce::File& executable, const juce::File& script, const juce::String& sha256)
{
    // The quotes are part of the argument: the helper finds the path between them.
    return { executable.getFullPathName(), commandLineSwitch, script.getFullPathName().quoted(), sha256 };
}

} // namespace Orvo
