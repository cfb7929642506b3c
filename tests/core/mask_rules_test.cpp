// The catalogue of two-mask rules, each checked over every (d, s) byte pair against its definition
// written plainly in int, the two-pixels-per-word forms against the byte forms, and every rule as
// the span walk runs it (vector lanes where the rule has them) against the rule byte by byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "core/mask_rules.h"
#include "core/span_walk.h"

namespace matte {
namespace {

using Definition = std::function<int(int d, int s)>;
using Applied = std::function<uint8_t(uint8_t d, uint8_t s)>;

struct RuleCase {
  const char* name;
  Applied rule;
  Definition definition;
};

template <typename Rule>
Applied applied(Rule rule) {
  return [rule](uint8_t d, uint8_t s) { return rule(d, s); };
}

TEST(MaskRules, EveryRuleFollowsItsDefinitionForEveryBytePair) {
  using namespace rules;
  const RuleCase cases[] = {
      {"saturating add", applied(SaturatingAddRule{}),
       [](int d, int s) { return std::min(d + s, 255); }},
      {"source minus destination", applied(SourceMinusDestinationRule{}),
       [](int d, int s) { return std::max(s - d, 0); }},
      {"destination minus source", applied(DestinationMinusSourceRule{}),
       [](int d, int s) { return std::max(d - s, 0); }},
      {"difference", applied(DifferenceRule{}), [](int d, int s) { return std::abs(s - d); }},
      {"multiply", applied(MultiplyRule{}), [](int d, int s) { return d * s / 255; }},
      {"multiply inverse", applied(MultiplyInverseRule{}),
       [](int d, int s) { return d * (255 - s) / 255; }},
      {"max", applied(MaxRule{}), [](int d, int s) { return std::max(d, s); }},
      {"min", applied(MinRule{}), [](int d, int s) { return std::min(d, s); }},
      {"bitwise and", applied(BitwiseAndRule{}), [](int d, int s) { return d & s; }},
      {"bitwise or", applied(BitwiseOrRule{}), [](int d, int s) { return d | s; }},
      {"clear where uncovered", applied(ClearWhereUncoveredRule{}),
       [](int d, int s) { return s == 0 ? 0 : d; }},
      {"clear where fully covered", applied(ClearWhereFullyCoveredRule{}),
       [](int d, int s) { return s == 255 ? 0 : d; }},
      {"clear where any coverage", applied(ClearWhereAnyCoverageRule{}),
       [](int d, int s) { return s != 0 ? 0 : d; }},
      {"fill to level 0", applied(FillToLevelRule{0}), [](int d, int) { return d; }},
      {"fill to level 200", applied(FillToLevelRule{200}),
       [](int d, int s) { return std::max(d, s * 200 / 255); }},
      {"fill to level 255", applied(FillToLevelRule{255}),
       [](int d, int s) { return std::max(d, s); }},
      {"min where the source is set", applied(OnlyWhereSourceSet<MinRule>{}),
       [](int d, int s) { return s == 0 ? d : std::min(d, s); }},
      {"difference where the source is set", applied(OnlyWhereSourceSet<DifferenceRule>{}),
       [](int d, int s) { return s == 0 ? d : std::abs(s - d); }},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int d = 0; d <= 255; ++d)
      for (int s = 0; s <= 255; ++s)
        ASSERT_EQ(c.rule(uint8_t(d), uint8_t(s)), c.definition(d, s)) << "d " << d << " s " << s;
  }
}

template <typename Rule>
void expect_words_match_bytes(Rule rule) {
  // Every pair of low bytes against a spread of high bytes, so each byte is seen in both halves.
  for (uint32_t pair = 0; pair <= 0xFFFF; ++pair) {
    const uint8_t d = uint8_t(pair), s = uint8_t(pair >> 8);
    for (uint32_t other = 0; other <= 0xFFFF; other += 257 * 5 + 3) {
      const uint8_t e = uint8_t(other), t = uint8_t(other >> 8);
      const uint16_t low_first = rule.words(uint16_t(d | e << 8), uint16_t(s | t << 8));
      ASSERT_EQ(low_first, rule(d, s) | rule(e, t) << 8) << int(d) << " " << int(s);
      const uint16_t high_first = rule.words(uint16_t(e | d << 8), uint16_t(t | s << 8));
      ASSERT_EQ(high_first, rule(e, t) | rule(d, s) << 8) << int(d) << " " << int(s);
    }
  }
}

TEST(MaskRules, WordFormsCombineEachByteAsTheByteFormDoes) {
  expect_words_match_bytes(rules::MultiplyRule{});
  expect_words_match_bytes(rules::MultiplyInverseRule{});
}

using SpanWalk =
    std::function<void(const uint8_t* source, uint8_t* destination, std::size_t count)>;

struct WalkedRule {
  const char* name;
  Applied rule;
  SpanWalk walk;
};

template <typename Rule>
WalkedRule walked(const char* name, Rule rule) {
  return {name, applied(rule),
          [rule](const uint8_t* source, uint8_t* destination, std::size_t count) {
            walk_pairs(source, destination, count, rule);
          }};
}

// Every (d, s) pair, once each, as the two spans of one walk: d the low byte of the position, s the
// high byte.
constexpr std::size_t kEveryPair = 256 * 256;

TEST(MaskRules, TheWalkGivesEachRulesBytesOnEverySpanAndInPlace) {
  using namespace rules;
  const WalkedRule cases[] = {
      walked("saturating add", SaturatingAddRule{}),
      walked("source minus destination", SourceMinusDestinationRule{}),
      walked("destination minus source", DestinationMinusSourceRule{}),
      walked("difference", DifferenceRule{}),
      walked("multiply", MultiplyRule{}),
      walked("multiply inverse", MultiplyInverseRule{}),
      walked("max", MaxRule{}),
      walked("min", MinRule{}),
      walked("bitwise and", BitwiseAndRule{}),
      walked("bitwise or", BitwiseOrRule{}),
      walked("clear where uncovered", ClearWhereUncoveredRule{}),
      walked("clear where fully covered", ClearWhereFullyCoveredRule{}),
      walked("fill to level 0", FillToLevelRule{0}),
      walked("fill to level 200", FillToLevelRule{200}),
      walked("fill to level 255", FillToLevelRule{255}),
  };
  // Spans that start on and off a vector register's bounds, and end inside a step of the vector
  // loop or before one is complete.
  struct Span {
    std::size_t begin, count;
  } const spans[] = {{0, kEveryPair}, {1, kEveryPair - 1}, {3, kEveryPair - 70}, {5, 63}, {0, 1}};
  std::vector<uint8_t> source(kEveryPair), destination(kEveryPair);
  for (const WalkedRule& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Span& span : spans) {
      SCOPED_TRACE(span.begin);
      for (std::size_t i = 0; i < kEveryPair; ++i) {
        destination[i] = uint8_t(i);
        source[i] = uint8_t(i >> 8);
      }
      c.walk(source.data() + span.begin, destination.data() + span.begin, span.count);
      for (std::size_t i = 0; i < kEveryPair; ++i) {
        const bool walked_here = i >= span.begin && i < span.begin + span.count;
        const uint8_t expected = walked_here ? c.rule(uint8_t(i), uint8_t(i >> 8)) : uint8_t(i);
        ASSERT_EQ(destination[i], expected) << "at " << i;
      }
    }
    // The destination as the source too: each byte combined with itself.
    for (std::size_t i = 0; i < kEveryPair; ++i)
      destination[i] = uint8_t(i * 7 + (i >> 8));
    const std::vector<uint8_t> before = destination;
    c.walk(destination.data() + 1, destination.data() + 1, kEveryPair - 1);
    EXPECT_EQ(destination[0], before[0]);
    for (std::size_t i = 1; i < kEveryPair; ++i)
      ASSERT_EQ(destination[i], c.rule(before[i], before[i])) << "in place at " << i;
  }
}

}  // namespace
}  // namespace matte
