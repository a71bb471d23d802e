/*
 * Checks that Error::Wrap builds the "prefix: cause" text, appends a suffix after it, and keeps
 * each wrapped error reachable through cause().
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace orvex::base {
namespace {

TEST(ErrorTest, WrapKeepsTheCauseAndItsText) {
  Error cause("connection refused");
  Error wrapped = Error::Wrap("list request failed", cause);
  EXPECT_EQ(wrapped.message(), "list request failed: connection refused");
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), "connection refused");

  // Wrapping twice nests the causes, so the innermost is two cause() steps away.
  Error twice = Error::Wrap("failed to parse eszip", wrapped, "\nStderr: boom");
  EXPECT_EQ(twice.message(),
            "failed to parse eszip: list request failed: connection refused\nStderr: boom");
  EXPECT_EQ(twice.cause()->cause()->message(), "connection refused");
}

}  // namespace
}  // namespace orvex::base
