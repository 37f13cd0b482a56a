#include "falloff/pointtree.h"

#include <algorithm>
#include <cmath>

namespace {

// Points per leaf: a leaf is split while it holds more.
constexpr LONG kLeafSize = 64;
// Median splits halve the points at every level, so 2^31 points need fewer levels than this.
constexpr int kMaxDepth = 64;
// Rounding margin of the oriented bound, relative to the sizes of the numbers involved; far above
// the few units in the last place that its dot products (and axes) can be off by.
constexpr Real kOrientedSlack = 1e-13;
// The oriented bound is squared and shrunk by this factor, which covers the rounding of DistanceSq.
constexpr Real kShrink = 1.0 - 1e-12;

Bool IsFinite(const Vector& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

}  // namespace

void PointTree::Clear() {
  GeFree(nodes_);
  GeFree(points_);
  GeFree(indices_);
  nodeCount_ = 0;
  pointCount_ = 0;
  depth_ = 0;
  hint_ = -1;
}

Bool PointTree::Build(const Vector* points, LONG count, const char* sourceTag) {
  Clear();
  // A point that is not finite is at no finite distance from anything: it can never be the
  // nearest, so it stays out of the tree.
  LONG finite = 0;
  for (LONG i = 0; i < count; ++i) finite += IsFinite(points[i]) ? 1 : 0;
  if (finite == 0) return true;
  points_ = GeAllocArray<Vector>(finite, sourceTag, __LINE__);
  indices_ = GeAllocArray<LONG>(finite, sourceTag, __LINE__);
  // Leaves hold at least kLeafSize / 2 points, so there are at most finite / 4 + 1 of them.
  const LONG capacity = finite / (kLeafSize / 2) * 2 + 2;
  nodes_ = GeAllocArray<Node>(capacity, sourceTag, __LINE__);
  if (!points_ || !indices_ || !nodes_) {
    Clear();
    return false;
  }
  for (LONG i = 0, j = 0; i < count; ++i) {
    if (IsFinite(points[i])) indices_[j++] = i;
  }
  pointCount_ = finite;
  // The build orders indices_; the coordinates are read from the object's points meanwhile.
  const Vector* source = points;
  struct Builder {
    PointTree& tree;
    const Vector* source;
    LONG Build(LONG begin, LONG end, LONG level) {
      if (level > tree.depth_) tree.depth_ = level;
      const LONG index = tree.nodeCount_++;
      Node& node = tree.nodes_[index];
      node = Node();
      const LONG* order = tree.indices_ + begin;
      node.bounds.Fit(end - begin, [&](LONG i) { return source[order[i]]; });
      if (end - begin <= kLeafSize) {
        node.first = begin;
        node.count = end - begin;
        return index;
      }
      const Vector extent = node.bounds.hi - node.bounds.lo;
      const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0
                       : extent.y >= extent.z                       ? 1
                                                                    : 2;
      auto coordinate = [&](LONG i) {
        const Vector& p = source[i];
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
      };
      const LONG middle = begin + (end - begin) / 2;
      std::nth_element(tree.indices_ + begin, tree.indices_ + middle, tree.indices_ + end,
                       [&](LONG a, LONG b) { return coordinate(a) < coordinate(b); });
      tree.nodes_[index].first = -1;
      Build(begin, middle, level + 1);
      const LONG second = Build(middle, end, level + 1);
      tree.nodes_[index].second = second;
      return index;
    }
  };
  Builder{*this, source}.Build(0, finite, 1);
  for (LONG i = 0; i < finite; ++i) points_[i] = points[indices_[i]];
  return true;
}

Real PointTree::LowerBound(const Node& node, const Vector& local, Real localLength) const {
  const Real box = node.bounds.BoxDistanceSq(local);
  const Real oriented =
      node.bounds.OrientedDistance(local) - kOrientedSlack * (localLength + node.bounds.radius);
  if (!(oriented > 0.0)) return box;
  const Real orientedSq = oriented * oriented * kShrink;
  return orientedSq > box ? orientedSq : box;
}

LONG PointTree::Nearest(const Vector& local, Real* distanceSq) const {
  LONG nearest = 0;
  Real best = kNoDistance;
  Bool found = false;
  // The point found last is a near candidate for a position next to the last one: starting
  // from it prunes most of the tree at once. It only lowers the first bound, so every point at
  // least as near is still visited and the answer is the same.
  LONG nearestAt = -1;
  if (hint_ >= 0 && hint_ < pointCount_) {
    const Real d = DistanceSq(points_[hint_], local);
    if (d < kNoDistance) {
      best = d;
      nearest = indices_[hint_];
      nearestAt = hint_;
      found = true;
    }
  }
  if (nodeCount_ > 0) {
    const Real localLength = Len(local);
    struct Pending {
      LONG node;
      Real bound;
    };
    Pending stack[kMaxDepth + 1];
    int top = 0;
    stack[top++] = {0, LowerBound(nodes_[0], local, localLength)};
    while (top > 0) {
      const Pending pending = stack[--top];
      // A bound equal to the best may still hide an equally near point of lower index.
      if (pending.bound > best) continue;
      const Node& node = nodes_[pending.node];
      if (node.first >= 0) {
        for (LONG i = node.first; i < node.first + node.count; ++i) {
          const Real d = DistanceSq(points_[i], local);
          if (d < best || (d == best && found && indices_[i] < nearest)) {
            best = d;
            nearest = indices_[i];
            nearestAt = i;
            found = true;
          }
        }
        continue;
      }
      const LONG first = pending.node + 1, second = node.second;
      const Real firstBound = LowerBound(nodes_[first], local, localLength);
      const Real secondBound = LowerBound(nodes_[second], local, localLength);
      // The nearer child goes on top, to be searched first.
      const Bool firstNearer = firstBound <= secondBound;
      const Pending near = firstNearer ? Pending{first, firstBound} : Pending{second, secondBound};
      const Pending far = firstNearer ? Pending{second, secondBound} : Pending{first, firstBound};
      if (!(far.bound > best)) stack[top++] = far;
      if (!(near.bound > best)) stack[top++] = near;
    }
  }
  hint_ = nearestAt;
  if (distanceSq) *distanceSq = best;
  return nearest;
}
