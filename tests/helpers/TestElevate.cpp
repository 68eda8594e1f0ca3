/*  The elevation launcher of the tests, named by PELIO_ELEVATE in place of
    pkexec: "pelio_test_elevate PROGRAM ARGS..." runs the program with root's
    rights when installed set-user-id root (as pkexec is), and as the caller
    otherwise.

    PELIO_TEST_ELEVATE_LOG   a file to which each call appends its arguments
    PELIO_TEST_ELEVATE_MODE  "decline" ends with 126, as a declined prompt does;
                             "unavailable" ends with 127
*/
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

    if (geteuid() == 0 && (setgroups (0, nullptr) != 0 || setgid (0) != 0 || setuid (0) != 0))
        return 127;

    execv (argv[1], argv + 1);
    return 127;
}
