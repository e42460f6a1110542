// Compares a check's outcome, texts and level in one call.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/diag/valueClasses.h"

namespace zyn::diag::test {

inline void ExpectCheck(const DiagCheck& c, bool result, const std::string& description, const std::string& solution,
                        int level) {
  EXPECT_EQ(c.result(), result) << description;
  EXPECT_EQ(c.description(), description);
  EXPECT_EQ(c.solution(), solution);
  EXPECT_EQ(c.level(), level) << description;
}

// For the checks that may give none: a missing one fails.
inline void ExpectCheck(const std::optional<DiagCheck>& c, bool result, const std::string& description,
                        const std::string& solution, int level) {
  ASSERT_TRUE(c) << description;
  ExpectCheck(*c, result, description, solution, level);
}

}  // namespace zyn::diag::test
