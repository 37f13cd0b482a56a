// Polygon adjacency: the polygons and edges around each point and the polygons on each edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kwtest.h"

namespace {

// Points, a strip of two quads and a triangle on the side:
//
//   3 --- 4 --- 5
//   |  0  |  1  | \  2
//   0 --- 1 --- 2 - 6
//
// polygon 0 (0, 3, 4, 1), polygon 1 (1, 4, 5, 2), polygon 2 (2, 5, 6), a triangle.
const std::vector<CPolygon> kStrip = {CPolygon(0, 3, 4, 1), CPolygon(1, 4, 5, 2),
                                      CPolygon(2, 5, 6)};
// Points 0 to 6 of the strip drawn above.
constexpr LONG kStripPoints = 7;

// count starts at -1 and polys at null; any count of zero or less gives an empty vector, so points
// outside the mesh compare equal to {}.
std::vector<LONG> PointPolys(const Neighbor& n, LONG point) {
  const LONG* polys = nullptr;
  LONG count = -1;
  n.GetPointPolys(point, &polys, &count);
  return count > 0 ? std::vector<LONG>(polys, polys + count) : std::vector<LONG>{};
}

// Each polygon gives at most two edges at a point, so 2·k slots are enough for k polygons; the
// extra slot keeps the buffer non-empty for a point with none. The -7 filling marks unwritten
// slots, and the vector is cut to the count GetPointEdges returns; point 1 touches two polygons,
// so five slots are made and three are kept.
std::vector<LONG> PointEdges(const Neighbor& n, LONG point) {
  std::vector<LONG> edges(2 * PointPolys(n, point).size() + 1, -7);
  edges.resize(static_cast<size_t>(n.GetPointEdges(point, edges.data())));
  return edges;
}

// No state beyond the host fixture; each test builds its own Neighbor.
class NeighborTest : public kwtest::HostTest {};

TEST_F(NeighborTest, PolygonsAroundEachPoint) {
  Neighbor n;
  ASSERT_TRUE(n.Init(kStripPoints, kStrip.data(), 3));
  EXPECT_EQ(kStripPoints, n.GetPointCount());
  EXPECT_EQ(3, n.GetPolygonCount());
  // One list per point, in ascending polygon order: point 4 is a corner of polygons 0 and 1, point
  // 6 only of the triangle.
  const std::vector<std::vector<LONG>> expected = {{0}, {0, 1}, {1, 2}, {0}, {0, 1}, {1, 2}, {2}};
  for (LONG p = 0; p < kStripPoints; ++p) EXPECT_EQ(expected[p], PointPolys(n, p)) << p;
  // Both -1 and 7, one past the last point, are outside the mesh.
  EXPECT_TRUE(PointPolys(n, -1).empty());
  EXPECT_TRUE(PointPolys(n, kStripPoints).empty());
}

TEST_F(NeighborTest, PolygonsOnEachEdge) {
  Neighbor n;
  ASSERT_TRUE(n.Init(kStripPoints, kStrip.data(), 3));
  // a and b are the edge's ends; first and second are the polygons expected on it, NOTOK where
  // there is none.
  struct Case {
    LONG a, b, first, second;
  } cases[] = {
      {1, 4, 0, 1},                         // shared by the quads, either way round
      {4, 1, 0, 1},          {2, 5, 1, 2},  // shared by a quad and the triangle
      {0, 3, 0, NOTOK},                     // a border
      {6, 2, 2, NOTOK},                     // the triangle's side 3, from c back to a
      {0, 4, NOTOK, NOTOK},                 // a diagonal is no edge
      {5, 5, NOTOK, NOTOK},                 // nor is a point to itself
      {0, 99, NOTOK, NOTOK},
  };
  for (const Case& c : cases) {
    // Starting at 7 shows that GetEdgePolys writes both outputs, NOTOK included, rather than
    // leaving them.
    LONG first = 7, second = 7;
    n.GetEdgePolys(c.a, c.b, &first, &second);
    EXPECT_EQ(c.first, first) << c.a << "-" << c.b;
    EXPECT_EQ(c.second, second) << c.a << "-" << c.b;
  }
  // GetNeighbor gives the polygon across edge a-b from the given one: from polygon 0 across 1-4 it
  // is 1, and from 1 it is 0.
  EXPECT_EQ(1, n.GetNeighbor(1, 4, 0));
  EXPECT_EQ(0, n.GetNeighbor(4, 1, 1));
  EXPECT_EQ(2, n.GetNeighbor(5, 2, 1));
  // A border edge has only one polygon, so there is nothing across it.
  EXPECT_EQ(NOTOK, n.GetNeighbor(0, 3, 0)) << "open border";
  EXPECT_EQ(NOTOK, n.GetNeighbor(0, 4, 0)) << "no such edge";
}

TEST_F(NeighborTest, EdgesAroundAPointAreNamedByTheirLowestPolygon) {
  Neighbor n;
  ASSERT_TRUE(n.Init(kStripPoints, kStrip.data(), 3));
  // Edge numbers are 4 · polygon + side: 1-4 is side 2 of polygon 0 (and side 0 of polygon 1),
  // 2-5 side 2 of polygon 1 (and side 0 of the triangle), 6-2 the triangle's side 3.
  EXPECT_EQ((std::vector<LONG>{2, 3, 7}), PointEdges(n, 1));
  // Point 2: polygon 1's sides 2 (5-2) and 3 (2-1) give 6 and 7; the triangle's side 0 (2-5)
  // repeats 6 and its side 3 (6-2) gives 4·2+3 = 11.
  EXPECT_EQ((std::vector<LONG>{6, 7, 11}), PointEdges(n, 2));
  // Point 0 lies only on polygon 0: side 0 (0-3) and side 3 (1-0).
  EXPECT_EQ((std::vector<LONG>{0, 3}), PointEdges(n, 0));
  // Point 6: the triangle's side 1 (5-6) is 9 and side 3 is 11; side 2 runs from 6 to 6 and is no
  // edge.
  EXPECT_EQ((std::vector<LONG>{9, 11}), PointEdges(n, 6));
  // A point beyond the mesh has no edges.
  EXPECT_TRUE(PointEdges(n, 42).empty());
}

TEST_F(NeighborTest, CornersOutsideTheMeshAndRepeatedCornersCountOnce) {
  // Polygon 0 repeats corner 1, polygon 1 names point 9 past the three points, and polygon 2 has a
  // negative corner.
  const std::vector<CPolygon> polygons = {CPolygon(0, 1, 1, 2), CPolygon(0, 2, 9),
                                          CPolygon(-4, 0, 1)};
  Neighbor n;
  // Init accepts such corners instead of failing.
  ASSERT_TRUE(n.Init(3, polygons.data(), 3));
  EXPECT_EQ((std::vector<LONG>{0, 1, 2}), PointPolys(n, 0));
  // Point 1 is listed once for polygon 0 although it is two of its corners.
  EXPECT_EQ((std::vector<LONG>{0, 2}), PointPolys(n, 1));
  EXPECT_EQ((std::vector<LONG>{0, 1}), PointPolys(n, 2));
  // Point 9 is at or beyond the point count, so it has no polygons even though a polygon names it.
  EXPECT_TRUE(PointPolys(n, 9).empty());
  LONG first = 0, second = 0;
  n.GetEdgePolys(2, 9, &first, &second);
  EXPECT_EQ(NOTOK, first) << "a point outside the mesh has no polygons";
  for (LONG p = 0; p < 3; ++p) PointEdges(n, p);  // stays within the room it asks for
}

TEST_F(NeighborTest, AgreesWithASearchOfEveryPolygon) {
  // The fixed seed gives the same random mesh on every run.
  std::mt19937 random(7);
  const LONG pointCount = 60;
  std::uniform_int_distribution<LONG> corner(0, pointCount - 1);
  std::vector<CPolygon> polygons;
  for (LONG i = 0; i < 150; ++i) {
    // Every third polygon is a triangle, the rest quads; corners are drawn independently, so
    // repeats and degenerate sides occur.
    if (i % 3 == 0) {
      polygons.emplace_back(corner(random), corner(random), corner(random));
    } else {
      polygons.emplace_back(corner(random), corner(random), corner(random), corner(random));
    }
  }
  Neighbor n;
  ASSERT_TRUE(n.Init(pointCount, polygons.data(), static_cast<LONG>(polygons.size())));
  for (LONG p = 0; p < pointCount; ++p) {
    std::vector<LONG> expected;
    // Brute force: a polygon counts once for p however many of its corners are p, and indices come
    // out ascending.
    for (LONG i = 0; i < static_cast<LONG>(polygons.size()); ++i) {
      const CPolygon& q = polygons[i];
      if (q.a == p || q.b == p || q.c == p || q.d == p) expected.push_back(i);
    }
    EXPECT_EQ(expected, PointPolys(n, p)) << p;

    // Each edge at p is named by its lowest polygon, once.
    std::vector<LONG> edges;
    for (LONG i = 0; i < static_cast<LONG>(polygons.size()); ++i) {
      for (LONG side = 0; side < 4; ++side) {
        LONG from = 0, to = 0;
        PolygonSide(polygons[i], side, &from, &to);
        // Sides from a point to itself, such as a triangle's side 2, and sides not touching p are
        // skipped.
        if (from == to || (from != p && to != p)) continue;
        const LONG other = from == p ? to : from;
        Bool seen = false;
        // An edge is already named when a recorded one has the same two ends either way round;
        // polygons are scanned in ascending order, so the first naming kept is the lowest
        // polygon's.
        for (LONG e : edges) {
          LONG f = 0, t = 0;
          PolygonSide(polygons[e / 4], e % 4, &f, &t);
          seen = seen || (f == p && t == other) || (f == other && t == p);
        }
        if (!seen) edges.push_back(4 * i + side);
      }
    }
    // Neighbor returns edge numbers in ascending order.
    std::sort(edges.begin(), edges.end());
    EXPECT_EQ(edges, PointEdges(n, p)) << p;
  }
}

TEST_F(NeighborTest, FailedInitLeavesAnEmptyAdjacencyAndNothingBehind) {
  Neighbor n;
  ASSERT_TRUE(n.Init(kStripPoints, kStrip.data(), 3));
  // Counted after the first Init, so live includes the blocks of that adjacency.
  const LLONG live = kwhost::memory::LiveBlocks();
  LLONG failures = 0;
  // The k-th allocation fails; the first k at which Init succeeds ends the loop.
  for (LLONG k = 1; k < 10; ++k) {
    kwhost::memory::FailAllocation(k);
    const Bool ok = n.Init(kStripPoints, kStrip.data(), 3);
    kwhost::memory::FailAllocation(0);
    if (ok) {
      EXPECT_EQ(live, kwhost::memory::LiveBlocks());
      break;
    }
    // The earlier adjacency went first.
    EXPECT_EQ(live - 2, kwhost::memory::LiveBlocks()) << "allocation " << k;
    ++failures;
    EXPECT_EQ(0, n.GetPointCount());
    EXPECT_TRUE(PointPolys(n, 1).empty());
  }
  // Init needs two allocations, so k = 1 and k = 2 fail and k = 3 succeeds.
  EXPECT_EQ(2, failures);
  // A negative point count, or null polygons with a non-zero count, is refused.
  EXPECT_FALSE(n.Init(-1, kStrip.data(), 3));
  EXPECT_FALSE(n.Init(3, nullptr, 3));
  // Zero points with zero polygons is valid, with a null array.
  EXPECT_TRUE(n.Init(0, nullptr, 0));
  n.Flush();
  // After Flush the adjacency holds no blocks, the same count a failed Init leaves.
  EXPECT_EQ(live - 2, kwhost::memory::LiveBlocks());
}

}  // namespace
