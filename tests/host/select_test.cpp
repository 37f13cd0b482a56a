// Selections as segments of consecutive indices, read range by range, and the selection tag's
// dirty count.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "kwtest.h"

namespace {

using Segments = std::vector<std::pair<LONG, LONG>>;

/// Every segment as GetRange gives it below `maxElements`.
Segments Ranges(const BaseSelect& s, LONG maxElements = 0x7fffffff) {
  // Collects the segments by asking GetRange for segment 0, 1, 2, … until it returns false; each
  // pair holds a segment's first and last index, cut below maxElements, whose default is the
  // largest LONG.
  Segments out;
  LONG a = -1, b = -1;
  for (LONG seg = 0; s.GetRange(seg, maxElements, &a, &b); ++seg) out.emplace_back(a, b);
  return out;
}

// Every case starts from a fresh selection, and every step must report true, even a repeat or
// deselecting an index that was never selected, as in "removes a single".
TEST(BaseSelectTest, SegmentsFollowSelectAndDeselect) {
  struct Step {
    bool select;
    LONG index;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    Segments segments;
  } cases[] = {
      {"empty", {}, {}},
      {"one", {{true, 4}}, {{4, 4}}},
      {"grows at both ends", {{true, 4}, {true, 5}, {true, 3}}, {{3, 5}}},
      {"fills a hole, joining two", {{true, 1}, {true, 3}, {true, 2}}, {{1, 3}}},
      {"separate runs ascend", {{true, 9}, {true, 0}, {true, 5}}, {{0, 0}, {5, 5}, {9, 9}}},
      {"again changes nothing", {{true, 2}, {true, 2}}, {{2, 2}}},
      {"splits a run", {{true, 1}, {true, 2}, {true, 3}, {false, 2}}, {{1, 1}, {3, 3}}},
      {"trims the ends", {{true, 1}, {true, 2}, {true, 3}, {false, 1}, {false, 3}}, {{2, 2}}},
      {"removes a single", {{true, 7}, {false, 7}, {false, 8}}, {}},
  };
  for (const Case& c : cases) {
    BaseSelect s;
    LONG expectedCount = 0;
    for (const Step& step : c.steps) {
      EXPECT_TRUE(step.select ? s.Select(step.index) : s.Deselect(step.index)) << c.what;
    }
    // The expected count is the sum of the segment lengths; for example, {1,1} and {3,3} give 1 +
    // 1 = 2.
    for (const auto& [a, b] : c.segments) expectedCount += b - a + 1;
    EXPECT_EQ(c.segments, Ranges(s)) << c.what;
    EXPECT_EQ(static_cast<LONG>(c.segments.size()), s.GetSegments()) << c.what;
    EXPECT_EQ(expectedCount, s.GetCount()) << c.what;
    std::vector<LONG> all;
    for (const auto& [a, b] : c.segments) {
      for (LONG i = a; i <= b; ++i) all.push_back(i);
    }
    // GetAll lists every selected index in ascending order, which is the same as the segments
    // written out one index at a time.
    EXPECT_EQ(all, s.GetAll()) << c.what;
    for (LONG i : all) EXPECT_TRUE(s.IsSelected(i)) << c.what << " " << i;
  }
}

TEST(BaseSelectTest, RangesAreCutAtTheElementCount) {
  BaseSelect s;
  for (LONG i : {0, 1, 2, 6, 7, 8, 12}) ASSERT_TRUE(s.Select(i));
  EXPECT_EQ((Segments{{0, 2}, {6, 8}, {12, 12}}), Ranges(s, 13));
  // With 8 elements, the run 6..8 is cut to 6..7 and the segment holding 12 is dropped.
  EXPECT_EQ((Segments{{0, 2}, {6, 7}}), Ranges(s, 8));
  // With 6 elements, the whole run 6..8 lies at or past the count, so no part of it is returned.
  EXPECT_EQ((Segments{{0, 2}}), Ranges(s, 6));
  EXPECT_EQ(Segments{}, Ranges(s, 0));
  LONG a = -1, b = -1;
  EXPECT_FALSE(s.GetRange(-1, 20, &a, &b));
  // Three segments exist, so 3 is one past the last valid segment number.
  EXPECT_FALSE(s.GetRange(3, 20, &a, &b));
  EXPECT_EQ(-1, a) << "untouched on false";
}

TEST(BaseSelectTest, NegativeIndicesAreRefused) {
  BaseSelect s;
  EXPECT_FALSE(s.Select(-1));
  EXPECT_FALSE(s.Deselect(-3));
  EXPECT_FALSE(s.IsSelected(-1));
  EXPECT_EQ(0, s.GetCount());
  // A refused index leaves the change count at zero, so a refusal never counts as a change.
  EXPECT_EQ(0, s.GetChangeCount());
}

TEST(BaseSelectTest, TheLargestIndexIsAnIndexLikeAnyOther) {
  BaseSelect s;
  ASSERT_TRUE(s.Select(0x7fffffff));
  ASSERT_TRUE(s.Select(0x7ffffffe));
  EXPECT_EQ(1, s.GetSegments());
  EXPECT_TRUE(s.IsSelected(0x7fffffff));
  // No element count reaches past the largest index; ranges end below the count.
  EXPECT_EQ((Segments{{0x7ffffffe, 0x7ffffffe}}), Ranges(s, 0x7fffffff));
  EXPECT_EQ((std::vector<LONG>{0x7ffffffe, 0x7fffffff}), s.GetAll());
}

class SelectMemoryTest : public kwtest::HostTest {};

TEST_F(SelectMemoryTest, ANewSegmentMayFailAndLeavesTheSelectionAsItWas) {
  BaseSelect s;
  ASSERT_TRUE(s.Select(10));
  kwhost::memory::FailAllocationsFrom(1);
  // Growing or joining a segment needs no memory.
  EXPECT_TRUE(s.Select(11));
  EXPECT_TRUE(s.Select(9));
  // New segments fit until the room is used up; then one needs memory and is refused.
  LONG next = 100;
  while (next < 1000 && s.Select(next)) next += 2;
  // Steps of 2 keep each new index one apart from the previous one, so every successful Select
  // there makes a new segment; the loop ends early only when a Select fails.
  ASSERT_LT(next, 1000) << "no segment ever needed memory";
  const Segments before = Ranges(s);
  const LONG count = s.GetCount();
  const LLONG changes = s.GetChangeCount();
  EXPECT_FALSE(s.IsSelected(next));
  // Splitting a run makes a segment as well.
  EXPECT_FALSE(s.Deselect(10));
  // The failed Deselect must leave the segments, count and change count exactly as they were.
  EXPECT_EQ(before, Ranges(s));
  EXPECT_EQ(count, s.GetCount());
  EXPECT_EQ(changes, s.GetChangeCount());
  kwhost::memory::FailAllocationsFrom(0);
  // With allocation failures switched off again, the same split succeeds.
  EXPECT_TRUE(s.Deselect(10));
  const Segments after = Ranges(s);
  ASSERT_GE(after.size(), 2u);
  // Deselecting 10 splits the run 9..11 into {9,9} and {11,11}.
  EXPECT_EQ((Segments{{9, 9}, {11, 11}}), Segments(after.begin(), after.begin() + 2));
}

TEST_F(SelectMemoryTest, SelectionChangesCountAsTheTagsDataChanges) {
  PolygonObject* mesh = kwtest::MakeGrid(100, 100, 2, 2);
  ASSERT_NE(mesh, nullptr);
  doc->InsertObject(mesh, nullptr, nullptr);
  auto* tag = static_cast<SelectionTag*>(mesh->MakeTag(Tedgeselection));
  ASSERT_NE(tag, nullptr);
  // Touch clears the dirty state, so the later checks measure only the selection edits.
  tag->Touch();
  const LLONG before = tag->GetDirty(DIRTYFLAGS_DATA);
  EXPECT_FALSE(tag->IsDirty(DIRTYFLAGS_DATA));

  ASSERT_TRUE(tag->GetBaseSelect()->Select(5));
  EXPECT_GT(tag->GetDirty(DIRTYFLAGS_DATA), before);
  EXPECT_TRUE(tag->IsDirty(DIRTYFLAGS_DATA));
  // A selection edit moves only the data counter; the matrix counter stays at 0.
  EXPECT_EQ(tag->GetDirty(DIRTYFLAGS_MATRIX), 0) << "only the data counter";
  tag->Touch();
  EXPECT_FALSE(tag->IsDirty(DIRTYFLAGS_DATA));

  // Asking for what is already so is no change.
  const LLONG selected = tag->GetDirty(DIRTYFLAGS_DATA);
  ASSERT_TRUE(tag->GetBaseSelect()->Select(5));
  ASSERT_TRUE(tag->GetBaseSelect()->Deselect(6));
  // Both calls report true, yet nothing changed, so the data counter must not move.
  EXPECT_EQ(selected, tag->GetDirty(DIRTYFLAGS_DATA));
  tag->GetBaseSelect()->DeselectAll();
  // DeselectAll on a selection that still holds 5 is a real change and raises the counter.
  EXPECT_GT(tag->GetDirty(DIRTYFLAGS_DATA), selected);
}

}  // namespace
