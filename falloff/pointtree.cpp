#include "falloff/pointtree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "falloff/lanes.h"

namespace {

// Points per leaf: a part is split while it holds more.
constexpr LONG kLeafSize = 16;
// The nodes' bounds and the position are single precision, rounded outwards and to nearest.
// Whatever a child's oriented box gives for a position is then within this much of what
// exact arithmetic gives, relative to the sizes of the numbers involved (a few units in the last
// place of a float, with room to spare) ...
constexpr Real kFloatSlack = 0x1p-20;
// ... and within this relative growth.
constexpr Real kGrow = 1.0 + 0x1p-18;

// Positions are searched through the tree while the sum of their coordinates' sizes stays below
// this, so that no product or sum of the single-precision bounds overflows.
constexpr Real kReach = 1e37;

// A float per child of a node; the compiler uses what vector registers the machine has.
typedef float Lanes __attribute__((vector_size(PointTree::kWidth * sizeof(float))));

/// The float nearest to `v` that is not above it (below: not below it).
float FloatBelow(Real v) {
  float f = static_cast<float>(v);
  if (static_cast<Real>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
float FloatAbove(Real v) {
  float f = static_cast<float>(v);
  if (static_cast<Real>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

}  // namespace

struct PointTree::Best {
  Real distanceSq = kNoDistance;  ///< of the nearest point so far
  LONG index = 0;                 ///< its index in the object
  LONG leaf = -1;                 ///< the leaf holding it, -1 while none
  // A child whose oriented box, measured in single precision, gives a squared distance
  // above this holds no point as near as `distanceSq`; kept up to date with `distanceSq`.
  float limit = std::numeric_limits<float>::infinity();
  Real slack = 0.0;  ///< the rounding margin for the position searched from

  /// Renews `limit` after `distanceSq` changed: a child holding a point at squared distance
  /// `distanceSq` measures at most sqrt(distanceSq) + slack, grown by kGrow, from the position.
  void Renew() {
    const Real reach = std::sqrt(distanceSq) * kGrow + slack;
    limit = FloatAbove(reach * reach * kGrow);
  }
};

void PointTree::Clear() {
  GeFree(nodes_);
  GeFree(leaves_);
  GeFree(xs_);
  GeFree(ys_);
  GeFree(zs_);
  GeFree(indices_);
  GeFree(waiting_);
  GeFree(found_);
  nodeCount_ = leafCount_ = pointCount_ = 0;
  radius_ = 0.0;
  hintLeaf_ = -1;
}

Bool PointTree::Build(const Vector* points, LONG count, const char* sourceTag) {
  Clear();
  // A point that is not finite is at no finite distance from anything: it can never be the
  // nearest, so it stays out of the tree.
  LONG finite = 0;
  for (LONG i = 0; i < count; ++i) finite += IsFinite(points[i]) ? 1 : 0;
  if (finite == 0) return true;
  xs_ = GeAllocArray<Real>(finite, sourceTag, __LINE__);
  ys_ = GeAllocArray<Real>(finite, sourceTag, __LINE__);
  zs_ = GeAllocArray<Real>(finite, sourceTag, __LINE__);
  indices_ = GeAllocArray<LONG>(finite, sourceTag, __LINE__);
  // A part is split into halves while it holds more than kLeafSize points, so every leaf holds
  // at least kLeafSize / 2; every inner node has at least two children.
  const LONG leafCapacity = finite / (kLeafSize / 2) + 1;
  leaves_ = GeAllocArray<Leaf>(leafCapacity, sourceTag, __LINE__);
  nodes_ = GeAllocArray<Node>(leafCapacity, sourceTag, __LINE__);
  if (!xs_ || !ys_ || !zs_ || !indices_ || !leaves_ || !nodes_) {
    Clear();
    return false;
  }
  for (LONG i = 0, j = 0; i < count; ++i) {
    if (IsFinite(points[i])) indices_[j++] = i;
  }
  pointCount_ = finite;

  // The build orders indices_; the coordinates are read from the object's points meanwhile.
  struct Builder {
    PointTree& tree;
    const Vector* source;

    /// Orders part [begin, end) so that its lower half along its widest extent comes first;
    /// returns where the upper half starts.
    LONG Halve(LONG begin, LONG end) {
      LONG* order = tree.indices_;
      Vector lo = source[order[begin]], hi = lo;
      for (LONG i = begin; i < end; ++i) {
        const Vector& p = source[order[i]];
        lo = Vector(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
        hi = Vector(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
      }
      const Vector extent = hi - lo;
      const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0
                       : extent.y >= extent.z                       ? 1
                                                                    : 2;
      auto coordinate = [&](LONG i) {
        const Vector& p = source[i];
        return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
      };
      const LONG middle = begin + (end - begin) / 2;
      std::nth_element(order + begin, order + middle, order + end,
                       [&](LONG a, LONG b) { return coordinate(a) < coordinate(b); });
      return middle;
    }

    /// Builds the node over [begin, end): its parts are the halves, and the halves of each half
    /// that holds more than a leaf. Returns the node's index.
    LONG Build(LONG begin, LONG end) {
      const LONG index = tree.nodeCount_++;
      LONG parts[kWidth + 1];
      int partCount = 0;
      parts[partCount++] = begin;
      if (end - begin > kLeafSize) {
        const LONG middle = Halve(begin, end);
        if (middle - begin > kLeafSize) parts[partCount++] = Halve(begin, middle);
        parts[partCount++] = middle;
        if (end - middle > kLeafSize) parts[partCount++] = Halve(middle, end);
      }
      parts[partCount] = end;
      Node node;
      for (int c = 0; c < kWidth; ++c) {
        // A slot not in use is never looked at; it gets bounds no position reaches anyway.
        for (int k = 0; k < 3; ++k) {
          node.low[k][c] = node.high[k][c] = std::numeric_limits<float>::infinity();
          for (int a = 0; a < 3; ++a) node.axis[a][k][c] = 0.0f;
        }
        node.child[c] = -1;
      }
      node.count = partCount;
      for (int c = 0; c < partCount; ++c) {
        const LONG* order = tree.indices_ + parts[c];
        const LONG count = parts[c + 1] - parts[c];
        SpatialBounds bounds;
        bounds.Fit(count, [&](LONG i) { return source[order[i]]; });
        for (int a = 0; a < 3; ++a) {
          // The oriented box is refitted around the directions as rounded to floats.
          const float axis[3] = {static_cast<float>(bounds.axes[a].x),
                                 static_cast<float>(bounds.axes[a].y),
                                 static_cast<float>(bounds.axes[a].z)};
          const Vector direction(axis[0], axis[1], axis[2]);
          Real low = Dot(direction, source[order[0]]), high = low;
          for (LONG i = 1; i < count; ++i) {
            const Real along = Dot(direction, source[order[i]]);
            low = std::min(low, along);
            high = std::max(high, along);
          }
          for (int k = 0; k < 3; ++k) node.axis[a][k][c] = axis[k];
          node.low[a][c] = FloatBelow(low);
          node.high[a][c] = FloatAbove(high);
        }
        if (bounds.radius > tree.radius_) tree.radius_ = bounds.radius;
      }
      for (int c = 0; c < partCount; ++c) {
        if (parts[c + 1] - parts[c] <= kLeafSize) {
          const LONG leaf = tree.leafCount_++;
          tree.leaves_[leaf] = Leaf{parts[c], parts[c + 1] - parts[c]};
          node.child[c] = ~leaf;
        } else {
          node.child[c] = Build(parts[c], parts[c + 1]);
        }
      }
      tree.nodes_[index] = node;
      return index;
    }
  };
  Builder{*this, points}.Build(0, finite);
  waiting_ = GeAllocArray<Pending>(nodeCount_ * kWidth, sourceTag, __LINE__);
  found_ = GeAllocArray<Pending>(nodeCount_ * kWidth, sourceTag, __LINE__);
  if (!waiting_ || !found_) {
    Clear();
    return false;
  }
  for (LONG i = 0; i < finite; ++i) {
    const Vector& p = points[indices_[i]];
    xs_[i] = p.x;
    ys_[i] = p.y;
    zs_[i] = p.z;
  }
  return true;
}

void PointTree::ScanLeaf(LONG leaf, const Vector& local, Best& best) const {
  // The squared distances first, all of them at once (the same operations in the same order as
  // DistanceSq, so the same numbers), then the scan's rule over the few that can count: nearer,
  // or as near with a lower index.
  const Leaf& l = leaves_[leaf];
  Real distances[kLeafSize];
  const Real* xs = xs_ + l.first;
  const Real* ys = ys_ + l.first;
  const Real* zs = zs_ + l.first;
  for (LONG i = 0; i < l.count; ++i) {
    const Real dx = xs[i] - local.x, dy = ys[i] - local.y, dz = zs[i] - local.z;
    distances[i] = dx * dx + dy * dy + dz * dz;
  }
  Bool changed = false;
  for (LONG i = 0; i < l.count; ++i) {
    const Real d = distances[i];
    if (!(d <= best.distanceSq)) continue;
    const LONG index = indices_[l.first + i];
    if (d < best.distanceSq || (best.leaf >= 0 && index < best.index)) {
      best.distanceSq = d;
      best.index = index;
      best.leaf = leaf;
      changed = true;
    }
  }
  if (changed) best.Renew();
}

LONG PointTree::Nearest(const Vector& local, Real* distanceSq) const {
  const Real size = std::abs(local.x) + std::abs(local.y) + std::abs(local.z);
  Best best;
  best.slack = kFloatSlack * (size + radius_);
  if (leafCount_ > 0 && !(size <= kReach)) {
    // Too far out for the single-precision bounds (or not a number): every leaf is scanned.
    for (LONG leaf = 0; leaf < leafCount_; ++leaf) ScanLeaf(leaf, local, best);
  } else if (leafCount_ > 0) {
    // The leaf of the last answer is a near candidate for a position next to the last one:
    // searching it first prunes most of the tree at once. It only lowers the first bound, so
    // every point at least as near is still visited, and the answer is the same.
    const LONG hint = hintLeaf_;
    if (hint >= 0) ScanLeaf(hint, local, best);
    const Lanes lx = Lanes{} + static_cast<float>(local.x);
    const Lanes ly = Lanes{} + static_cast<float>(local.y);
    const Lanes lz = Lanes{} + static_cast<float>(local.z);
    // What the oriented boxes of a node's children measure from the position, squared.
    auto measure = [&](const Node& node) {
      Lanes oriented = Lanes{};
      for (int a = 0; a < 3; ++a) {
        const Lanes along = LoadLanes<Lanes>(node.axis[a][0]) * lx +
                            LoadLanes<Lanes>(node.axis[a][1]) * ly +
                            LoadLanes<Lanes>(node.axis[a][2]) * lz;
        const Lanes g =
            GapLanes(along, LoadLanes<Lanes>(node.low[a]), LoadLanes<Lanes>(node.high[a]));
        oriented += g * g;
      }
      return oriented;
    };
    // First straight down the nearest child to a leaf, which usually holds the answer or one as
    // near as makes no difference to the pruning, setting the other children that may hold a
    // point as near aside. Not a number (a position beyond single precision) keeps a child open.
    Pending* waiting = waiting_;
    Pending* found = found_;
    LONG count = 0;
    for (LONG at = 0;;) {
      const Node& node = nodes_[at];
      const Lanes bound = measure(node);
      int nearest = -1;
      for (int c = 0; c < node.count; ++c) {
        if (bound[c] > best.limit) continue;
        if (nearest < 0 || bound[c] < bound[nearest]) {
          if (nearest >= 0) waiting[count++] = {node.child[nearest], bound[nearest]};
          nearest = c;
        } else {
          waiting[count++] = {node.child[c], bound[c]};
        }
      }
      if (nearest < 0) break;
      at = node.child[nearest];
      if (at < 0) {
        if (~at != hint) ScanLeaf(~at, local, best);
        break;
      }
    }
    // Then what was set aside, a level at a time: the nodes of one level are measured
    // independently of each other, so the processor overlaps their reading and arithmetic
    // instead of waiting for each before choosing the next. Each is checked again against the
    // limit first, as the limit may have fallen since it was set aside.
    while (count > 0) {
      LONG foundCount = 0;
      for (LONG k = 0; k < count; ++k) {
        const Pending pending = waiting[k];
        if (pending.bound > best.limit) continue;
        if (pending.child < 0) {
          if (~pending.child != hint) ScanLeaf(~pending.child, local, best);
          continue;
        }
        const Node& node = nodes_[pending.child];
        const Lanes bound = measure(node);
        for (int c = 0; c < node.count; ++c) {
          if (!(bound[c] > best.limit)) found[foundCount++] = {node.child[c], bound[c]};
        }
      }
      std::swap(waiting, found);
      count = foundCount;
    }
  }
  hintLeaf_ = best.leaf;
  if (distanceSq) *distanceSq = best.distanceSq;
  return best.leaf >= 0 ? best.index : 0;
}
