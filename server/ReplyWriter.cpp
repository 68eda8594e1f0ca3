/*
 * Turns a Reply into a cpp-httplib response, first letting an optional FaultRule rewrite its
 * status, body, Set-Cookie headers and delivery. The Reply factories build the answer in memory.
 * ReplyWriter::write applies the rule in a fixed order and copies status and headers. It then
 * either sets the whole body at once or hands a shared Body to a content provider. Body serves
 * bytes piece by piece as httplib asks: from memory or a file, with trailing blanks, one flipped
 * byte, throttling or a byte limit. A process-wide flag set by abortAll stops every provider at
 * its next piece.
 */
#include "server/ReplyWriter.h"

#include <httplib.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

namespace server
{

// Builds a JSON reply and marks it isJson, which write later needs before it applies the
// file-entry and invalid-JSON faults.
Reply Reply::json (const nlohmann::ordered_json& document, int status)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "application/json";
    // Compact output with no indent; invalid UTF-8 in strings is replaced rather than thrown, so
    // building a reply never fails on bad text.
    reply.body = document.dump (-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    reply.isJson = true;
    return reply;
}

// Keeps the default text/plain content type and isJson false, so JSON-only faults leave such a
// reply alone.
Reply Reply::text (int status, const std::string& text)
{
    Reply reply;
    reply.status = status;
    reply.body = text;
    return reply;
}

// Goes through json, so errors carry the JSON content type and the given status.
Reply Reply::error (int status, const std::string& message)
{
    return json ({ { "status", "error" }, { "message", message } }, status);
}

//==============================================================================
namespace
{
    // Shared by every Body in the process and only ever set to true here, so once set, every body
    // still being sent ends at its next piece.
    std::atomic<bool> aborting { false };

    /** The body of a reply as it is sent: from memory or from a file, with the rule's changes. */
    struct Body
    {
        std::string memory;
        juce::File file;
        std::ifstream stream;
        juce::int64 size = 0;
        juce::int64 blanksFrom = -1; // from here on the body is blanks, made as they are sent
        // Absolute body offset of the one byte to invert; -1 leaves all bytes alone.
        juce::int64 corruptAt = -1;
        // Byte count after which sending stops early; -1 sends the whole size.
        juce::int64 closeAfter = -1;
        // Throttle rate; 0 sends as fast as httplib takes pieces.
        juce::int64 bytesPerSecond = 0;

        // Fills target with count bytes starting at offset and returns false only when a file read
        // comes up short. A range reaching into the blanks is split: for blanksFrom 100, offset 90
        // and count 20, ten stored bytes are read into the front and ten spaces are written behind
        // them.
        bool read (juce::int64 offset, char* target, size_t count)
        {
            if (blanksFrom >= 0 && offset + (juce::int64) count > blanksFrom)
            {
                // Zero when the whole range lies in the blanks, so nothing is read from memory or
                // the file.
                auto stored = (size_t) juce::jmax<juce::int64> (0, blanksFrom - offset);
                std::memset (target + stored, ' ', count - stored);

                if (stored > 0 && ! read (offset, target, stored))
                    return false;

                return true;
            }

            // A default File means the body lives in memory.
            if (file == juce::File())
            {
                std::memcpy (target, memory.data() + offset, count);
            }
            else
            {
                // The stream is opened lazily on the first piece and kept open for later pieces of
                // the same body.
                if (! stream.is_open())
                    stream.open (file.getFullPathName().toStdString(), std::ios::binary);

                stream.seekg (offset);
                stream.read (target, (std::streamsize) count);

                // A short read, for example when the file shrank after its size was taken, ends
                // the answer.
                if (stream.gcount() != (std::streamsize) count)
                    return false;
            }

            // The flip applies only to stored bytes, because the blanks branch returns before this
            // check, so a corruptAt inside the blanks has no effect.
            if (corruptAt >= offset && corruptAt < offset + (juce::int64) count)
                target[corruptAt - offset] = (char) ~target[corruptAt - offset];

            return true;
        }

        /** Sends the next piece; false ends the answer early (the connection is then closed). */
        bool sendFrom (juce::int64 offset, httplib::DataSink& sink)
        {
            // With closeAfter 500 and size 1000, sending stops at byte 500 even though 1000 were
            // announced.
            auto limit = closeAfter >= 0 ? std::min (closeAfter, size) : size;

            if (offset >= limit || aborting)
                return false;

            // Pieces are at most 64 KiB.
            auto count = (size_t) std::min<juce::int64> (64 * 1024, limit - offset);

            // At 20000 bytes a second a piece is 2000 bytes and waits 100 ms. At 5 bytes a second
            // the division gives 0, so the piece becomes 1 byte and waits 200 ms.
            if (bytesPerSecond > 0)
            {
                // About ten pieces a second, each sent after the time it takes at the rate.
                count = (size_t) std::max<juce::int64> (1, std::min<juce::int64> ((juce::int64) count, bytesPerSecond / 10));
                std::this_thread::sleep_for (std::chrono::microseconds ((juce::int64) count * 1000000 / bytesPerSecond));
            }

            std::vector<char> piece (count);
            return read (offset, piece.data(), count) && sink.write (piece.data(), count);
        }
    };

    // Replaces each Set-Cookie header in place with three malformed ones and keeps every other
    // header in its original order. For "sid=abc; Path=/" it writes "sidabc; expires=…; path",
    // then "=abc;;;,", then the bare attribute string.
    void garble (std::vector<std::pair<std::string, std::string>>& headers)
    {
        std::vector<std::pair<std::string, std::string>> result;

        for (auto& [name, value] : headers)
        {
            if (juce::String (name).equalsIgnoreCase ("Set-Cookie"))
            {
                // A cookie without "=", one without a name, and attributes without a cookie.
                auto cookie = value.substr (0, value.find (';'));
                auto equals = cookie.find ('=');
                auto cookieName = cookie.substr (0, equals);
                auto cookieValue = equals == std::string::npos ? std::string() : cookie.substr (equals + 1);

                // The name and value are run together without "=", and the expires date cannot be
                // parsed as a date.
                result.emplace_back (name, cookieName + cookieValue + "; expires=Thu, 99 Foo 20xx 99:99:99 GMT; path");
                result.emplace_back (name, "=" + cookieValue + ";;;,");
                result.emplace_back (name, "; expires=, ; =");
            }
            else
            {
                result.emplace_back (name, value);
            }
        }

        headers = std::move (result);
    }

    /** A file list with one more entry: a copy of its first one under another name. */
    void addFileEntry (Reply& reply, const std::string& name)
    {
        // Parses without exceptions; a body that is not JSON yields a discarded value, which fails
        // is_object below, so the reply is left unchanged.
        auto document = nlohmann::ordered_json::parse (reply.body, nullptr, false);

        if (! document.is_object() || ! document.contains ("files") || ! document["files"].is_array() || document["files"].empty())
            return;

        auto entry = document["files"].front();
        entry["NAME"] = name;
        document["files"].push_back (entry);
        // The body is rewritten with default dump settings, with the copied entry last.
        reply.body = document.dump();
    }
}

// Only sets the flag; bodies stop when httplib next asks them for data, not at once.
void ReplyWriter::abortAll()
{
    aborting = true;
}

// Takes the Reply by value so the rule can rewrite it freely. The order of steps matters: an
// injected status replaces the reply before the no-content or empty-OK override clears its body,
// and a rule body is set before invalidJson cuts it in half.
void ReplyWriter::write (Reply reply, const FaultRule* rule, httplib::Response& response)
{
    // Shared because the content-provider lambdas capture it and httplib calls them after write
    // has returned.
    auto body = std::make_shared<Body>();

    if (rule != nullptr)
    {
        // The text reply is not JSON, so extraFileName and invalidJson have no effect once a
        // status is injected.
        if (rule->status != 0)
        {
            auto status = rule->status;
            reply = Reply::text (status, "Injected fault: HTTP " + std::to_string (status) + "\n");
        }

        // noContent wins over emptyOk; the 204 is returned below, after the headers are copied and
        // before any body is set.
        if (rule->noContent)
        {
            reply.status = 204;
            reply.body.clear();
            reply.file = juce::File();
            reply.chunked = false;
        }
        else if (rule->emptyOk)
        {
            reply.status = 200;
            reply.body.clear();
            reply.file = juce::File();
            reply.chunked = false;
        }

        // Only a JSON reply whose body is an object with a non-empty "files" array gets the extra
        // entry.
        if (! rule->extraFileName.empty() && reply.isJson)
            addFileEntry (reply, rule->extraFileName);

        // A rule body replaces both a memory body and a file body, but keeps the reply's content
        // type and isJson.
        if (rule->body.has_value())
        {
            reply.body = *rule->body;
            reply.file = juce::File();
        }

        if (rule->unannounced)
            reply.chunked = true;

        // For a 7-character body the first 3 characters remain. Only if that half still parses is
        // "}{" appended so that it no longer does.
        if (rule->invalidJson && reply.isJson)
        {
            // The first half of a JSON object never closes it.
            reply.body = reply.body.substr (0, reply.body.size() / 2);

            // nlohmann::json::accept checks the text without throwing.
            if (nlohmann::json::accept (reply.body))
                reply.body += "}{";
        }

        // Dropping and garbling are exclusive; when both are set, only the drop happens.
        if (rule->dropSetCookie)
            reply.headers.erase (std::remove_if (reply.headers.begin(), reply.headers.end(),
                                                 [] (auto& header) { return juce::String (header.first).equalsIgnoreCase ("Set-Cookie"); }),
                                 reply.headers.end());
        else if (rule->garbleSetCookie)
            garble (reply.headers);

        // These copies default to -1, -1 and 0 when there is no rule, which leaves the body
        // untouched.
        body->corruptAt = rule->corruptByteAt;
        body->closeAfter = rule->closeAfterBytes;
        body->bytesPerSecond = rule->bytesPerSecond;
    }

    response.status = reply.status;

    for (auto& [name, value] : reply.headers)
        response.headers.emplace (name, value);

    // Neither status may carry a body, so no content is set at all.
    if (reply.status == 204 || reply.status == 304)
        return;

    if (reply.file != juce::File())
    {
        body->file = reply.file;
        body->size = reply.file.getSize();
    }
    else
    {
        body->memory = std::move (reply.body);
        body->size = (juce::int64) body->memory.size();
    }

    // Blanks are counted into size, so a Content-Length announces them and they are produced as
    // they are sent.
    if (rule != nullptr && rule->appendBlanks > 0)
    {
        body->blanksFrom = body->size;
        body->size += rule->appendBlanks;
    }

    // Only an in-memory body with no byte-level fault can be handed over whole.
    auto plain = body->corruptAt < 0 && body->closeAfter < 0 && body->bytesPerSecond == 0 && body->file == juce::File()
                 && body->blanksFrom < 0;

    // set_content copies the string and sends it with a Content-Length in one go.
    if (plain && ! reply.chunked)
    {
        response.set_content (body->memory, reply.contentType.c_str());
        return;
    }

    if (reply.chunked)
    {
        // A chunked body announces no length; the provider is called with growing offsets until it
        // calls done or returns false.
        response.set_chunked_content_provider (reply.contentType, [body] (size_t offset, httplib::DataSink& sink)
        {
            // The terminating chunk is sent only when the whole body went out. With closeAfter
            // below size, sendFrom returns false at the limit, so the connection closes without
            // that chunk.
            if ((juce::int64) offset >= body->size && (body->closeAfter < 0 || body->closeAfter >= body->size))
            {
                sink.done();
                return true;
            }

            return body->sendFrom ((juce::int64) offset, sink);
        });
        return;
    }

    // The announced length is the full size even when closeAfter is smaller, so such an answer
    // ends with fewer bytes than its Content-Length.
    response.set_content_provider ((size_t) body->size, reply.contentType, [body] (size_t offset, size_t, httplib::DataSink& sink)
    {
        return body->sendFrom ((juce::int64) offset, sink);
    });
}

} // namespace server
