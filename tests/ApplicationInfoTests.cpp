#include "services/ApplicationInfo.h"

#include <gtest/gtest.h>

/*  The application's version and platform name are said in one place, and the
    README's client recipe names the client that the demo builds.
*/

namespace
{
juce::File sourceFolder()
{
    return juce::File (PELIO_SOURCE_DIR);
}

/** The files of the application's own folders whose code (comments left out) holds the text. */
juce::StringArray filesSaying (const juce::String& text)
{
    juce::StringArray found;

    for (auto* folder : { "app", "cli", "gui", "net", "platform", "products", "services", "toolkit" })
    {
        for (auto& file : sourceFolder().getChildFile (folder).findChildFiles (juce::File::findFiles, true, "*.cpp;*.h"))
        {
            juce::StringArray lines;
            lines.addLines (file.loadFileAsString());

            for (auto& line : lines)
            {
                auto code = line.upToFirstOccurrenceOf ("//", false, false).trim();

                if (code.startsWith ("/*") || code.startsWith ("*"))
                    continue;

                if (code.contains (text))
                {
                    found.add (file.getRelativePathFrom (sourceFolder()));
                    break;
                }
            }
        }
    }

    return found;
}
} // namespace

TEST (ApplicationInfo, TheVersionAndThePlatformNameAreSaidOnce)
{
    EXPECT_STREQ (Orvo::ApplicationInfo::version, "3.0.19");
    EXPECT_STREQ (Orvo::ApplicationInfo::platformName, "windows");
    EXPECT_EQ (Orvo::ApplicationInfo::getTransferUserAgent(), "pelio/3.0.19");

    // The version comes from the project (CMakeLists.txt); the platform name from ApplicationInfo.
    EXPECT_EQ (filesSaying ("3.0.19").joinIntoString (", "), "");
    EXPECT_EQ (filesSaying ("\"windows\"").joinIntoString (", "), "services/ApplicationInfo.h");
    EXPECT_EQ (filesSaying ("/windows/").joinIntoString (", "), "");
}

TEST (ApplicationInfo, TheReadmesClientRecipeUsesTheClientThatTheDemoBuilds)
{
    auto demo = sourceFolder().getChildFile ("scripts/demo").loadFileAsString();
    auto readme = sourceFolder().getChildFile ("README.md").loadFileAsString();

    auto build = demo.fromFirstOccurrenceOf ("\nbuild=", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    ASSERT_TRUE (build.isNotEmpty());
    EXPECT_TRUE (demo.contains ("cli=\"$PWD/$build/pelio-cli\""));

    auto recipe = readme.fromFirstOccurrenceOf ("## pelio-cli", false, false).upToFirstOccurrenceOf ("\n## ", false, false);
    EXPECT_TRUE (recipe.contains ("\ncli=" + build + "/pelio-cli")) << recipe;
    EXPECT_TRUE (recipe.contains ("$cli library Tarsel")) << "the sandbox gets a library folder: " << recipe;
    EXPECT_FALSE (recipe.contains ("build/plain/pelio-cli")) << recipe;
}
