#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/**
    Where a family's library folder may be: the rules of the settings pages, for
    a folder the user picks and for one read from a family's settings file alike
    (that file is shared with other programs, so what it names is checked the
    same way before anything uses it).

    A library folder is written into, cleaned up and moved as a whole, so it must
    be a place of the user's own: not the home folder itself, not one of the
    user's standard folders (desktop, documents, music, ...), not the top of the
    file system or a system folder (/usr, /etc, /tmp, ...), and neither inside
    nor around one of the application's own folders (settings, caches, the
    shared documents, plug-in folders). Folders are compared by their real paths,
    so a link does not lead around a rule. With a sandbox root (PELIO_ROOT) its
    own folders count, and its temporary folder stands for the machine's, where
    sandboxes are made.

    Threads: any; nothing is kept between calls.
*/
class LibraryFolderRules
{
public:
    /** Why the folder can not be a library folder, in plain words; empty when it can.

        A folder that exists must be a folder that passes the content-folder write
        test; the reason then begins "Unable to write to folder.". A folder that does
        not exist yet is judged by where it would be, so that a library on a drive
        that is not attached keeps its place; create it and ask again before writing
        into it. Every other reason begins "Not a suitable location for content".

        Without mustBeWritable only the place is judged: a folder the user chose
        earlier that cannot be written just now (a read-only mount, changed rights)
        keeps its place, and the write that fails says so.
    */
    static juce::String whyRefused (const juce::String& folder, bool mustBeWritable = true);

private:
    LibraryFolderRules() = delete;
};
