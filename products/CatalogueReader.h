#pragma once

#include "products/AutoDownload.h"
#include "products/Instance.h"

#include "services/Json.h"

#include <functional>

namespace product
{

//==============================================================================
/**
    Turns the "/products/owned/" document into families and product records.

    The document is read a piece at a time: each product, and each entry of the
    lists that follow the products, is taken as soon as it has been read, so that
    only the records are held beside the text. A document that is not JSON, is
    not an object, lacks "families" or "familyNames", has a member of the wrong
    kind where the whole catalogue hangs on it, or holds more than maximumProducts
    products or maximumListEntries entries in a list is refused as a whole, and the
    target hears nothing of it. A single bad record (a product with a member
    missing or of the wrong kind, a number beyond its range, a family without a
    name, a list entry of the wrong kind) is skipped and logged, and the rest is
    kept. Optional members that are null count as missing.

    Runs on whatever thread calls it; the product manager calls it on the
    message thread.
*/
class CatalogueReader
{
public:
    /** What receives the catalogue: the product manager. */
    class Target
    {
    public:
        virtual ~Target() = default;

        /** A family, before its products, in document order. */
        virtual void registerFamily (const juce::String& familyName) = 0;

        /** A product record, in document order. */
        virtual void addProduct (Instance&& record) = 0;
    };

    /** The lists that follow the products. */
    struct Extras
    {
        std::vector<AutoDownload> autoDownloads;
        juce::StringArray deleteList;
        juce::StringArray renameList;
    };

    //==============================================================================
    /** Reads a catalogue document. On success the target has received every
        family and product that could be read, extras holds the lists, and true is
        returned. On failure nothing was handed on and error says why. shouldStop,
        when given, is asked while the text is read; true ends it as a failure.
    */
    static bool read (const std::string& document, Target& target, Extras& extras, juce::String& error, const std::function<bool()>& shouldStop = {});

    /** The most products a catalogue may hold: hundreds of times what an account owns. */
    static constexpr size_t maximumProducts = 20000;

    /** The most entries of "auto-downloads", "delete-list" or "rename-list". */
    static constexpr size_t maximumListEntries = 100000;

    /** Builds a record from one product object. Returns false with a reason when
        a required member is missing, a member has the wrong type, the id is beyond
        32 bits, a requirement or parent is not a 32-bit whole number, or a number of
        the version is beyond 255.
    */
    static bool readProduct (const nlohmann::json& object, Instance& record, juce::String& error);

    /** The catalogue's product id conversion: the leading decimal digits (after
        optional blanks and sign), 0 when there are none, limited to the 32-bit range.
    */
    static juce::int32 parseProductId (const std::string& text) noexcept;

    /** "PRIMARY_COLOR": hexadecimal AARRGGBB, non-hex characters ignored; 0 gives
        the default grey, anything else is made fully opaque.
    */
    static juce::Colour parseColour (const std::string& text);

private:
    CatalogueReader() = delete;
};

} // namespace product
