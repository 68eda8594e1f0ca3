/*
 * Registers a gtest global environment whose SetUp interns the window-manager atoms once, before
 * any test runs.
 */
#include "tests/gui/XServerAtoms.h"

#include <gtest/gtest.h>

namespace
{
struct WindowManagerAtoms : public ::testing::Environment
{
    void SetUp() override { test::internWindowManagerAtoms(); }
};

// gtest owns the environment and calls its SetUp before the first test.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new WindowManagerAtoms());
} // namespace
