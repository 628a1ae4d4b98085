// The few test helpers that assert as they go (gtest); the rest are in
// harness.h, which the bench links without gtest.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

// The contents of the one file the folder should hold ("" and a failure otherwise).
inline std::string textOfOnlyFile(const std::string &dir)
{
    std::vector<std::string> files = filesIn(dir);
    EXPECT_EQ(files.size(), 1u) << dir;
    return files.empty() ? "" : readFile(dir + "/" + files[0]);
}
