#pragma once

#include "products/ContentPath.h"

/**
    Names from the server resolved against the folders of the placeholder
    tokens: the one check that the product manager and every job put such a
    name through before they touch what it names. ContentPath decides by the
    name (strictly inside its token's folder), OwnFiles by where the file
    really leads (never onto one of the application's own files).

    Any thread may call it; callers pass a copy of the placeholder map, so a
    long walk over a file list resolves against one set of folders.
*/
class ServerPath
{
public:
    /** The file a name from the server stands for, or an empty File with the reason
        logged under the purpose ("File check", "Rename list").
    */
    static juce::File resolve (const juce::String& name, const ContentPath::FolderMap& folders, const juce::String& purpose);

    /** The folder of the token a name begins with: the root that the name's file lies
        strictly inside, and below which nothing is reached through a link. An empty
        File when the name has no known token or its folder is no absolute path.
    */
    static juce::File getRoot (const juce::String& name, const ContentPath::FolderMap& folders);

private:
    ServerPath() = delete;
};
