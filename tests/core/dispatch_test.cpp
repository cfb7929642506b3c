// The processor dispatch: the levels built for this architecture, the cap the tests hold them to,
// and the path kernel_path hands back under it.
#include <gtest/gtest.h>

#include <string>

#include "core/dispatch.h"
#include "platform/cpu.h"
#include "seams/test_cpu.h"

namespace matte {
namespace {

// A kernel that says which level it was built for.
struct LevelOfPath {
  template <platform::VectorLevel Level>
  [[gnu::always_inline]] static void run(int* level) {
    *level = int(Level);
  }
};

// The same, built for no level beyond the baseline.
struct BaselineOnlyPath : LevelOfPath {
  static constexpr platform::VectorLevel kWidestLevel = platform::VectorLevel::kBaseline;
};

template <typename Kernel = LevelOfPath>
int level_run() {
  int level = -1;
  kernel_path<Kernel, int*>()(&level);
  return level;
}

TEST(Dispatch, TheTestsRunEveryLevelTheLibraryBuilds) {
  // MATTE_TEST_LEVELS is the list tests/CMakeLists.txt runs every test program at.
  std::string built;
  for (int level = 0; level < platform::kLevelCount; ++level)
    built += std::string(level ? "," : "") +
             std::string(platform::level_name(platform::VectorLevel(level)));
  EXPECT_EQ(built, MATTE_TEST_LEVELS);
  EXPECT_EQ(int(platform::kWidestLevel), platform::kLevelCount - 1);
}

TEST(Dispatch, LevelsAreFoundByTheirNames) {
  for (int level = 0; level < platform::kLevelCount; ++level) {
    const auto named = test_cpu::level_named(platform::level_name(platform::VectorLevel(level)));
    ASSERT_TRUE(named.has_value()) << level;
    EXPECT_EQ(int(*named), level);
  }
  EXPECT_FALSE(test_cpu::level_named("").has_value());
  EXPECT_FALSE(test_cpu::level_named("sse9").has_value());
}

TEST(Dispatch, EachCapRunsThePathOfThatLevel) {
  const std::vector<platform::VectorLevel> supported = test_cpu::supported_levels();
  ASSERT_FALSE(supported.empty());
  EXPECT_EQ(supported.front(), platform::VectorLevel::kBaseline);
  EXPECT_EQ(supported.back(), platform::detected_vector_level());
  for (const platform::VectorLevel level : supported) {
    test_cpu::ScopedLevel capped(level);
    EXPECT_EQ(level_run(), int(level)) << platform::level_name(level);
  }
  // A cap above what the processor runs still gives its widest level.
  test_cpu::ScopedLevel widest(platform::kWidestLevel);
  EXPECT_EQ(level_run(), int(supported.back()));
}

TEST(Dispatch, AKernelRunsNoLevelBeyondItsWidest) {
  for (const platform::VectorLevel level : test_cpu::supported_levels()) {
    test_cpu::ScopedLevel capped(level);
    EXPECT_EQ(level_run<BaselineOnlyPath>(), int(platform::VectorLevel::kBaseline))
        << platform::level_name(level);
  }
}

}  // namespace
}  // namespace matte
