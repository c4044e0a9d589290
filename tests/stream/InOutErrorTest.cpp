/*
 * Checks that an EInOutError built from a bare code reports that code and a fixed message, and
 * that a code with no text of its own, such as 32 or 0, gives "I/O error" and the number.
 */
#include <gtest/gtest.h>

#include "stream/InOutError.h"

namespace quorvel {
namespace {

TEST(InOutError, message_comes_from_the_table_and_holds_nothing_else) {
  const struct {
    int code;
    const char* message;
  } cases[] = {
      {2, "File not found"},        {3, "Invalid filename"},     {4, "Too many open files"},
      {5, "File access denied"},    {100, "Read beyond end of file"}, {101, "Disk full"},
      {106, "Invalid numeric input"}, {32, "I/O error 32"},      {112, "I/O error 112"},
      {123, "I/O error 123"},       {0, "I/O error 0"},          {1, "I/O error 1"},
  };
  for (const auto& c : cases) {
    const EInOutError error(c.code);
    EXPECT_EQ(error.Code(), c.code);
    EXPECT_STREQ(error.what(), c.message);
  }
}

}  // namespace
}  // namespace quorvel
