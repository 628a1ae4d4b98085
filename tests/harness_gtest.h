// The few test helpers that assert as they go (gtest); the rest are in
// harness.h, which the bench links without gtest.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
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
// After a power cut: every record sent (as sendOneASecond sends them) more
// than `lost_at_most` seconds before the `cut` is in `log`, and some were
// due. Prints how many are there.
inline void expectOnTheDiskAfterTheCut(const char *what, const std::string &log, const std::vector<double> &sent_at,
                                       double cut, double lost_at_most)
{
    int kept = 0, due = 0;
    for (size_t k = 0; k < sent_at.size(); k++) {
        bool there = log.find(cpsRecord((int)k).substr(0, 8)) != std::string::npos;
        kept += there;
        if (sent_at[k] < cut - lost_at_most) {
            due++;
            EXPECT_TRUE(there) << "record " << k << ", sent " << cut - sent_at[k] << " s before the cut";
        }
    }
    EXPECT_GT(due, 0);
    printf("power cut %s: %d of %zu records on the disk, %d due\n", what, kept, sent_at.size(), due);
}
