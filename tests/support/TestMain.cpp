/*
 * Runs the tests, unless the arguments make this process a file holder instead.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  if (quorvel::test::RunHolderIfAsked(argc, argv, exitCode)) return exitCode;
  quorvel::test::DropPermissionOverride();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
