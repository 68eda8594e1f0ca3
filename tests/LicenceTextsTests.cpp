/*
 * Checks the two licence texts the program ships: the agreement a user accepts, and the notices
 * for its bundled components. The agreement test looks at the heading, the length, one section
 * heading and a stable hash. The notices test cuts the text into level-1 sections with getSection,
 * then checks each component's licence line and the order of the headings.
 */
#include "resources/LicenceTexts.h"

#include <gtest/gtest.h>

namespace
{
TEST (LicenceTexts, AgreementIsMarkdownUnderItsHeading)
{
    auto agreement = Orvo::getLicenceAgreement();

    EXPECT_TRUE (agreement.startsWith ("# End-User Licence Agreement\n")) << agreement.substring (0, 80);
    EXPECT_GT (agreement.length(), 2000);
    // fromLines splits the text at line breaks, so the heading only counts as a whole line of its
    // own; indexOf gives -1 when no line matches.
    EXPECT_GE (juce::StringArray::fromLines (agreement).indexOf ("## 1. The application is free software"), 0);
    EXPECT_TRUE (agreement.contains ("GNU General Public License"));

    // Its hash is the version a user accepts: the text is the same every time.
    EXPECT_EQ (agreement.hashCode(), Orvo::getLicenceAgreement().hashCode());
}

/** The text under a level-1 heading, up to the next one; empty without the heading. */
juce::String getSection (const juce::String& notices, const juce::String& heading)
{
    // Searching with a newline on both sides matches only a whole heading line, so "zlib" cannot
    // match a longer heading that starts with it. A heading on the very first line has no newline
    // before it and is never found.
    auto start = notices.indexOf ("\n# " + heading + "\n");

    if (start < 0)
        return {};

    // The 4 skips the newline, the "#", the space and the closing newline around the heading. For
    // example, "zlib" found at 100 spans "\n# zlib\n", eight characters, so the body starts at
    // 108.
    auto body = notices.substring (start + heading.length() + 4);
    // "\n# " does not match "\n## ", so level-2 headings stay inside the section. The last section
    // runs to the end of the text.
    auto end = body.indexOf ("\n# ");
    return end < 0 ? body : body.substring (0, end);
}

// Every component has its heading, in order, and a line of its own licence under it.
TEST (LicenceTexts, NoticesHoldEveryComponentWithItsLicence)
{
    auto notices = Orvo::getLicenceNotices();

    struct Component
    {
        const char* heading;
        const char* licenceLine;
    };

    const Component components[] = {
        { "nlohmann / json", "Permission is hereby granted" },
        { "libpng", "PNG Reference Library" },
        { "jpglib", "Independent JPEG Group" },
        { "zlib", "This software is provided 'as-is'" },
        { "libcurl", "Permission to use, copy, modify, and distribute" },
        { "nghttp2", "Permission is hereby granted" },
        { "JUCE", "GPL-3" },
        { "libwebp", "Redistribution and use in source and binary forms" },
        { "Inter typeface", "OFL-1.1" },
        { "FreeType", "FreeType Project" },
        { "Fontconfig", "Permission to use, copy, modify, distribute" },
        { "libnotify", "GNU Lesser General Public" },
        { "libblkid", "LGPL" },
        { "OpenSSL", "Apache License" },
    };

    EXPECT_TRUE (notices.startsWith ("# Licensing Information\n"));
    // Starting below every possible index lets the first heading sit anywhere; each later heading
    // must then lie further on than the one before.
    int lastPosition = -1;

    for (auto& component : components)
    {
        auto section = getSection (notices, component.heading);
        EXPECT_TRUE (section.contains (component.licenceLine)) << component.heading;

        // This is the same whole-line search as in getSection, so a missing heading gives -1 and
        // also fails the order check.
        auto position = notices.indexOf ("\n# " + juce::String (component.heading) + "\n");
        EXPECT_GT (position, lastPosition) << component.heading << " in its place";
        lastPosition = position;
    }
}
} // namespace
