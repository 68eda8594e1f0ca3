/*
 * Turns the program's argument list into a CommandLine value. Flags are picked out wherever they
 * appear, the remaining operands name the command and its arguments, and each command's operands
 * are then checked and stored. Every problem is reported through the error field rather than by
 * throwing, and parsing returns at the first stage that sets it. getHelpText returns the fixed
 * usage text printed for --help.
 */
#include "cli/CommandLine.h"

namespace
{
// Pairs a command word with its enum value; the table below is searched by exact, case-sensitive
// comparison.
struct CommandName
{
    const char* name;
    CommandLine::Command command;
};

// The words a user may type as the first operand. Command::none and Command::help have no entry,
// so neither can be chosen by name.
const CommandName commandNames[] = {
    { "login", CommandLine::Command::login },
    { "logout", CommandLine::Command::logout },
    { "list", CommandLine::Command::list },
    { "download", CommandLine::Command::download },
    { "verify", CommandLine::Command::verify },
    { "uninstall", CommandLine::Command::uninstall },
    { "update", CommandLine::Command::update },
    { "status", CommandLine::Command::status },
    { "library", CommandLine::Command::library },
};

// Accepts an optional leading minus and one to ten decimal digits, then rejects values outside the
// int32 range; id is written only on success. For example "4294967296" passes the digit check but
// exceeds the maximum and returns false, while "-2147483648" is accepted.
bool parseProductId (const juce::String& text, juce::int32& id)
{
    auto digits = text.startsWithChar ('-') ? text.substring (1) : text;

    // The ten-digit cap keeps the number well inside int64, so the conversion below cannot
    // overflow before the range check.
    if (digits.isEmpty() || digits.length() > 10 || ! digits.containsOnly ("0123456789"))
        return false;

    // Converts the original text, sign included, so a leading minus yields a negative value.
    auto value = text.getLargeIntValue();

    if (value < std::numeric_limits<juce::int32>::min() || value > std::numeric_limits<juce::int32>::max())
        return false;

    id = (juce::int32) value;
    return true;
}
} // namespace

//==============================================================================
CommandLine CommandLine::parse (const juce::StringArray& arguments)
{
    // Starts with Command::none and an empty error; the checks further down rely on these
    // defaults.
    CommandLine result;
    juce::StringArray operands;

    // Flags may come before or after the command word. When several arguments produce errors, the
    // message of the last one is kept.
    for (auto& argument : arguments)
    {
        if (argument == "--help" || argument == "-h")
            result.command = Command::help;
        else if (argument == "--json")
            result.json = true;
        else if (argument == "--with-expansions")
            result.withExpansions = true;
        else if (argument == "--full")
            result.fullCheck = true;
        else if (argument == "--verbose" || argument == "-v")
            result.verbose = true;
        else if (argument.startsWith ("--password") || argument == "-p")
            result.error = "The password is never taken from the command line: pelio-cli login asks for it.";
        else if (argument.startsWith ("-") && ! argument.substring (1).containsOnly ("0123456789"))
            result.error = "Unknown option: " + argument;
        else
            operands.add (argument);
    }

    // Help wins over everything else: with --help the operands are never examined, even if an
    // unknown option also set an error.
    if (result.command == Command::help || result.error.isNotEmpty())
        return result;

    if (operands.isEmpty())
    {
        result.error = "No command given.";
        return result;
    }

    // The first operand is the command word; the rest are its arguments.
    auto name = operands[0];
    operands.remove (0);

    for (auto& entry : commandNames)
        if (name == entry.name)
            result.command = entry.command;

    if (result.command == Command::none)
    {
        result.error = "Unknown command: " + name;
        return result;
    }

    // Records an error when a command-specific flag comes with another command, e.g. "verify 3
    // --json" gives "--json does not go with verify."; a later call overwrites an earlier message.
    auto optionBelongs = [&] (bool isSet, Command owner, const char* option)
    {
        if (isSet && result.command != owner)
            result.error = juce::String (option) + " does not go with " + name + ".";
    };

    optionBelongs (result.json, Command::list, "--json");
    optionBelongs (result.withExpansions, Command::download, "--with-expansions");
    optionBelongs (result.fullCheck, Command::verify, "--full");

    if (result.error.isNotEmpty())
        return result;

    // Checks the count and form of the operands per command; command stays set even when an error
    // is recorded.
    switch (result.command)
    {
        case Command::login:
            if (operands.size() == 1)
                result.email = operands[0];
            else if (operands.isEmpty())
                result.error = "login needs the e-mail address of the account.";
            else
                result.error = "login takes only the e-mail address: the password is never taken from the command line, pelio-cli asks for it.";
            break;

        case Command::download:
        case Command::verify:
        case Command::uninstall:
            // With no operands the loop below does not run, so this message stands.
            if (operands.isEmpty())
                result.error = name + " needs at least one product id (see: pelio-cli list).";

            for (auto& operand : operands)
            {
                juce::int32 id = 0;

                // Stops at the first operand that is not an id; ids already added remain in
                // productIds.
                if (! parseProductId (operand, id))
                {
                    result.error = "Not a product id: " + operand;
                    break;
                }

                // Repeated ids are stored once, so "download 5 5" asks for product 5 a single
                // time.
                result.productIds.addIfNotAlreadyThere (id);
            }
            break;

        case Command::library:
            // Exactly two operands set a folder; none means list the folders, leaving family and
            // folder empty; any other count is an error.
            if (operands.size() == 2)
            {
                result.family = operands[0];
                result.folder = operands[1];
            }
            else if (! operands.isEmpty())
            {
                result.error = "library takes a family and a folder, or nothing (see: pelio-cli --help).";
            }
            break;

        case Command::logout:
        case Command::list:
        case Command::update:
        case Command::status:
            if (! operands.isEmpty())
                result.error = name + " takes no further arguments.";
            break;

        case Command::none:
        case Command::help:
            break;
    }

    return result;
}

// One fixed string; nothing in it depends on the parsed arguments.
juce::String CommandLine::getHelpText()
{
    return "pelio-cli: Orvo Pelio without a window, for scripts and terminals.\n"
           "\n"
           "Usage: pelio-cli COMMAND [ARGUMENTS] [--verbose]\n"
           "\n"
           "Commands:\n"
           "  login EMAIL              sign in; the password is asked for on the terminal\n"
           "                           (or read as one line of standard input), never\n"
           "                           taken from the command line\n"
           "  logout                   sign out\n"
           "  status                   the account, the server, the library folders and\n"
           "                           the products' states\n"
           "  list [--json]            the account's products: id, family, name, version,\n"
           "                           state and size; --json for scripts\n"
           "  download ID... [--with-expansions]\n"
           "                           download and install products (and the products\n"
           "                           they need; with --with-expansions also every\n"
           "                           released expansion of their family)\n"
           "  verify ID... [--full]    check products on disk (--full reads every byte)\n"
           "  uninstall ID...          remove products\n"
           "  update                   download every product that has an update\n"
           "  library                  the families and their library folders\n"
           "  library FAMILY FOLDER    set the folder that the family's content goes to\n"
           "                           (created when missing); refused for folders that\n"
           "                           are not the user's to give: the home folder itself,\n"
           "                           the desktop, documents, music and the other user\n"
           "                           folders, system folders such as /, /usr, /etc and\n"
           "                           /tmp, and the application's own folders. Content\n"
           "                           already downloaded stays where it is\n"
           "\n"
           "Options:\n"
           "  --help                   this text\n"
           "  --verbose                also print the log's lines on standard error\n"
           "\n"
           "It uses the folders and settings of the application. Environment:\n"
           "  PELIO_ROOT               keep every folder inside this sandbox folder\n"
           "  PELIO_SERVER_URL         the content server (default https://content.orvo.example)\n"
           "  PELIO_AUTH_URL           the account server\n"
           "  PELIO_CA_BUNDLE          a certificate authority to trust besides the system's\n"
           "\n"
           "The exit status is 0 when everything asked for succeeded, 1 when something\n"
           "failed, 2 for unusable arguments and 130 when interrupted.\n";
}
