/*
 * Checks that the display descriptions match the desktop's displays one for one, and where they
 * land in the log header.
 */
#include "services/Logging.h"
#include "services/LoggingDisplays.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <regex>

TEST (LoggingDisplays, TheHeaderDescribesEveryDisplay)
{
    auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    ASSERT_FALSE (displays.isEmpty()) << "these tests run under a display server (Xvfb)";

    auto lines = Orvo::describeDisplays();
    ASSERT_EQ (lines.size(), displays.size());

    // Each line needs a positive width, height and scale percentage, because the pattern rejects
    // zero and leading zeros.
    for (auto& line : lines)
        EXPECT_TRUE (std::regex_match (line.toStdString(), std::regex (R"(Display:   [1-9]\d* x [1-9]\d* @ [1-9]\d*%)"))) << line;

    Orvo::addDisplaysToLogHeader();
    auto header = Orvo::Logging::getInstance()->getHeader();
    EXPECT_TRUE (header.contains ("\r\n" + lines[0] + "\r\n"));
    EXPECT_LT (header.indexOf ("Memory:"), header.indexOf ("Display:"));
}
