#include "tessellum/core/selection_marquee.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <vector>

#include "tessellum/core/canvas.h"
#include "tessellum/core/selection_mask.h"

namespace vl {

namespace {

// Directions of unit edges; turning right (clockwise on screen) is +1.
enum Dir : std::uint8_t { kEast = 0, kSouth = 1, kWest = 2, kNorth = 3 };
constexpr std::int32_t kDx[4] = {1, 0, -1, 0};
constexpr std::int32_t kDy[4] = {0, 1, 0, -1};

std::uint64_t key(std::int32_t x, std::int32_t y) { return std::uint64_t(std::uint32_t(x)) << 32 | std::uint32_t(y); }

struct Edge {
  std::int32_t x, y;  // start vertex
  Dir dir;
  bool used = false;
};

}  // namespace

Path SelectionMarquee::outlineOfMask(const SelectionMask& mask, std::int32_t scale) {
  Path path;
  const Size size = mask.size();
  const auto selected = [&](std::int32_t x, std::int32_t y) { return mask.value(x, y) != 0; };
  // Boundary edges with the selection on their right (y down): top edges run east, right edges
  // south, bottom edges west, left edges north. Holes come out the other way round.
  std::vector<Edge> edges;
  for (std::int32_t ty = 0; ty < mask.rows(); ++ty) {
    for (std::int32_t tx = 0; tx < mask.columns(); ++tx) {
      if (!mask.tile(tx, ty)) continue;
      const std::int32_t x0 = tx * SelectionMask::kSide, y0 = ty * SelectionMask::kSide;
      const std::int32_t x1 = std::min(size.width, x0 + SelectionMask::kSide);
      const std::int32_t y1 = std::min(size.height, y0 + SelectionMask::kSide);
      const SelectionMask::MaskTile& tile = *mask.tile(tx, ty);
      // Neighbours inside the tile are read directly; only the tile's rim asks the mask.
      const auto at = [&](std::int32_t x, std::int32_t y) {
        if (x >= x0 && x < x1 && y >= y0 && y < y1) {
          return tile[std::size_t(y - y0) * SelectionMask::kSide + std::size_t(x - x0)] != 0;
        }
        return selected(x, y);
      };
      for (std::int32_t y = y0; y < y1; ++y) {
        for (std::int32_t x = x0; x < x1; ++x) {
          if (!tile[std::size_t(y - y0) * SelectionMask::kSide + std::size_t(x - x0)]) continue;
          if (!at(x, y - 1)) edges.push_back({x, y, kEast});
          if (!at(x + 1, y)) edges.push_back({x + 1, y, kSouth});
          if (!at(x, y + 1)) edges.push_back({x + 1, y + 1, kWest});
          if (!at(x - 1, y)) edges.push_back({x, y + 1, kNorth});
        }
      }
    }
  }
  if (edges.empty()) return path;
  // Outgoing edges per vertex: two only where two pixels meet diagonally.
  std::unordered_map<std::uint64_t, std::array<std::int32_t, 2>> outgoing;
  outgoing.reserve(edges.size());
  for (std::size_t i = 0; i < edges.size(); ++i) {
    auto [it, fresh] = outgoing.try_emplace(key(edges[i].x, edges[i].y), std::array<std::int32_t, 2>{-1, -1});
    it->second[it->second[0] < 0 ? 0 : 1] = std::int32_t(i);
  }
  for (std::size_t start = 0; start < edges.size(); ++start) {
    if (edges[start].used) continue;
    std::vector<PointD> polygon;
    std::size_t current = start;
    while (!edges[current].used) {
      Edge& e = edges[current];
      e.used = true;
      const std::int32_t nx = e.x + kDx[e.dir], ny = e.y + kDy[e.dir];
      const auto found = outgoing.find(key(nx, ny));
      if (found == outgoing.end()) break;  // cannot happen: boundary loops always close
      const auto& next = found->second;
      // Where two pixels touch at a corner, turn right: the pixels stay separate loops.
      std::int32_t chosen = next[0];
      if (next[1] >= 0 && edges[std::size_t(next[1])].dir == Dir((e.dir + 1) % 4)) chosen = next[1];
      const Edge& following = edges[std::size_t(chosen)];
      if (following.dir != e.dir) polygon.push_back(PointD{double(nx) * scale, double(ny) * scale});
      current = std::size_t(chosen);
    }
    path.addPolygon(std::move(polygon));
  }
  return path;
}

Path SelectionMarquee::pathWithScale(std::int32_t scale, const Canvas& canvas) {
  const auto mask = canvas.selectionMask();
  if (!mask || scale < 1) return Path{};
  if (builds_ > 0 && generation_ == mask->generation() && scale_ == scale) return cached_;
  cached_ = outlineOfMask(*mask, scale);
  generation_ = mask->generation();
  scale_ = scale;
  ++builds_;
  return cached_;
}

}  // namespace vl
