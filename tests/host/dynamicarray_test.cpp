// GeDynamicArray: growth on the host allocator that fails without changing the array.
#include "kwhost/dynamicarray.h"

#include <gtest/gtest.h>

#include <vector>

#include "kwhost/app/testing.h"

namespace {

namespace memory = kwhost::memory;
// The host allocator counts live blocks under this tag.
constexpr char kTag[] = "tests\\dynamicarray";

std::vector<LONG> Elements(const GeDynamicArray<LONG>& array) {
  return {array.GetArray(), array.GetArray() + array.GetCount()};
}

// Remove takes an index: after Remove(0) drops 0, index 5 holds 6, which goes next. With 18
// elements left, index 18 is out of range. Clear keeps the single block, FreeArray releases it,
// and the block made by the last Push is released when the array leaves scope.
TEST(GeDynamicArray, GrowsRemovesAndReleasesUnderItsTag) {
  {
    GeDynamicArray<LONG> array(kTag, __LINE__);
    EXPECT_EQ(array.GetArray(), nullptr);
    for (LONG i = 0; i < 20; ++i) ASSERT_TRUE(array.Push(i));
    EXPECT_EQ(memory::LiveBlocks(kTag), 1);
    EXPECT_TRUE(array.Remove(0));
    EXPECT_TRUE(array.Remove(5));
    EXPECT_FALSE(array.Remove(18));
    EXPECT_FALSE(array.Remove(-1));
    LONG last = -1;
    EXPECT_TRUE(array.Pop(&last));
    EXPECT_EQ(last, 19);
    EXPECT_EQ(Elements(array),
              (std::vector<LONG>{1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
    array.Clear();
    EXPECT_EQ(array.GetCount(), 0);
    EXPECT_FALSE(array.Pop());
    EXPECT_EQ(memory::LiveBlocks(kTag), 1);  // cleared, storage kept
    array.FreeArray();
    EXPECT_EQ(memory::LiveBlocks(kTag), 0);
    EXPECT_TRUE(array.Push(7));
  }
  EXPECT_EQ(memory::LiveBlocks(kTag), 0);
}

TEST(GeDynamicArray, FailedGrowthLeavesTheArrayAsItWas) {
  GeDynamicArray<LONG> array(kTag, __LINE__);
  for (LONG i = 0; i < 8; ++i) ASSERT_TRUE(array.Push(i));
  const LONG* storage = array.GetArray();
  // With allocation failing, the Push that needs more room returns false. The storage pointer and
  // the elements are left unchanged.
  memory::FailAllocation(1);
  EXPECT_FALSE(array.Push(8));
  memory::FailAllocation(0);
  EXPECT_EQ(array.GetArray(), storage);
  EXPECT_EQ(Elements(array), (std::vector<LONG>{0, 1, 2, 3, 4, 5, 6, 7}));
  // A negative reserve is refused; Reserve(4) succeeds because the 9th element still fits.
  EXPECT_FALSE(array.Reserve(-1));
  EXPECT_TRUE(array.Reserve(4));  // already room
  EXPECT_TRUE(array.Push(8));
  EXPECT_EQ(array.GetCount(), 9);
}

}  // namespace
