/*
 * Checks the seam deformer, which pulls two rows of edges on one polygon object, each named by an
 * edge selection tag, toward each other and lets the surface round them follow within a radius.
 * BuildSeamPath chains a selection's edges into an ordered path of points with running lengths;
 * BuildSeamSurfaceMap gives each point its owning path vertex and its distance over polygon edges
 * and diagonals, checked bit for bit against ReferenceSpread; SeamOffsets gives each vertex its
 * pull toward the partner row; SeamTarget and SeamBlend turn a point's two map entries into its
 * moved position. The document tests run KWSeam on a slit sheet and check that it keeps paths and
 * maps between evaluations until a topology message or a CheckDirty trigger, and that a failed
 * allocation at any step leaves no half-built state.
 */
#include "deformers/vexwarp/kwseam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "tests/deformers/deformer_fixture.h"

namespace {

using kwtest::VectorNear;

// ---------------------------------------------------------------------------------------------
// Meshes

/// A sheet of `columns` points per row, 10 apart along X, one row at each of `rowZ`, with quads
/// between neighbouring rows except across the slit below row `slitAbove`. Point (row r,
/// column c) is r · columns + c. The quad between rows r and r + 1 at column c has corners
/// (r, c), (r + 1, c), (r + 1, c + 1), (r, c + 1): its side 1 lies on row r + 1, its side 3 on
/// row r.
struct SlitSheet {
  // Points per row, which is also the stride of point indices from row to row.
  LONG columns;
  std::vector<Real> rowZ;
  // The first row above the slit: with 3, the quads between rows 2 and 3 are left out.
  LONG slitAbove;

  std::vector<Vector> Points() const {
    std::vector<Vector> points;
    for (Real z : rowZ) {
      for (LONG c = 0; c < columns; ++c) points.emplace_back(10.0 * c, 0.0, z);
    }
    return points;
  }
  std::vector<std::vector<LONG>> Polygons() const {
    std::vector<std::vector<LONG>> polygons;
    for (LONG r = 0; r + 1 < static_cast<LONG>(rowZ.size()); ++r) {
      // Skipping this band means no polygon joins the rows on either side of the slit.
      if (r + 1 == slitAbove) continue;
      for (LONG c = 0; c + 1 < columns; ++c) {
        const LONG a = r * columns + c;
        // Corners in the order (r, c), (r + 1, c), (r + 1, c + 1), (r, c + 1), which fixes the
        // side numbering RowEdges relies on.
        polygons.push_back({a, a + columns, a + columns + 1, a + 1});
      }
    }
    return polygons;
  }
  /// The polygon index of the quad between rows r and r + 1 at column c.
  LONG Quad(LONG r, LONG c) const {
    // Bands above the slit sit one lower in the polygon list because the skipped band adds none:
    // for kSheet, Quad(3, 1) is band 2, polygon 2·4 + 1 = 9.
    const LONG band = r < slitAbove ? r : r - 1;
    return band * (columns - 1) + c;
  }
  /// The edges of row `r` from column `first` to `last` (points), taken from the quads below
  /// the row (side 1) or above it (side 3).
  std::vector<LONG> RowEdges(LONG r, Bool fromBelow, LONG first = 0, LONG last = -1) const {
    if (last < 0) last = columns - 1;
    std::vector<LONG> edges;
    for (LONG c = first; c < last; ++c) {
      // An edge index is 4 · polygon + side. For kSheet, row A (2) from below uses band 1's quads,
      // side 1, and row B (3) from above uses row 3's quads, side 3.
      edges.push_back(fromBelow ? 4 * Quad(r - 1, c) + 1 : 4 * Quad(r, c) + 3);
    }
    return edges;
  }
};

/// Rows 10 apart from z = −20 to 30, five points each; rows A (z = 0) and B (z = 10) face each
/// other across the slit.
const SlitSheet kSheet{5, {-20, -10, 0, 10, 20, 30}, 3};
constexpr LONG kRowA = 2, kRowB = 3;

// Records a test failure and returns nullptr when the tag can't be made, and a failure for each
// edge Select refuses.
SelectionTag* AddEdgeSelection(BaseObject* object, const String& name,
                               const std::vector<LONG>& edges) {
  auto* tag = static_cast<SelectionTag*>(object->MakeTag(Tedgeselection));
  EXPECT_NE(tag, nullptr);
  if (!tag) return nullptr;
  tag->SetName(name);
  for (LONG e : edges) EXPECT_TRUE(tag->GetBaseSelect()->Select(e));
  return tag;
}

BaseSelect Selection(const std::vector<LONG>& edges) {
  BaseSelect s;
  for (LONG e : edges) EXPECT_TRUE(s.Select(e));
  return s;
}

// ---------------------------------------------------------------------------------------------
// Paths

class SeamPathTest : public kwtest::HostTest {
 protected:
  /// The path's points, or {-1} when building failed.
  std::vector<LONG> PathPoints(const std::vector<CPolygon>& polygons, LONG pointCount,
                               const std::vector<LONG>& edges, Bool reverse = false) {
    // Point i sits at (i, i², 0), so the points are distinct and no edge has length 0.
    std::vector<Vector> points(static_cast<size_t>(pointCount));
    for (LONG i = 0; i < pointCount; ++i) points[i] = Vector(i, i * i, 0);
    const BaseSelect selection = Selection(edges);
    SeamPathVertex* path = nullptr;
    LONG count = -1;
    // A failed build comes back as {-1}, which no path can be, since path points are indices from
    // 0.
    if (!BuildSeamPath(selection, polygons.data(), static_cast<LONG>(polygons.size()),
                       points.data(), pointCount, reverse, &path, &count)) {
      return {-1};
    }
    std::vector<LONG> result;
    for (LONG i = 0; i < count; ++i) result.push_back(path[i].point);
    // The path array belongs to the caller and is released with GeFree.
    GeFree(path);
    return result;
  }
};

// A fan of quads around point 0 is not needed: a strip of three quads and a triangle cover the
// walk's cases.
//
//   4 --- 5 --- 6 --- 7
//   |  0  |  1  |  2  | \ 3
//   0 --- 1 --- 2 --- 3 - 8
//
// Quads (0, 4, 5, 1), (1, 5, 6, 2), (2, 6, 7, 3) and the triangle (3, 7, 8); the bottom row
// 0-1-2-3 is side 3 of each quad, the top row 4-5-6-7 side 1, the rungs sides 0 and 2.
const std::vector<CPolygon> kStrip = {CPolygon(0, 4, 5, 1), CPolygon(1, 5, 6, 2),
                                      CPolygon(2, 6, 7, 3), CPolygon(3, 7, 8)};
constexpr LONG kStripPoints = 9;

// Edge e is side e % 4 of polygon e / 4, side s running from corner s to corner s + 1, so side 3
// runs from d back to a. An empty expectation means no path; a closed loop ends on its first
// point, so four edges give five points.
TEST_F(SeamPathTest, ChainsFollowTheEdgesWhateverTheirOrderAndDirection) {
  struct Case {
    const char* what;
    std::vector<LONG> edges;
    Bool reverse;
    std::vector<LONG> points;
  } cases[] = {
      {"nothing selected", {}, false, {}},
      // Side 3 runs from d back to a: (1, 0), (2, 1), (3, 2). The first edge has no neighbour at
      // its second point, so it is turned round and the walk goes on from there.
      {"bottom row", {3, 7, 11}, false, {0, 1, 2, 3}},
      {"bottom row reversed", {3, 7, 11}, true, {3, 2, 1, 0}},
      {"top row", {5, 1, 9}, false, {4, 5, 6, 7}},
      // The first collected edge, the rung 5-1, lies in the middle of 0-1-5-6: the search walks
      // to an end first.
      {"walked to its end first", {2, 3, 5}, false, {0, 1, 5, 6}},
      {"an edge from both of its polygons counts once", {2, 3, 4, 5}, false, {0, 1, 5, 6}},
      {"a single edge is turned round", {3}, false, {0, 1}},
      {"the triangle's third side runs from c to a", {15, 13}, false, {7, 8, 3}},
      {"a triangle's side 2 is no edge", {14}, false, {}},
      {"edges beyond the polygons are left out", {3, 7, 999}, false, {0, 1, 2}},
      // At point 1 the walk meets 1-5 and 1-2 and takes the first collected; 1-2 stays out.
      {"a branch takes the first edge it meets", {3, 7, 4}, false, {0, 1, 5}},
      // The four sides of quad 1: the path comes back to its first point.
      {"a closed loop", {4, 5, 6, 7}, false, {2, 1, 5, 6, 2}},
      {"a closed loop reversed", {4, 5, 6, 7}, true, {2, 6, 5, 1, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.points, PathPoints(kStrip, kStripPoints, c.edges, c.reverse)) << c.what;
  }
}

TEST_F(SeamPathTest, CornersOutsideThePointsAreLeftOut) {
  // Edges 5 and 6 of polygon (2, 1, 7, 8) touch points 7 and 8 and are dropped, and edge 4 repeats
  // 1–2 and counts once, leaving 0–1–2.
  const std::vector<CPolygon> polygons = {CPolygon(0, 1, 2, 3), CPolygon(2, 1, 7, 8)};
  // Polygon 1 reaches points 7 and 8, which a four-point object does not have.
  EXPECT_EQ((std::vector<LONG>{0, 1, 2}), PathPoints(polygons, 4, {0, 1, 4, 5, 6}));
}

// 200 random meshes and selections, with corners that may be negative, past the last point or
// repeated, and edge indices up to 8 past the last polygon. In both directions the path must be
// empty or hold at least two points, each step must be a selected edge in either direction between
// valid points, and no edge may be walked twice.
TEST_F(SeamPathTest, RandomSelectionsOnRandomMeshesGiveChainsOfSelectedEdges) {
  std::mt19937 random(515);
  for (LONG round = 0; round < 200; ++round) {
    const LONG pointCount = 2 + static_cast<LONG>(random() % 30);
    const LONG polygonCount = 1 + static_cast<LONG>(random() % 20);
    // Corners may lie outside the points, repeat, or make triangles.
    std::uniform_int_distribution<LONG> corner(-2, pointCount + 2);
    std::vector<CPolygon> polygons;
    for (LONG p = 0; p < polygonCount; ++p) {
      polygons.emplace_back(corner(random), corner(random), corner(random), corner(random));
    }
    std::vector<Vector> points(static_cast<size_t>(pointCount));
    BaseSelect selection;
    std::uniform_int_distribution<LONG> edge(0, 4 * polygonCount + 8);
    const LONG picks = static_cast<LONG>(random() % 12);
    for (LONG i = 0; i < picks; ++i) ASSERT_TRUE(selection.Select(edge(random)));
    for (const Bool reverse : {false, true}) {
      SeamPathVertex* path = nullptr;
      LONG count = -1;
      ASSERT_TRUE(BuildSeamPath(selection, polygons.data(), polygonCount, points.data(), pointCount,
                                reverse, &path, &count));
      ASSERT_TRUE(count == 0 || count >= 2) << "round " << round;
      std::vector<std::pair<LONG, LONG>> used;
      for (LONG i = 0; i + 1 < count; ++i) {
        const LONG from = path[i].point, to = path[i + 1].point;
        ASSERT_TRUE(from >= 0 && from < pointCount && to >= 0 && to < pointCount);
        Bool selected = false;
        for (LONG e : selection.GetAll()) {
          // Edge indices past the polygons name no edge, so they cannot account for a step.
          if (e >= 4 * polygonCount) continue;
          LONG a = 0, b = 0;
          PolygonSide(polygons[e / 4], e % 4, &a, &b);
          selected = selected || (a == from && b == to) || (a == to && b == from);
        }
        EXPECT_TRUE(selected) << "round " << round << " step " << i;
        // Steps are keyed by their unordered point pair, so walking an edge back counts as walking
        // it twice.
        const std::pair<LONG, LONG> key = std::minmax(from, to);
        EXPECT_EQ(used.end(), std::find(used.begin(), used.end(), key)) << "edge walked twice";
        used.push_back(key);
      }
      GeFree(path);
    }
  }
}

TEST_F(SeamPathTest, LengthsAddUpAlongThePath) {
  // Lengths run along the path from 0: |(3, 4, 0)| = 5, then 12 along Z to 17, then |(3, 4, 12)| =
  // 13 back to the origin for 30. Point 3 sits where point 0 does but is another index, so the
  // path does not close.
  const std::vector<Vector> points = {{0, 0, 0}, {3, 4, 0}, {3, 4, 12}, {0, 0, 0}};
  const std::vector<CPolygon> polygons = {CPolygon(0, 1, 2, 3)};
  const BaseSelect selection = Selection({0, 1, 2});
  SeamPathVertex* path = nullptr;
  LONG count = 0;
  ASSERT_TRUE(BuildSeamPath(selection, polygons.data(), 1, points.data(), 4, false, &path, &count));
  ASSERT_EQ(4, count);
  const Real expected[] = {0, 5, 17, 17 + 13};
  for (LONG i = 0; i < count; ++i) EXPECT_EQ(expected[i], path[i].length) << i;
  GeFree(path);
}

TEST_F(SeamPathTest, FailsCleanlyWhereverMemoryRunsOut) {
  std::vector<Vector> points(kStripPoints);
  const BaseSelect selection = Selection({4, 5, 6, 7, 3});
  const LLONG live = kwhost::memory::LiveBlocks();
  LLONG failures = 0;
  // Allocation n fails and FailAllocation(0) turns failure off; n climbs until the build succeeds,
  // and each failure must leave no path, a count of 0 and the live block count as it was.
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 20) << "never succeeded";
    SeamPathVertex* path = nullptr;
    LONG count = -1;
    kwhost::memory::FailAllocation(n);
    const Bool ok = BuildSeamPath(selection, kStrip.data(), static_cast<LONG>(kStrip.size()),
                                  points.data(), kStripPoints, false, &path, &count);
    kwhost::memory::FailAllocation(0);
    if (ok) {
      ASSERT_EQ(6, count);
      // From the loose end 0 the walk goes to 1, round the four sides of quad 1 through 5, 6 and
      // 2, and back to 1: five edges, six points.
      const LONG expected[] = {0, 1, 5, 6, 2, 1};
      for (LONG i = 0; i < count; ++i) EXPECT_EQ(expected[i], path[i].point) << i;
      GeFree(path);
      break;
    }
    ++failures;
    EXPECT_EQ(nullptr, path);
    EXPECT_EQ(0, count);
    EXPECT_EQ(live, kwhost::memory::LiveBlocks()) << "allocation " << n;
  }
  // At least five allocations are made before the build completes.
  EXPECT_GE(failures, 5);
}

// ---------------------------------------------------------------------------------------------
// Surface maps against the vertex-by-vertex spread

/// The surface map as described: from each path vertex in path order, its point takes distance
/// 0, then offers spread recursively to every other corner of every polygon around a point, a
/// strictly shorter offer replacing a point's distance and owner.
class ReferenceSpread {
 public:
  // around_ lists, for each point, the polygons it is a corner of; a polygon naming a point more
  // than once is listed for it once, since its corners are visited together. Corners must be valid
  // point indices, as there is one list per point.
  ReferenceSpread(const std::vector<Vector>& points, const std::vector<CPolygon>& polygons)
      : points_(points), polygons_(polygons), around_(points.size()) {
    for (LONG p = 0; p < static_cast<LONG>(polygons.size()); ++p) {
      for (LONG corner : Corners(polygons[p])) {
        auto& list = around_[static_cast<size_t>(corner)];
        if (list.empty() || list.back() != p) list.push_back(p);
      }
    }
  }

  std::vector<SeamMapEntry> Map(const std::vector<LONG>& path) {
    // Each point starts from the default entry; for points no vertex reaches, this must equal the
    // fast map's unreached entry, since every point is compared.
    map_.assign(points_.size(), SeamMapEntry{});
    for (LONG m = 0; m < static_cast<LONG>(path.size()); ++m) {
      // Vertices are taken in path order and each forces its point to distance 0 and owner m,
      // overriding an earlier vertex, so a point repeated in the path belongs to its last vertex.
      map_[static_cast<size_t>(path[m])] = SeamMapEntry{m, 0.0};
      Spread(path[m], m);
    }
    return map_;
  }

 private:
  std::vector<LONG> Corners(const CPolygon& p) const {
    std::vector<LONG> corners = {p.a, p.b, p.c};
    // A triangle is stored with d equal to c, so d is left out.
    if (p.d != p.c) corners.push_back(p.d);
    return corners;
  }

  // Depth first: whenever a corner's distance strictly drops it takes owner m and spreads again at
  // once. Strict < keeps the first owner on a tie, and because the sums are formed in this
  // visiting order, rounding ties are decided by it too; the fast map has to reproduce that.
  void Spread(LONG k, LONG m) {
    for (LONG p : around_[static_cast<size_t>(k)]) {
      for (LONG j : Corners(polygons_[static_cast<size_t>(p)])) {
        if (j == k) continue;
        // The offer uses the straight distance between any two corners of a shared polygon, so
        // quad diagonals count as steps.
        const Real offer = map_[k].distance + Len(points_[j] - points_[k]);
        if (offer < map_[j].distance) {
          map_[j] = SeamMapEntry{m, offer};
          Spread(j, m);
        }
      }
    }
  }

  const std::vector<Vector>& points_;
  const std::vector<CPolygon>& polygons_;
  std::vector<std::vector<LONG>> around_;
  std::vector<SeamMapEntry> map_;
};

class SeamSurfaceMapTest : public kwtest::HostTest {
 protected:
  /// Compares the fast map with the reference, bit for bit.
  void ExpectSameMap(const std::vector<Vector>& points, const std::vector<CPolygon>& polygons,
                     const std::vector<LONG>& pathPoints, const std::string& what) {
    ReferenceSpread reference(points, polygons);
    const std::vector<SeamMapEntry> expected = reference.Map(pathPoints);
    std::vector<SeamPathVertex> path;
    // Path lengths are set to 0; the reference does not read them.
    for (LONG p : pathPoints) path.push_back(SeamPathVertex{p, 0.0});
    const LONG n = static_cast<LONG>(points.size());
    Neighbor neighbor;
    ASSERT_TRUE(neighbor.Init(n, polygons.data(), static_cast<LONG>(polygons.size())));
    std::vector<SeamMapEntry> map(points.size());
    ASSERT_TRUE(BuildSeamSurfaceMap(points.data(), n, polygons.data(), neighbor, path.data(),
                                    static_cast<LONG>(path.size()), map.data()));
    LONG differences = 0;
    for (LONG i = 0; i < n && differences < 5; ++i) {
      // memcmp compares the distances bit for bit, so even values == would accept, such as −0.0
      // and 0.0, count as different; reporting stops after five.
      const Bool same = expected[i].owner == map[i].owner &&
                        std::memcmp(&expected[i].distance, &map[i].distance, sizeof(Real)) == 0;
      if (!same) {
        ++differences;
        ADD_FAILURE() << what << ": point " << i << " expected owner " << expected[i].owner
                      << " at " << expected[i].distance << ", got " << map[i].owner << " at "
                      << map[i].distance;
      }
    }
  }

  static std::vector<CPolygon> GridPolygons(LONG columns, LONG rows, Bool triangles) {
    std::vector<CPolygon> polygons;
    for (LONG r = 0; r + 1 < rows; ++r) {
      for (LONG c = 0; c + 1 < columns; ++c) {
        // Point (r, c) is r · columns + c; with triangles each quad is cut along its a–cc
        // diagonal.
        const LONG a = r * columns + c, b = a + columns, cc = b + 1, d = a + 1;
        if (triangles) {
          polygons.emplace_back(a, b, cc);
          polygons.emplace_back(a, cc, d);
        } else {
          polygons.emplace_back(a, b, cc, d);
        }
      }
    }
    return polygons;
  }
};

// Point 5 is reached from vertex 0 over the diagonal at √2, then vertex 1 claims it at 1. Point 7
// is 1 + √2 whether reached from point 6 or over the diagonal from point 2, both owned by vertex
// 1.
TEST_F(SeamSurfaceMapTest, WorkedExampleOnARowOfSquares) {
  // Three unit squares in a row, the path on the bottom corners 0 and 1; the diagonals count.
  const std::vector<Vector> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0},
                                      {0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}};
  const std::vector<CPolygon> polygons = {CPolygon(0, 4, 5, 1), CPolygon(1, 5, 6, 2),
                                          CPolygon(2, 6, 7, 3)};
  const std::vector<SeamPathVertex> path = {{0, 0.0}, {1, 1.0}};
  Neighbor neighbor;
  ASSERT_TRUE(neighbor.Init(8, polygons.data(), 3));
  std::vector<SeamMapEntry> map(8);
  ASSERT_TRUE(
      BuildSeamSurfaceMap(points.data(), 8, polygons.data(), neighbor, path.data(), 2, map.data()));
  const Real diagonal = std::sqrt(2.0);
  const SeamMapEntry expected[] = {{0, 0.0}, {1, 0.0}, {1, 1.0},      {1, 2.0},
                                   {0, 1.0}, {1, 1.0}, {1, diagonal}, {1, 1.0 + diagonal}};
  for (LONG i = 0; i < 8; ++i) {
    EXPECT_EQ(expected[i].owner, map[i].owner) << i;
    EXPECT_EQ(expected[i].distance, map[i].distance) << i;
  }
}

TEST_F(SeamSurfaceMapTest, RoundingTiesFollowTheVertexByVertexRule) {
  // Vertex 0 (point 2) reaches point 1 at 1 + 2⁻⁵¹, vertex 1 (point 0) at exactly 1. Going on
  // to point 3, three further, both sums round to 4: spreading vertex by vertex, vertex 0 got
  // there first and keeps it, though point 1 itself belongs to vertex 1.
  const std::vector<Vector> points = {
      {0, 0, 0}, {1, 0, 0}, {2 + std::ldexp(1.0, -51), 0, 0}, {4, 0, 0}};
  // Triangles with a repeated corner stand for single edges: 0–1, 2–1 and 1–3.
  const std::vector<CPolygon> polygons = {CPolygon(0, 1, 1), CPolygon(2, 1, 1), CPolygon(1, 3, 3)};
  ExpectSameMap(points, polygons, {2, 0}, "collapsing sums");
  ReferenceSpread reference(points, polygons);
  const auto expected = reference.Map({2, 0});
  EXPECT_EQ(1, expected[1].owner);
  EXPECT_EQ(0, expected[3].owner);
  EXPECT_EQ(4.0, expected[3].distance);
}

// 60 rounds cycle through five kinds of mesh, each a grid of 4 to 15 columns and 3 to 12 rows:
// exact, jittered by up to ±0.15, jittered and cut into triangles, with each odd column on top of
// the even one to its left, and a soup of n random polygons on random points.
TEST_F(SeamSurfaceMapTest, SameDistancesAndOwnersAsTheSpreadOnRandomAndDegenerateMeshes) {
  std::mt19937 random(20240611);
  std::uniform_real_distribution<Real> unit(0.0, 1.0);
  enum class Kind { kExactGrid, kJitteredGrid, kTriangles, kCoincident, kSoup };
  const Kind kinds[] = {Kind::kExactGrid, Kind::kJitteredGrid, Kind::kTriangles, Kind::kCoincident,
                        Kind::kSoup};
  const char* names[] = {"exact grid", "jittered grid", "triangles", "coincident", "soup"};
  for (LONG round = 0; round < 60; ++round) {
    const Kind kind = kinds[round % 5];
    const LONG columns = 4 + static_cast<LONG>(unit(random) * 12);
    const LONG rows = 3 + static_cast<LONG>(unit(random) * 10);
    const LONG n = columns * rows;
    std::vector<Vector> points;
    for (LONG r = 0; r < rows; ++r) {
      for (LONG c = 0; c < columns; ++c) {
        Vector p(c, 0, r);
        if (kind == Kind::kJitteredGrid || kind == Kind::kTriangles) {
          p += Vector(unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5) * 0.3;
        }
        // Every other point of a row on top of its left neighbour: edges of length 0.
        if (kind == Kind::kCoincident && c % 2 == 1) p = Vector(c - 1, 0, r);
        if (kind == Kind::kSoup) p = Vector(unit(random), unit(random), unit(random)) * 10.0;
        points.push_back(p);
      }
    }
    std::vector<CPolygon> polygons = GridPolygons(columns, rows, kind == Kind::kTriangles);
    if (kind == Kind::kSoup) {
      polygons.clear();
      std::uniform_int_distribution<LONG> corner(0, n - 1);
      for (LONG i = 0; i < n; ++i) {
        polygons.emplace_back(corner(random), corner(random), corner(random), corner(random));
      }
    }
    // A path of a few vertices, some points more than once, in a scattered order.
    std::uniform_int_distribution<LONG> pick(0, n - 1);
    std::vector<LONG> path;
    // One to eight vertices drawn at random, so repeats can happen; every third round appends the
    // first again, as a closed loop does.
    const LONG length = 1 + static_cast<LONG>(unit(random) * 8);
    for (LONG i = 0; i < length; ++i) path.push_back(pick(random));
    if (round % 3 == 0) path.push_back(path.front());
    ExpectSameMap(points, polygons, path,
                  std::string(names[round % 5]) + " round " + std::to_string(round));
  }
}

// A spacing of 0.1 has no exact binary value, so sums along different routes to one point round
// differently; on quads and on triangles the fast map must pick the same owner and distance as the
// vertex-by-vertex order.
TEST_F(SeamSurfaceMapTest, ARowOfSourcesOnAnExactGridTiesEverywhere) {
  // Every second point of the middle row: points between two vertices are exactly as far from
  // both, and the sums reach them along many routes.
  const LONG columns = 21, rows = 11;
  std::vector<Vector> points;
  for (LONG r = 0; r < rows; ++r) {
    for (LONG c = 0; c < columns; ++c) points.emplace_back(0.1 * c, 0, 0.1 * r);
  }
  std::vector<LONG> path;
  // Every second point of row 5, columns 0 to 20: eleven vertices.
  for (LONG c = 0; c < columns; c += 2) path.push_back(5 * columns + c);
  for (Bool triangles : {false, true}) {
    ExpectSameMap(points, GridPolygons(columns, rows, triangles), path,
                  triangles ? "triangles" : "quads");
  }
}

// Points 3 to 5 form a triangle sharing no point with the first, and point 6 is in no polygon:
// their entries stay SEAM_UNREACHED with owner 0.
TEST_F(SeamSurfaceMapTest, PointsNoVertexReachesStayUnreached) {
  const std::vector<Vector> points = {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {5, 0, 5},
                                      {6, 0, 5}, {6, 0, 6}, {9, 9, 9}};
  const std::vector<CPolygon> polygons = {CPolygon(0, 1, 2), CPolygon(3, 4, 5)};
  const std::vector<SeamPathVertex> path = {{0, 0.0}};
  Neighbor neighbor;
  ASSERT_TRUE(neighbor.Init(7, polygons.data(), 2));
  std::vector<SeamMapEntry> map(7);
  ASSERT_TRUE(
      BuildSeamSurfaceMap(points.data(), 7, polygons.data(), neighbor, path.data(), 1, map.data()));
  for (LONG i : {3, 4, 5, 6}) {
    EXPECT_EQ(SEAM_UNREACHED, map[i].distance) << i;
    EXPECT_EQ(0, map[i].owner) << i;
  }
  EXPECT_EQ(1.0, map[1].distance);
}

// Vertices at every fifth point make the map's working storage grow past its first blocks.
// Allocation k of the build fails for k from 1 until it succeeds, and each attempt must leave the
// live block count as it was.
TEST_F(SeamSurfaceMapTest, FailsCleanlyWhenMemoryRunsOut) {
  PolygonObject* grid = kwtest::MakeGrid(100, 100, 99, 99);
  ASSERT_NE(grid, nullptr);
  const LONG n = grid->GetPointCount();
  Neighbor neighbor;
  ASSERT_TRUE(neighbor.Init(n, grid->GetPolygonR(), grid->GetPolygonCount()));
  // Sources all over the grid, so the labels outgrow the heap's first blocks.
  std::vector<SeamPathVertex> path;
  for (LONG p = 0; p < n; p += 5) path.push_back(SeamPathVertex{p, 0.0});
  std::vector<SeamMapEntry> map(static_cast<size_t>(n));
  const LLONG live = kwhost::memory::LiveBlocks();
  LLONG failures = 0;
  for (LLONG k = 1; k < 40; ++k) {
    kwhost::memory::FailAllocation(k);
    const Bool ok = BuildSeamSurfaceMap(grid->GetPointR(), n, grid->GetPolygonR(), neighbor,
                                        path.data(), static_cast<LONG>(path.size()), map.data());
    kwhost::memory::FailAllocation(0);
    EXPECT_EQ(live, kwhost::memory::LiveBlocks()) << "allocation " << k;
    if (ok) break;
    ++failures;
  }
  EXPECT_GE(failures, 3) << "the per-point array and at least two heap blocks";
  BaseObject* object = grid;
  BaseObject::Free(object);
}

// ---------------------------------------------------------------------------------------------
// Offsets and the per-point rule

TEST(SeamKernel, PointAtLengthBlendsBetweenVertices) {
  const SeamPathVertex vertices[] = {{0, 0.0}, {1, 10.0}, {2, 10.0}, {3, 30.0}};
  const Vector positions[] = {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {10, 5, 20}};
  const SeamPathView path{vertices, positions, 4};
  EXPECT_EQ(Vector(0, 0, 0), SeamPointAtLength(path, 0.0));
  EXPECT_EQ(Vector(4, 0, 0), SeamPointAtLength(path, 4.0));
  EXPECT_EQ(Vector(10, 0, 0), SeamPointAtLength(path, 10.0)) << "the first vertex at 10";
  EXPECT_EQ(Vector(10, 5, 5), SeamPointAtLength(path, 15.0));
  EXPECT_EQ(Vector(10, 5, 20), SeamPointAtLength(path, 30.0));
  EXPECT_EQ(Vector(10, 5, 20), SeamPointAtLength(path, 31.0)) << "beyond the end: the last";
  EXPECT_EQ(Vector(0, 0, 0), SeamPointAtLength(path, -1.0));
  EXPECT_EQ(Vector(0, 0, 0), SeamPointAtLength(path, std::nan("")));
}

// Each vertex's offset is share × strength × (partner point − vertex), the partner point lying at
// the same fraction of the partner path's length unless matching by index is asked for and both
// counts agree. For A by length, vertex 1 at fraction 0.5 pairs with (20, 0, 10): 0.5 × (10, 0,
// 10) = (5, 0, 5).
TEST(SeamKernel, OffsetsByIndexAndByLength) {
  // A: three vertices 0, 10, 20 along X at z = 0; B: two vertices 0 and 40 at z = 10.
  const SeamPathVertex a[] = {{0, 0.0}, {1, 10.0}, {2, 20.0}};
  const Vector pa[] = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}};
  const SeamPathVertex b[] = {{3, 0.0}, {4, 40.0}};
  const Vector pb[] = {{0, 0, 10}, {40, 0, 10}};
  const SeamPathView viewA{a, pa, 3}, viewB{b, pb, 2};
  // A profile rising from 0 to 1 scales each offset by its value at the vertex's fraction of the
  // path.
  const SplineData ramp({{0, 0}, {1, 1}});

  struct Case {
    const char* what;
    SeamPathView path, partner;
    SeamOffsetSettings settings;
    std::vector<Vector> offsets;
  } cases[] = {
      // Counts differ: by length even when asked to match by index.
      {"A by length", viewA, viewB, {true, 0.5, 1.0, nullptr}, {{0, 0, 5}, {5, 0, 5}, {10, 0, 5}}},
      {"B by length, share 1 − bias",
       viewB,
       viewA,
       {true, 0.25, 1.0, nullptr},
       {{0, 0, -2.5}, {-5, 0, -2.5}}},
      {"strength",
       viewA,
       viewB,
       {false, 0.5, 2.0, nullptr},
       {{0, 0, 10}, {10, 0, 10}, {20, 0, 10}}},
      {"profile at the fraction of the length",
       viewA,
       viewB,
       {false, 1.0, 1.0, &ramp},
       {{0, 0, 0}, {5, 0, 5}, {20, 0, 10}}},
  };
  for (const Case& c : cases) {
    std::vector<Vector> offsets(static_cast<size_t>(c.path.count));
    SeamOffsets(c.path, c.partner, c.settings, offsets.data());
    for (size_t i = 0; i < offsets.size(); ++i) {
      EXPECT_TRUE(VectorNear(c.offsets[i], offsets[i], 1e-12)) << c.what << " " << i;
    }
  }

  // By index the profile is read at i / count: the last vertex does not reach the curve's end.
  const SeamPathVertex c3[] = {{5, 0.0}, {6, 10.0}, {7, 20.0}};
  const Vector pc[] = {{0, 0, 10}, {10, 0, 10}, {20, 0, 10}};
  std::vector<Vector> offsets(3);
  SeamOffsets(viewA, SeamPathView{c3, pc, 3}, {true, 1.0, 1.0, &ramp}, offsets.data());
  EXPECT_TRUE(VectorNear(Vector(0, 0, 0), offsets[0]));
  EXPECT_TRUE(VectorNear(Vector(0, 0, 10.0 / 3), offsets[1]));
  EXPECT_TRUE(VectorNear(Vector(0, 0, 20.0 / 3), offsets[2]));

  // A path of length 0 pairs every vertex with the partner's first and reads the profile at 0.
  const SeamPathVertex still[] = {{8, 0.0}, {9, 0.0}};
  const Vector ps[] = {{1, 1, 1}, {1, 1, 1}};
  offsets.assign(2, Vector());
  SeamOffsets(SeamPathView{still, ps, 2}, viewA, {false, 1.0, 1.0, &ramp}, offsets.data());
  EXPECT_EQ(Vector(), offsets[0]);
  SeamOffsets(SeamPathView{still, ps, 2}, viewA, {false, 1.0, 1.0, nullptr}, offsets.data());
  EXPECT_EQ(Vector(-1, -1, -1), offsets[1]);
}

// SeamTarget adds to q each row's offset for the point's owner, scaled by 1 − distance/radius or
// by the radius curve, and nothing at or past the radius or when unreached. A point at distance 0
// from just one row takes that row's offset alone; on both rows it sums both. Example: 20/3 from A
// with radius 10 keeps a third of (0, 0, 12), (0, 0, 4), while B at 12 adds nothing.
TEST(SeamKernel, TargetAndBlend) {
  const Vector offsetsA[] = {{0, 0, 6}, {0, 0, 12}};
  const Vector offsetsB[] = {{3, 0, 0}, {0, 0, -6}};
  const SplineData flat({{0, 0.5}, {1, 0.5}});
  const SeamFollowSettings linear{10.0, nullptr, offsetsA, offsetsB};
  const SeamFollowSettings curved{10.0, &flat, offsetsA, offsetsB};
  const SeamFollowSettings none{0.0, nullptr, offsetsA, offsetsB};
  const Vector q(1, 2, 3);
  struct Case {
    const char* what;
    SeamMapEntry a, b;
    const SeamFollowSettings* settings;
    Vector target;
  } cases[] = {
      {"on A", {1, 0.0}, {0, 4.0}, &linear, q + Vector(0, 0, 12)},
      {"on B", {1, 5.0}, {0, 0.0}, &linear, q + Vector(3, 0, 0)},
      {"on both", {0, 0.0}, {1, 0.0}, &linear, q + Vector(0, 0, 0)},
      {"a third of A's offset", {1, 10.0 * 2 / 3}, {0, 12.0}, &linear, q + Vector(0, 0, 4)},
      {"both sides within the radius", {0, 5.0}, {1, 5.0}, &linear, q + Vector(0, 0, 3 - 3)},
      {"the radius curve", {0, 5.0}, {0, 9.0}, &curved, q + Vector(1.5, 0, 3)},
      {"at the radius: nothing", {0, 10.0}, {0, 10.0}, &linear, q},
      {"radius 0: only the rows", {0, 1.0}, {0, 1.0}, &none, q},
      {"unreached", {0, SEAM_UNREACHED}, {0, SEAM_UNREACHED}, &linear, q},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(VectorNear(c.target, SeamTarget(q, c.a, c.b, *c.settings), 1e-12)) << c.what;
  }
  const SeamFollowSettings endless{std::numeric_limits<Real>::infinity(), nullptr, offsetsA,
                                   offsetsB};
  EXPECT_EQ(q, SeamTarget(q, {0, SEAM_UNREACHED}, {0, SEAM_UNREACHED}, endless))
      << "an endless radius still reaches only connected points";

  // SeamBlend moves q toward t by its third argument clamped to [0, 1] times its fourth: 0.5 × 0.5
  // = 0.25 of (10, 0, 0) gives (3.5, 2, 3). When t equals q the result is q, even for a NaN
  // weight.
  const Vector t(11, 2, 3);
  EXPECT_EQ(Vector(6, 2, 3), SeamBlend(q, t, 1.0, 0.5));
  EXPECT_EQ(Vector(3.5, 2, 3), SeamBlend(q, t, 0.5, 0.5));
  EXPECT_EQ(t, SeamBlend(q, t, 7.0, 1.0)) << "the falloff weight is clamped";
  EXPECT_EQ(q, SeamBlend(q, t, -1.0, 1.0));
  EXPECT_EQ(q, SeamBlend(q, q, 0.5, std::nan(""))) << "an unpulled point stays, whatever";
}

// ---------------------------------------------------------------------------------------------
// The deformer in a document

class SeamTest : public kwtest::DeformerTest {
 protected:
  void SetUp() override {
    DeformerTest::SetUp();
    sheet = AddMesh(kSheet.Points(), kSheet.Polygons());
    ASSERT_NE(sheet, nullptr);
    // Row A is side 1 of the quads below row 2 and row B side 3 of the quads above row 3, so each
    // tag holds one row of four edges facing the other across the slit.
    rowA = AddEdgeSelection(sheet, "rowA", kSheet.RowEdges(kRowA, true));
    rowB = AddEdgeSelection(sheet, "rowB", kSheet.RowEdges(kRowB, false));
    seam = AddDeformer(ID_KWSEAM, sheet);
    ASSERT_NE(seam, nullptr);
    Params(seam)->SetLink(SEAM_EDGESA, rowA);
    Params(seam)->SetLink(SEAM_EDGESB, rowB);
  }

  // KWSeam exposes its kept paths, maps, counts and rebuild flag, which the tests read directly.
  KWSeam* Data() const { return seam->GetNodeData<KWSeam>(); }

  /// The deformed point at (row, column).
  Vector At(LONG row, LONG column) const {
    return Deformed(sheet)[static_cast<size_t>(row * kSheet.columns + column)];
  }

  PolygonObject* sheet = nullptr;
  SelectionTag* rowA = nullptr;
  SelectionTag* rowB = nullptr;
  BaseObject* seam = nullptr;
};

TEST_F(SeamTest, DefaultsAndDimension) {
  // Defaults: strength 1, radius 20, bias 0.5, matching by index, no profile. Before any
  // evaluation there is no path and a rebuild is pending; the dimension is a fixed box of half
  // size 100 round the origin, overwriting what the caller passed.
  const BaseContainer* bc = Params(seam);
  EXPECT_EQ(1.0, bc->GetReal(SEAM_STRENGTH));
  EXPECT_EQ(20.0, bc->GetReal(SEAM_RADIUS));
  EXPECT_EQ(0.5, bc->GetReal(SEAM_BIAS));
  EXPECT_TRUE(bc->GetBool(SEAM_MATCHPOINTS));
  EXPECT_FALSE(bc->GetBool(SEAM_REVERSEA));
  EXPECT_EQ(nullptr, bc->GetCustomDataType(SEAM_PROFILE, CUSTOMDATATYPE_SPLINE));
  EXPECT_EQ(0, Data()->GetOwnHandleCount());
  EXPECT_TRUE(Data()->NeedsRebuild());
  EXPECT_EQ(nullptr, Data()->PathA());
  Vector centre(1, 1, 1), half;
  Data()->GetDimension(seam, &centre, &half);
  EXPECT_EQ(Vector(), centre);
  EXPECT_EQ(Vector(100, 100, 100), half);
}

TEST_F(SeamTest, DescriptionNamesEveryParameterWithItsType) {
  Description description;
  ASSERT_TRUE(kwhost::GetNodeDescription(seam, description));
  const struct {
    LONG id;
    const char* ident;
    DescType type;
  } expected[] = {
      {SEAM_EDGESA, "SEAM_EDGESA", DescType::Link},
      {SEAM_EDGESB, "SEAM_EDGESB", DescType::Link},
      {SEAM_REVERSEA, "SEAM_REVERSEA", DescType::Bool},
      {SEAM_REVERSEB, "SEAM_REVERSEB", DescType::Bool},
      {SEAM_MATCHPOINTS, "SEAM_MATCHPOINTS", DescType::Bool},
      {SEAM_BIAS, "SEAM_BIAS", DescType::Real},
      {SEAM_STRENGTH, "SEAM_STRENGTH", DescType::Real},
      {SEAM_RADIUS, "SEAM_RADIUS", DescType::Real},
      {SEAM_RADIUSCURVE, "SEAM_RADIUSCURVE", DescType::Spline},
      {SEAM_PROFILE, "SEAM_PROFILE", DescType::Spline},
      {DEFORMERBASE_MAPNAME, "DEFORMERBASE_MAPNAME", DescType::String},
  };
  // Each parameter must be found by id with the right identifier and type; the falloff's
  // parameters belong to the same description.
  for (const auto& e : expected) {
    const Description::Entry* entry = description.Find(e.id);
    ASSERT_NE(nullptr, entry) << e.ident;
    EXPECT_EQ(e.ident, entry->bc.GetString(DESC_IDENT));
    EXPECT_EQ(e.type, entry->type) << e.ident;
  }
  EXPECT_NE(nullptr, description.Find(FALLOFF_MODE));
}

/// The expectation of a case that moves points only along Z: row r ends at z[r].
std::function<Vector(LONG, LONG, const Vector&)> RowsAtZ(std::array<Real, 6> z) {
  // Rows keep their X, lie at Y = 0, and row r moves to z[r].
  return [z](LONG r, LONG, const Vector& p) { return Vector(p.x, 0, z[static_cast<size_t>(r)]); };
}

// With the defaults (radius 20, bias 0.5, strength 1) rows A (z = 0) and B (z = 10) each move half
// their gap, to z = 5. The row 10 from A follows at 1 − 10/20 = 0.5 of A's 5, to −7.5, and
// likewise 20 − 2.5 = 17.5 above B; rows 20 away are at the radius and stay.
TEST_F(SeamTest, RowsMeetWhereTheParametersSay) {
  const SplineData ramp({{0, 0}, {1, 1}});
  const SplineData full({{0, 1}, {1, 1}});
  struct Case {
    const char* what;
    std::function<void(BaseContainer*)> set;
    // The expected point at (row, column) of the sheet, which starts at (10 · column, 0, z).
    std::function<Vector(LONG row, LONG column, const Vector& rest)> expected;
  } cases[] = {
      {"bias 0.5: partners meet at their midpoints; the next rows follow half as much",
       [](BaseContainer*) {}, RowsAtZ({-20, -7.5, 5, 5, 17.5, 30})},
      {"bias 0: row A stays, row B moves onto it",
       [](BaseContainer* bc) { bc->SetReal(SEAM_BIAS, 0.0); }, RowsAtZ({-20, -10, 0, 0, 15, 30})},
      {"bias beyond 1 counts as 1", [](BaseContainer* bc) { bc->SetReal(SEAM_BIAS, 3.0); },
       RowsAtZ({-20, -5, 10, 10, 20, 30})},
      {"two thirds of the radius away: a third of the owner's offset",
       [](BaseContainer* bc) { bc->SetReal(SEAM_RADIUS, 15.0); },
       RowsAtZ({-20, -10 + 5.0 / 3, 5, 5, 20 - 5.0 / 3, 30})},
      {"radius 0: only the rows move", [](BaseContainer* bc) { bc->SetReal(SEAM_RADIUS, 0.0); },
       [](LONG r, LONG, const Vector& p) {
         // With no radius only the points on the rows move, each half the gap.
         return r == kRowA || r == kRowB ? Vector(p.x, 0, 5) : p;
       }},
      {"a negative radius counts as 0", [](BaseContainer* bc) { bc->SetReal(SEAM_RADIUS, -5.0); },
       [](LONG r, LONG, const Vector& p) {
         return r == kRowA || r == kRowB ? Vector(p.x, 0, 5) : p;
       }},
      {"strength", [](BaseContainer* bc) { bc->SetReal(SEAM_STRENGTH, 0.5); },
       RowsAtZ({-20, -8.75, 2.5, 7.5, 18.75, 30})},
      {"the radius curve replaces the linear fall",
       [&full](BaseContainer* bc) { bc->SetData(SEAM_RADIUSCURVE, GeData(full)); },
       RowsAtZ({-20, -5, 5, 5, 15, 30})},
      {"the profile, read at i / 5 along each row",
       [&ramp](BaseContainer* bc) { bc->SetData(SEAM_PROFILE, GeData(ramp)); },
       [](LONG r, LONG c, const Vector& p) {
         // By index the profile is read at c/5, so column 4 gets 4/5 of the half gap, not all of
         // it; the neighbouring rows follow half of that.
         const Real pull = 5.0 * c / 5;  // half the gap times the profile
         const Real z[] = {-20, -10 + pull / 2, pull, 10 - pull, 20 - pull / 2, 30};
         return Vector(p.x, 0, z[r]);
       }},
      {"by length on evenly spaced rows: the same as by index",
       [](BaseContainer* bc) { bc->SetBool(SEAM_MATCHPOINTS, false); },
       RowsAtZ({-20, -7.5, 5, 5, 17.5, 30})},
      // Partners are A_i and B_(4 − i): both meet at x = 20; the next rows follow half way.
      {"reversing one row pairs its first vertex with the other's last",
       [](BaseContainer* bc) { bc->SetBool(SEAM_REVERSEB, true); },
       [](LONG r, LONG c, const Vector& p) {
         // A_c pairs with B_(4 − c) at x = 40 − 10c, and their midpoint is x = 20 for every
         // column, so both rows gather at (20, 0, 5) while the rows 10 away move half of dx and
         // half of dz.
         const Real dx = 20.0 - 10.0 * c;
         if (r == kRowA || r == kRowB) return Vector(20, 0, 5);
         if (r == kRowA - 1) return Vector(p.x + dx / 2, 0, -7.5);
         if (r == kRowB + 1) return Vector(p.x + dx / 2, 0, 17.5);
         return p;
       }},
      {"both links on one tag: nothing moves",
       [this](BaseContainer* bc) { bc->SetLink(SEAM_EDGESB, rowA); },
       [](LONG, LONG, const Vector& p) { return p; }},
  };
  const auto rest = kwtest::Points(sheet);
  // A fresh deformer for each case, so no setting or kept path carries over from the previous one.
  for (const Case& c : cases) {
    BaseObject::Free(seam);
    seam = AddDeformer(ID_KWSEAM, sheet);
    Params(seam)->SetLink(SEAM_EDGESA, rowA);
    Params(seam)->SetLink(SEAM_EDGESB, rowB);
    c.set(Params(seam));
    ASSERT_TRUE(Evaluate()) << c.what;
    for (LONG r = 0; r < static_cast<LONG>(kSheet.rowZ.size()); ++r) {
      for (LONG col = 0; col < kSheet.columns; ++col) {
        const Vector p = rest[static_cast<size_t>(r * kSheet.columns + col)];
        EXPECT_TRUE(VectorNear(c.expected(r, col, p), At(r, col), 1e-12))
            << c.what << ": row " << r << " column " << col;
      }
    }
  }
}

TEST_F(SeamTest, RowsOfDifferentCountsPairByRelativeLength) {
  // Row B takes only its first three points (length 20) against row A's five (length 40).
  BaseTag* old = rowB;
  // Tag Free takes its pointer by reference, hence the BaseTag* copy.
  BaseTag::Free(old);
  rowB = AddEdgeSelection(sheet, "rowB", kSheet.RowEdges(kRowB, false, 0, 2));
  Params(seam)->SetLink(SEAM_EDGESB, rowB);
  ASSERT_TRUE(Params(seam)->GetBool(SEAM_MATCHPOINTS));
  ASSERT_TRUE(Evaluate());
  // Five vertices against three: matching by index can't apply, so vertices pair by fraction of
  // length.
  ASSERT_EQ(5, Data()->CountA());
  ASSERT_EQ(3, Data()->CountB());
  // A_i (x = 10 i) pairs with the point of B at half its length, x = 5 i, and goes half way.
  for (LONG i = 0; i < 5; ++i) {
    EXPECT_TRUE(VectorNear(Vector(7.5 * i, 0, 5), At(kRowA, i), 1e-12)) << "A " << i;
  }
  // B_k (x = 10 k) pairs with the point of A at the same fraction, x = 20 k.
  for (LONG k = 0; k < 3; ++k) {
    EXPECT_TRUE(VectorNear(Vector(15.0 * k, 0, 5), At(kRowB, k), 1e-12)) << "B " << k;
  }
}

TEST_F(SeamTest, AClosedLoopComesBackToItsFirstPoint) {
  // The four sides of one quad of the lower half.
  BaseTag* old = rowA;
  BaseTag::Free(old);
  const LONG quad = kSheet.Quad(0, 1);
  // The four sides of one quad make a closed path of five vertices ending where it began.
  rowA = AddEdgeSelection(sheet, "loop", {4 * quad, 4 * quad + 1, 4 * quad + 2, 4 * quad + 3});
  Params(seam)->SetLink(SEAM_EDGESA, rowA);
  ASSERT_TRUE(Evaluate());
  ASSERT_EQ(5, Data()->CountA());
  EXPECT_EQ(Data()->PathA()[0].point, Data()->PathA()[4].point);
  // The loop's first point is owned by its last vertex.
  EXPECT_EQ(4, Data()->SurfaceMapA()[Data()->PathA()[0].point].owner);
  EXPECT_EQ(0.0, Data()->SurfaceMapA()[Data()->PathA()[0].point].distance);
}

TEST_F(SeamTest, WeightsAndDifferenceMaps) {
  std::vector<SReal> weights(30, 1.0f);
  // The restriction holds row A at weight 0 and gives B's middle point 0.5; the difference map
  // records displacement over the maximum distance 10.
  for (LONG c = 0; c < 5; ++c) weights[kRowA * 5 + c] = 0.0f;  // row A held
  weights[kRowB * 5 + 2] = 0.5f;
  AddVertexMap(sheet, "w", weights);
  AddVertexMap(sheet, "moved", std::vector<SReal>(30, 0.9f));
  AddRestriction(seam, "w");
  Params(seam)->SetString(DEFORMERBASE_MAPNAME, "moved");
  Params(seam)->SetReal(DEFORMERBASE_MAXDISTANCE, 10.0);
  Params(seam)->SetLong(DEFORMERBASE_MAPMODE, DEFORMERBASE_MAPMODE_ANGLE);  // distance anyway
  const auto rest = kwtest::Points(sheet);
  ASSERT_TRUE(Evaluate());
  for (LONG c = 0; c < 5; ++c) EXPECT_EQ(rest[kRowA * 5 + c], At(kRowA, c)) << c;
  // B's middle point moves half of its 5, to 10 − 2.5 = 7.5, and the next point the full 5, so B's
  // pull is not scaled by row A's weight.
  EXPECT_TRUE(VectorNear(Vector(20, 0, 7.5), At(kRowB, 2), 1e-12));
  EXPECT_TRUE(VectorNear(Vector(30, 0, 5), At(kRowB, 3), 1e-12));
  const auto values = MapValues(FindTagByName(sheet, "moved", Tvertexmap));
  // Values are displacement over 10: 0.25 for B's middle point, 0.5 for the next, 0.25 for the
  // point above that, which follows half of B's 5, and 0 for the far row and for held row A.
  EXPECT_EQ(0.0f, values[kRowA * 5]);
  EXPECT_FLOAT_EQ(0.25f, values[kRowB * 5 + 2]);
  EXPECT_FLOAT_EQ(0.5f, values[kRowB * 5 + 3]);
  EXPECT_FLOAT_EQ(0.25f, values[(kRowB + 1) * 5 + 3]);
  EXPECT_EQ(0.0f, values[0]);
  // The deform cache carries the same map values as the mesh.
  EXPECT_EQ(values, MapValues(FindTagByName(sheet->GetDeformCache(), "moved", Tvertexmap)));

  // A sphere falloff around row B's last point, hard-edged: only that point moves.
  SetSphereFalloff(seam, 1.0);
  // Moving the deformer to B's last point (40, 0, 10) puts the sphere of radius 1 round that point
  // alone.
  seam->SetMg(Matrix(Vector(40, 0, 10), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
  ASSERT_TRUE(Evaluate());
  for (LONG i = 0; i < 30; ++i) {
    if (i == kRowB * 5 + 4) {
      EXPECT_TRUE(VectorNear(Vector(40, 0, 5), Deformed(sheet)[i], 1e-12));
    } else {
      EXPECT_EQ(rest[i], Deformed(sheet)[i]) << i;
    }
  }
}

TEST_F(SeamTest, NothingMovesUnlessBothTagsSitOnTheDeformedObject) {
  const auto rest = kwtest::Points(sheet);
  PolygonObject* other = AddMesh(kSheet.Points(), kSheet.Polygons());
  ASSERT_NE(other, nullptr);
  SelectionTag* elsewhere = AddEdgeSelection(other, "rowB", kSheet.RowEdges(kRowB, false));
  BaseTag* vertexMap = AddVertexMap(sheet, "notEdges", std::vector<SReal>(30, 1.0f));
  struct Case {
    const char* what;
    BaseList2D* a;
    BaseList2D* b;
  } cases[] = {
      {"no link A", nullptr, rowB},
      {"no link B", rowA, nullptr},
      {"tags on two objects", rowA, elsewhere},
      {"a link to something other than an edge selection", rowA, vertexMap},
      {"a link to an object", rowA, sheet},
  };
  // Links that are missing, on different objects, to a vertex map or to the object itself must
  // give no path and no movement, while the evaluation still succeeds.
  for (const Case& c : cases) {
    Params(seam)->SetLink(SEAM_EDGESA, c.a);
    Params(seam)->SetLink(SEAM_EDGESB, c.b);
    ASSERT_TRUE(Evaluate()) << c.what;
    EXPECT_EQ(rest, Deformed(sheet)) << c.what;
    EXPECT_EQ(0, Data()->CountA()) << c.what;
  }

  // Both tags on the object, the deformer under another one.
  Params(seam)->SetLink(SEAM_EDGESA, rowA);
  Params(seam)->SetLink(SEAM_EDGESB, rowB);
  BaseObject* moved = AddDeformer(ID_KWSEAM, other);
  Params(moved)->SetLink(SEAM_EDGESA, rowA);
  Params(moved)->SetLink(SEAM_EDGESB, rowB);
  // Only the deformer under `other` runs; its links name the sheet's tags, which are not on the
  // object it deforms.
  seam->SetDeformMode(false);
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(kwtest::Points(other), Deformed(other));
  EXPECT_EQ(0, moved->GetNodeData<KWSeam>()->CountA());

  // An empty row: no deformation, and the next evaluation tries again.
  seam->SetDeformMode(true);
  // With B's selection empty there is no path to build: nothing moves, and the rebuild stays
  // pending so a later evaluation tries again.
  rowB->GetBaseSelect()->DeselectAll();
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(rest, Deformed(sheet));
  EXPECT_TRUE(Data()->NeedsRebuild());
}

// A spline has points but no polygons: Modify succeeds and its three points stay.
TEST_F(SeamTest, APolygonObjectIsNeeded) {
  BaseObject* spline = BaseObject::Alloc(Ospline);
  ASSERT_NE(spline, nullptr);
  ASSERT_TRUE(ToPoint(spline)->ResizePoints(3));
  EXPECT_TRUE(Modify(seam, spline));
  EXPECT_EQ(3, ToPoint(spline)->GetPointCount());
  BaseObject::Free(spline);
}

// ---------------------------------------------------------------------------------------------
// Keeping the paths and maps

TEST_F(SeamTest, MovingPointsKeepsTheOldDistancesUntilATopologyMessage) {
  ASSERT_TRUE(Evaluate());
  ASSERT_FALSE(Data()->NeedsRebuild());
  const LONG below = (kRowA - 1) * 5 + 2;
  // The point below row A at column 2 is 10 from A's nearest vertex.
  EXPECT_EQ(10.0, Data()->SurfaceMapA()[below].distance);

  // Move the row below A further away: the map keeps 10, so the point still follows half.
  for (LONG c = 0; c < 5; ++c) sheet->GetPointW()[(kRowA - 1) * 5 + c].z = -15.0;
  sheet->Message(MSG_UPDATE);
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(10.0, Data()->SurfaceMapA()[below].distance);
  EXPECT_TRUE(VectorNear(Vector(20, 0, -12.5), At(kRowA - 1, 2), 1e-12));

  // MSG_POINTS_CHANGED asks for a rebuild: the new distance 15 gives 1 − 15/20 = 0.25, so 5 × 0.25
  // = 1.25 up from −15.
  sheet->Message(MSG_POINTS_CHANGED);
  EXPECT_TRUE(Data()->NeedsRebuild());
  ASSERT_TRUE(Evaluate());
  EXPECT_EQ(15.0, Data()->SurfaceMapA()[below].distance);
  EXPECT_TRUE(VectorNear(Vector(20, 0, -15 + 5 * 0.25), At(kRowA - 1, 2), 1e-12));
}

// In these cases the reversal flags, the linked tag, the selected edges, a tag's name and the
// point count make CheckDirty ask for a rebuild and raise the data dirty count, while strength,
// radius, the deformer's matrix and point positions keep the built paths.
TEST_F(SeamTest, CheckDirtyRebuildsOnlyOnItsTriggers) {
  SelectionTag* copyB = AddEdgeSelection(sheet, "rowB copy", kSheet.RowEdges(kRowB, false));
  struct Case {
    const char* what;
    std::function<void()> change;
    Bool rebuilds;
  } cases[] = {
      {"nothing", [] {}, false},
      {"strength", [this] { Params(seam)->SetReal(SEAM_STRENGTH, 0.3); }, false},
      {"radius", [this] { Params(seam)->SetReal(SEAM_RADIUS, 7.0); }, false},
      {"moving the deformer",
       [this] {
         seam->SetMg(Matrix(Vector(5, 0, 0), {1, 0, 0}, {0, 1, 0}, {0, 0, 1}));
       },
       false},
      {"moving points",
       [this] {
         sheet->GetPointW()[0].y = 3.0;
         sheet->Message(MSG_UPDATE);
       },
       false},
      {"reverse A", [this] { Params(seam)->SetBool(SEAM_REVERSEA, true); }, true},
      {"reverse B", [this] { Params(seam)->SetBool(SEAM_REVERSEB, true); }, true},
      {"another tag for B", [this, copyB] { Params(seam)->SetLink(SEAM_EDGESB, copyB); }, true},
      {"an edge more in tag A", [this] { rowA->GetBaseSelect()->Select(0); }, true},
      {"tag A renamed", [this] { rowA->SetName("renamed"); }, true},
      {"a point more on the carrier", [this] { sheet->ResizePoints(31); }, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Evaluate()) << c.what;
    ASSERT_FALSE(Data()->NeedsRebuild()) << c.what;
    // A check with nothing changed must leave no rebuild pending.
    Data()->CheckDirty(seam, doc);
    ASSERT_FALSE(Data()->NeedsRebuild()) << c.what;
    const LLONG dirty = seam->GetDirty(DIRTYFLAGS_DATA);
    c.change();
    Data()->CheckDirty(seam, doc);
    EXPECT_EQ(c.rebuilds, Data()->NeedsRebuild()) << c.what;
    if (c.rebuilds) {
      EXPECT_GT(seam->GetDirty(DIRTYFLAGS_DATA), dirty) << c.what;
    }
  }
}

TEST_F(SeamTest, TopologyMessagesAskForARebuild) {
  // Each topology message is answered true and leaves a rebuild pending; MSG_UPDATE is answered
  // without one.
  for (LONG type : {MSG_POINTS_CHANGED, MSG_POLYGONS_CHANGED, MSG_POINTS_REBUILT,
                    MSG_POLYGONS_REBUILT, MSG_EDGES_REBUILT}) {
    ASSERT_TRUE(Evaluate());
    ASSERT_FALSE(Data()->NeedsRebuild());
    EXPECT_TRUE(seam->Message(type));
    EXPECT_TRUE(Data()->NeedsRebuild()) << type;
  }
  ASSERT_TRUE(Evaluate());
  EXPECT_TRUE(seam->Message(MSG_UPDATE));
  EXPECT_FALSE(Data()->NeedsRebuild());
}

TEST_F(SeamTest, ACopyStartsWithoutPathsAndBuildsItsOwn) {
  ASSERT_TRUE(Evaluate());
  // A clone copies the parameters but not the built paths, and starts with a rebuild pending.
  BaseObject* copy = seam->GetClone();
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->GetNodeData<KWSeam>()->NeedsRebuild());
  EXPECT_EQ(nullptr, copy->GetNodeData<KWSeam>()->PathA());
  EXPECT_EQ(Params(seam)->GetReal(SEAM_RADIUS), Params(copy)->GetReal(SEAM_RADIUS));
  BaseObject::Free(copy);
}

TEST_F(SeamTest, ABuildThatRunsOutOfMemoryKeepsNoHalfBuiltSide) {
  AddVertexMap(sheet, "moved", std::vector<SReal>(30, 0.9f));
  Params(seam)->SetString(DEFORMERBASE_MAPNAME, "moved");
  const char* const kSeamTag = "vexwarp\\source\\kwseam";
  // Blocks counted under this tag before evaluating are those the deformer itself holds.
  const LLONG instanceBlocks = kwhost::memory::LiveBlocks(kSeamTag);  // the deformer itself
  ASSERT_TRUE(Evaluate());
  BaseObject* cache = sheet->GetDeformCache();
  ASSERT_NE(cache, nullptr);
  const auto rest = kwtest::Points(sheet);
  const auto deformed = Deformed(sheet);
  LLONG failures = 0, offsetFailures = 0;
  // Each attempt resets the cache's points and map, forces a rebuild with MSG_POLYGONS_CHANGED and
  // fails allocation n. A failed build must leave no path, map or count, a rebuild pending and no
  // blocks beyond the instance's own; a failure after the build, in the offsets' block, keeps the
  // whole build. The points stay at rest either way.
  for (LLONG n = 1;; ++n) {
    ASSERT_LT(n, 40) << "never succeeded";
    std::copy(rest.begin(), rest.end(), ToPoint(cache)->GetPointW());
    ClearVertexMap(static_cast<VariableTag*>(FindTagByName(cache, "moved", Tvertexmap)));
    seam->Message(MSG_POLYGONS_CHANGED);
    const LLONG live = kwhost::memory::LiveBlocks();
    kwhost::memory::FailAllocation(n);
    const Bool ok = Modify(seam, cache);
    kwhost::memory::FailAllocation(0);
    if (ok) {
      EXPECT_EQ(deformed, kwtest::Points(cache));
      EXPECT_FALSE(Data()->NeedsRebuild());
      break;
    }
    EXPECT_EQ(rest, kwtest::Points(cache)) << "allocation " << n;
    if (Data()->PathA()) {
      // The build went through and the offsets failed: the build is whole and kept.
      ++offsetFailures;
      EXPECT_TRUE(Data()->PathB() && Data()->SurfaceMapA() && Data()->SurfaceMapB());
      EXPECT_EQ(5, Data()->CountB());
      EXPECT_FALSE(Data()->NeedsRebuild());
      continue;
    }
    ++failures;
    EXPECT_EQ(nullptr, Data()->PathB()) << "allocation " << n;
    EXPECT_EQ(nullptr, Data()->SurfaceMapA()) << "allocation " << n;
    EXPECT_EQ(nullptr, Data()->SurfaceMapB()) << "allocation " << n;
    EXPECT_EQ(0, Data()->CountA());
    EXPECT_EQ(0, Data()->CountB());
    EXPECT_TRUE(Data()->NeedsRebuild());
    EXPECT_EQ(instanceBlocks, kwhost::memory::LiveBlocks(kSeamTag)) << "allocation " << n;
    // The live block count may drop but must not grow.
    EXPECT_GE(live, kwhost::memory::LiveBlocks()) << "allocation " << n;
  }
  // The paths' scratch and results, both maps, the adjacency and the heaps each fail once; so
  // does the block of offsets.
  EXPECT_GE(failures, 12);
  EXPECT_EQ(1, offsetFailures);
}

TEST_F(SeamTest, AnEvaluationFailsCleanlyWhereverMemoryRunsOut) {
  AddVertexMap(sheet, "moved", std::vector<SReal>(30, 0.0f));
  Params(seam)->SetString(DEFORMERBASE_MAPNAME, "moved");
  ExpectEvaluationFailsCleanly(sheet, "moved", kRowA * kSheet.columns);
}

TEST_F(SeamTest, AnEvaluationWithKeptMapsAllocatesTheSameForAnySize) {
  // The per-point loop allocates nothing: the offsets are the only block of an evaluation.
  const auto allocationsFor = [this](LONG columns) {
    PolygonObject* grid = kwtest::MakeGrid(10.0 * columns, 100, columns, 10);
    EXPECT_NE(grid, nullptr);
    doc->InsertObject(grid, nullptr, nullptr);
    // Rows 4 and 6 of the grid: side 3 of the quads above row 4 and of those above row 6.
    std::vector<LONG> a, b;
    for (LONG c = 0; c < columns; ++c) {
      a.push_back(4 * (4 * columns + c) + 3);
      b.push_back(4 * (6 * columns + c) + 3);
    }
    SelectionTag* tagA = AddEdgeSelection(grid, "a", a);
    SelectionTag* tagB = AddEdgeSelection(grid, "b", b);
    BaseObject* deformer = AddDeformer(ID_KWSEAM, grid);
    Params(deformer)->SetLink(SEAM_EDGESA, tagA);
    Params(deformer)->SetLink(SEAM_EDGESB, tagB);
    EXPECT_TRUE(Evaluate());
    kwhost::memory::AllocationCounter counter;
    EXPECT_TRUE(Evaluate());
    const LLONG count = counter.Count();
    BaseObject* object = grid;
    BaseObject::Free(object);
    return count;
  };
  // The fixture's deformer is freed first, so only the grid's deformer adds to the count.
  BaseObject::Free(seam);
  EXPECT_EQ(allocationsFor(10), allocationsFor(1000));
}

}  // namespace
