/*  The elevation launcher of the tests, named by PELIO_ELEVATE in place of
    pkexec: "pelio_test_elevate PROGRAM ARGS..." runs the program with root's
    rights when installed set-user-id root (as pkexec is), and as the caller
    otherwise.

    PELIO_TEST_ELEVATE_LOG   a file to which each call appends its arguments
    PELIO_TEST_ELEVATE_MODE  "decline" ends with 126, as a declined prompt does;
                             "unavailable" ends with 127; "pretend" ends with
                             0 without running anything
    PELIO_TEST_ELEVATE_REWRITE  text that replaces the script named among the
                             arguments before the command runs, written with the
                             caller's own rights: another process of the user
                             changing the script while the prompt is up
*/
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    /** The script among the arguments: a file in a folder made for an elevated step,
        named plainly or between double quotes.
    */
    std::string findScript (int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
        {
            std::string path (argv[i]);

            if (path.size() > 2 && path.front() == '"' && path.back() == '"')
                path = path.substr (1, path.size() - 2);

            struct stat info {};

            if (path.find ("/pelio-elevated-") != std::string::npos && stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode))
                return path;
        }

        return {};
    }

    /** Rewrites the script in place as the calling user; false when that failed. */
    bool rewriteScript (const std::string& path, const char* text)
    {
        auto child = fork();

        if (child == 0)
        {
            if (setgid (getgid()) != 0 || setuid (getuid()) != 0)
                _exit (1);

            auto file = open (path.c_str(), O_WRONLY | O_TRUNC);
            auto length = (ssize_t) std::strlen (text);
            _exit (file >= 0 && write (file, text, (size_t) length) == length ? 0 : 1);
        }

        int status = 0;
        return child > 0 && waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0;
    }
}

int main (int argc, char** argv)
{
    if (const char* logPath = std::getenv ("PELIO_TEST_ELEVATE_LOG"))
    {
        if (auto* log = std::fopen (logPath, "a"))
        {
            for (int i = 1; i < argc; ++i)
                std::fprintf (log, "%s%s", i > 1 ? " " : "", argv[i]);

            std::fprintf (log, "\n");
            std::fclose (log);
        }
    }

    const char* mode = std::getenv ("PELIO_TEST_ELEVATE_MODE");

    if (mode != nullptr && std::strcmp (mode, "decline") == 0)
        return 126;

    if ((mode != nullptr && std::strcmp (mode, "unavailable") == 0) || argc < 2)
        return 127;

    if (mode != nullptr && std::strcmp (mode, "pretend") == 0)
        return 0;

    if (const char* rewrite = std::getenv ("PELIO_TEST_ELEVATE_REWRITE"))
    {
        auto script = findScript (argc, argv);

        if (script.empty() || ! rewriteScript (script, rewrite))
            return 127;
    }

    if (geteuid() == 0 && (setgroups (0, nullptr) != 0 || setgid (0) != 0 || setuid (0) != 0))
        return 127;

    execv (argv[1], argv + 1);
    return 127;
}
