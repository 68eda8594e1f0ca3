#pragma once

#include "products/Instance.h"

#include "services/Json.h"

namespace product
{

/** A file that the catalogue asks to be fetched without asking the user. */
struct AutoDownload
{
    juce::String name;   // target path, may begin with a placeholder token
    juce::String url;
};

//==============================================================================
/**
    Turns the "/products/owned/" document into families and product records.

    The document is checked whole before anything is handed on: a document
    that is not JSON, lacks a required member or holds a member of the wrong
    type is refused as a whole, and the target hears nothing of it. So a
    catalogue is never half-applied. Optional members that are null count as
    missing.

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
        family and product, extras holds the lists, and true is returned. On
        failure nothing was handed on and error says why.
    */
    static bool read (const std::string& document, Target& target, Extras& extras, juce::String& error);

    /** Builds a record from one product object. Returns false with a reason when
        a required member is missing or a member has the wrong type.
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
