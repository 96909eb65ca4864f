#include <gtest/gtest.h>

#include "kwz_test.h"

using namespace kwz_test;

TEST(Cli, CopiesAsciiWithDosLineEnds) {
  const Result r = run_kwz({}, "ab\ncd\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ab\r\ncd\r\n");
}
