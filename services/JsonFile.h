#pragma once

#include <juce_core/juce_core.h>
#include "services/Json.h"

namespace Orvo
{

/**
    A small persistent key-value store kept as one JSON document.

    Values are addressed by JSON Pointer key paths such as "/ui/selectedFamily";
    every token names an object member (a number never indexes an array).
    Nothing is written implicitly: callers set what they want and then call
    save(). Several JsonFile objects may be open on the same path; the last save
    wins. Comments are allowed in the file when reading.

    Nothing here throws. A JsonFile has no lock: use each object from one
    thread at a time.
*/
class JsonFile
{
public:
    //==============================================================================
    /** A store without a file and with an empty document. */
    JsonFile();

    /** Opens the store on a file and loads it. */
    explicit JsonFile (const juce::File& fileToUse);

    virtual ~JsonFile();

    //==============================================================================
    /** Changes the backing file and reloads from it. */
    virtual void setFile (const juce::File& newFile);

    /** Replaces the document with the file's contents; a missing, unreadable or
        corrupt file gives an empty object.
    */
    virtual void reload();

    /** Writes the document to the file with 4-space indentation, creating the
        file and its folders when needed. The text goes into a new file beside it,
        which is flushed to the disk and then renamed over the old one, so the file
        always holds either the old or the whole new document. Returns false, with
        the old file untouched, when there is no file, when a string holds invalid
        UTF-8, or when anything in writing fails (a full disk, for example).
    */
    virtual bool save();

    /** Sets the document to null; the next set() turns it into an object again. */
    virtual void clear();

    //==============================================================================
    juce::String get (const juce::String& keyPath, const juce::String& defaultValue) const;
    juce::String get (const juce::String& keyPath, const char* defaultValue) const;
    bool         get (const juce::String& keyPath, bool defaultValue) const;
    juce::int32  get (const juce::String& keyPath, juce::int32 defaultValue) const;
    juce::int64  get (const juce::String& keyPath, juce::int64 defaultValue) const;

    /** Assigns a value, creating missing objects on the way. Does nothing when the
        key path is not a JSON Pointer or passes through a string, number or boolean.
    */
    void set (const juce::String& keyPath, const juce::String& value);
    void set (const juce::String& keyPath, const char* value);
    void set (const juce::String& keyPath, bool value);
    void set (const juce::String& keyPath, juce::int32 value);
    void set (const juce::String& keyPath, juce::int64 value);

    //==============================================================================
    const juce::File& getFile() const noexcept        { return file; }
    const nlohmann::json& getData() const noexcept    { return data; }

private:
    const nlohmann::json* find (const juce::String& keyPath) const;
    void assign (const juce::String& keyPath, nlohmann::json value);

    juce::File file;
    nlohmann::json data = nlohmann::json::object();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonFile)
};

} // namespace Orvo
