// Tests of the converter that run once at each kernel level this build and
// this processor have, the level forced for the test's duration:
//
//   class Frame : public kwz_test::AtEachLevel {};
//   KWZ_AT_EACH_LEVEL(Frame);
//   TEST_P(Frame, ...) { ... }
#ifndef KWZ_TEST_LEVELS_H
#define KWZ_TEST_LEVELS_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "kwz/convert.h"

namespace kwz_test {

inline std::vector<kwz::SimdLevel> simd_levels() {
  std::vector<kwz::SimdLevel> levels;
  for (kwz::SimdLevel level : {kwz::SIMD_PLAIN, kwz::SIMD_SSE2, kwz::SIMD_AVX2, kwz::SIMD_NEON}) {
    if (kwz::simd_level_supported(level)) levels.push_back(level);
  }
  return levels;
}

class AtEachLevel : public ::testing::TestWithParam<kwz::SimdLevel> {
 protected:
  void SetUp() override { ASSERT_TRUE(kwz::force_simd_level(GetParam())); }
  void TearDown() override { kwz::force_simd_level(kwz::best_simd_level()); }
};

struct LevelName {
  std::string operator()(const ::testing::TestParamInfo<kwz::SimdLevel>& info) const {
    return kwz::simd_level_name(info.param);
  }
};

}  // namespace kwz_test

namespace kwz {
// Test names and failures show the level by its name.
inline void PrintTo(SimdLevel level, std::ostream* os) { *os << simd_level_name(level); }
}  // namespace kwz

#define KWZ_AT_EACH_LEVEL(suite)                                                        \
  INSTANTIATE_TEST_SUITE_P(Levels, suite, ::testing::ValuesIn(kwz_test::simd_levels()), \
                           kwz_test::LevelName())

#endif
