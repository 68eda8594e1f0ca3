/*
 * Turns failures into sentences for the terminal. describeRequestFailure lowercases the error text
 * and tests keyword groups in a fixed order (certificate, name resolution, connection, timeout),
 * then the HTTP status, then the raw text. describePermissionError cuts away the prefix and the
 * folder in front of the message.
 */
#include "cli/PlainErrors.h"

juce::String PlainErrors::describeRequestFailure (const Orvo::DownloadManager::DownloadResult& result,
                                                  const juce::String& serverUrl)
{
    auto detail = result.error.trim();
    auto lower = detail.toLowerCase();
    auto where = "the server at " + serverUrl;

    // Tested first, so a certificate error whose text also says "connect" still gets this
    // sentence.
    if (lower.contains ("certificate") || lower.contains ("ssl peer") || lower.contains ("issuer"))
        return "The connection to " + where + " was refused because its certificate could not be verified"
                                              " ("
               + detail + "). If this is a test server, name its certificate authority in PELIO_CA_BUNDLE.";

    if (lower.contains ("resolve"))
        return "The server " + serverUrl + " could not be found (" + detail + ").";

    if (lower.contains ("connect") || lower.contains ("refused"))
        return "Could not connect to " + where + " (" + detail + ").";

    if (lower.contains ("timed out") || lower.contains ("timeout"))
        return where.substring (0, 1).toUpperCase() + where.substring (1) + " did not answer in time.";

    // Zero means no HTTP answer arrived; 404, for example, gives "…refused the request (HTTP
    // status 404).".
    if (result.httpCode != 0 && result.httpCode != 200)
        return where.substring (0, 1).toUpperCase() + where.substring (1) + " refused the request (HTTP status "
               + juce::String (result.httpCode) + ").";

    if (detail.isNotEmpty())
        return "The request to " + where + " failed: " + detail + ".";

    return "The request to " + where + " failed.";
}

juce::String PlainErrors::describePermissionError (const juce::String& actionMessage,
                                                   const juce::StringArray& libraryFolders)
{
    auto rest = actionMessage.fromFirstOccurrenceOf ("permission_error:", false, false);
    auto message = rest.fromFirstOccurrenceOf (":", false, false);

    // A folder may itself hold a colon: for "permission_error:C:\Lib:No access", splitting at the
    // first colon leaves "\Lib:No access", while matching the folder "C:\Lib" leaves "No access".
    for (auto& folder : libraryFolders)
        if (folder.isNotEmpty() && rest.startsWith (folder + ":"))
            message = rest.substring (folder.length() + 1);

    // Asterisks are dropped and line breaks become spaces, so the message fits on one line.
    return message.removeCharacters ("*").replace ("\n\n", " ").replace ("\n", " ").trim();
}
