/*
 * Builds installer shell scripts as text. makeBinary produces a small payload: a text header,
 * padding to four bytes, then a version-info block carrying the version. forProduct writes that
 * payload into a script as octal printf escapes and installs it at one path for each format, or at
 * one application path. forUpdate writes a script that only appends its arguments to a log. Names
 * placed in shell commands pass through quoted, and each script reads its exit code from the
 * environment at run time, falling back to the value given here.
 */
#include "server/InstallerScript.h"

namespace server
{

namespace
{
    // Little-endian, low 16 bits only: 0x1234 is written as 0x34 then 0x12.
    void putWord (std::string& out, juce::uint32 value)
    {
        out += (char) (value & 0xff);
        out += (char) ((value >> 8) & 0xff);
    }

    void putDword (std::string& out, juce::uint32 value)
    {
        putWord (out, value & 0xffff);
        putWord (out, value >> 16);
    }

    /** Four 16-bit parts of a dotted version, missing parts 0. */
    void versionParts (const std::string& version, juce::uint32 parts[4])
    {
        auto tokens = juce::StringArray::fromTokens (juce::String (version), ".", {});

        // "1.2.3" gives {1, 2, 3, 0}. Each part is masked to 16 bits, so 70000 becomes 4464, and a
        // non-numeric part reads as 0.
        for (int i = 0; i < 4; ++i)
            parts[i] = i < tokens.size() ? (juce::uint32) tokens[i].getIntValue() & 0xffff : 0;
    }

    /** Every byte as an octal escape, so that printf writes it unchanged. */
    std::string printfEscaped (const std::string& bytes)
    {
        std::string result;

        for (auto c : bytes)
        {
            auto byte = (unsigned char) c;
            char escape[8];
            // Every byte becomes a backslash and three octal digits, so 0 is written as \000 and
            // 255 as \377. The payload can then carry NULs, quotes and '%' inside a single-quoted
            // printf format. Eight bytes hold the four characters plus the terminator.
            std::snprintf (escape, sizeof (escape), "\\%03o", byte);
            result += escape;
        }

        return result;
    }

    /** Single-quoted for the shell. */
    std::string quoted (const std::string& text)
    {
        std::string result = "'";

        // A quote closes the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
        for (auto c : text)
            result += c == '\'' ? std::string ("'\\''") : std::string (1, c);

        return result + "'";
    }

    // A later /DIR= argument overrides an earlier one. One pair of surrounding double quotes is
    // stripped, so /DIR="a b" yields a b.
    const char* argumentParsing = R"(target=""
for argument in "$@"; do
    case "$argument" in
        /DIR=*|/dir=*|/Dir=*)
            target=${argument#*=}
            target=${target#\"}
            target=${target%\"}
            ;;
    esac
done
)";
}

std::string InstallerScript::makeBinary (const std::string& description, const std::string& version, int fileType)
{
    std::string binary = "ORVO TEST BINARY\n" + description + " " + version + "\n";

    // Padding the text header to a multiple of four makes the block start aligned.
    while (binary.size() % 4 != 0)
        binary += '\0';

    juce::uint32 parts[4];
    versionParts (version, parts);

    // VS_VERSIONINFO: length, value length, type, the key in UTF-16, padding, then the fixed file info.
    putWord (binary, 92);
    putWord (binary, 52);
    putWord (binary, 0);

    for (auto c : std::string ("VS_VERSION_INFO"))
        putWord (binary, (juce::uint32) c);

    // The first zero ends the key; the second brings the block's offset to 40, so the fixed info
    // starts on a four-byte boundary.
    putWord (binary, 0);
    putWord (binary, 0);

    putDword (binary, 0xFEEF04BD);
    putDword (binary, 0x00010000);
    putDword (binary, parts[0] << 16 | parts[1]);
    putDword (binary, parts[2] << 16 | parts[3]);
    putDword (binary, parts[0] << 16 | parts[1]);
    putDword (binary, parts[2] << 16 | parts[3]);
    putDword (binary, 0x3f);
    putDword (binary, 0);
    putDword (binary, 0x00040004);
    putDword (binary, (juce::uint32) fileType);
    putDword (binary, 0);
    putDword (binary, 0);
    putDword (binary, 0);

    binary += "\nEND\n";
    return binary;
}

std::string InstallerScript::forProduct (const Product& product)
{
    auto& installer = product.installer;
    auto title = product.displayName + " " + product.version;
    // A non-empty application path selects application mode, with the display name as description
    // and file type 1; otherwise the binary name is used with type 2.
    auto isApplication = ! installer.applicationPath.empty();
    auto binary = makeBinary (isApplication ? product.displayName : installer.binaryName, product.version, isApplication ? 1 : 2);

    std::string script = "#!/bin/sh\n"
                         "# Test installer for " + title + ", written by the Orvo Pelio reference content server.\n"
                         "# Silent use: <installer> /verysilent /sp-" + (isApplication ? "" : " /DIR=\"<VST plug-in folder>\"") + "\n"
                         "set -eu\n\n";

    script += argumentParsing;
    // ${VAR:-n} takes the environment's value only when it is set and non-empty. A non-zero code
    // exits before anything is written.
    script += "\ncode=${PELIO_TEST_INSTALLER_EXIT:-" + std::to_string (installer.exitCode) + "}\n"
              "if [ \"$code\" != 0 ]; then\n"
              "    echo " + quoted (title + ": installation failed") + " >&2\n"
              "    exit \"$code\"\n"
              "fi\n\n"
              "home=${PELIO_ROOT:-$HOME}\n"
              "[ -n \"$target\" ] || target=\"$home/.vst\"\n\n"
              "install_binary() {\n"
              "    mkdir -p \"$(dirname \"$1\")\"\n"
              "    printf '" + printfEscaped (binary) + "' > \"$1\"\n"
              "}\n\n";

    if (isApplication)
    {
        // The quoted path sits right after the double-quoted prefix, so the shell joins them into
        // one word.
        script += "install_binary \"$home/.local/lib/\"" + quoted (installer.applicationPath) + "\n";
    }
    else
    {
        auto name = installer.binaryName;

        // Only VST honours /DIR; VST3 and AAX go to fixed sandbox folders. Formats not listed here
        // produce no line.
        for (auto& format : installer.formats)
        {
            if (format == "VST")
                script += "install_binary \"$target/\"" + quoted (name + ".dll") + "\n";
            else if (format == "VST3")
                script += "install_binary \"$home/.vst3/\"" + quoted (name + ".vst3") + "\n";
            else if (format == "AAX")
                script += "install_binary \"$home/.local/lib/Avid/Audio/Plug-Ins/\"" + quoted (name + ".aaxplugin/Contents/x64/" + name + ".aaxplugin") + "\n";
        }
    }

    return script + "exit 0\n";
}

std::string InstallerScript::forUpdate (const std::string& version, int exitCode)
{
    // The log line is written even when the exit code is non-zero. "$*" joins the arguments with
    // spaces after the quoted prefix, so each run appends exactly one line.
    return "#!/bin/sh\n"
           "# Test setup of Orvo Pelio " + version + ", written by the Orvo Pelio reference content server.\n"
           "# It only records that it ran, in \"Orvo Pelio Setup.log\" beside itself.\n"
           "set -eu\n"
           "code=${PELIO_TEST_INSTALLER_EXIT:-" + std::to_string (exitCode) + "}\n"
           "printf '%s\\n' " + quoted ("Orvo Pelio " + version + " setup ran with:") + "\" $*\" >> \"$(dirname \"$0\")/Orvo Pelio Setup.log\"\n"
           "exit \"$code\"\n";
}

} // namespace server
