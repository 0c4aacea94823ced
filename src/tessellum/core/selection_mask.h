#pragma once
// The canvas's selection: an 8-bit mask at canvas size in 64 × 64 tiles, a null tile being
// unselected. Immutable once made (a change makes a new mask); each mask carries a generation
// number no other mask shares, so drawings derived from it can be cached. Any thread.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tessellum/core/values.h"

namespace vl {

class SelectionMask {
 public:
  static constexpr std::int32_t kSide = 64;
  using MaskTile = std::array<std::uint8_t, std::size_t(kSide) * kSide>;

  // A mask of the size from row-major values (width × height bytes, 0 = unselected); null for a
  // size outside 1...kMaxSide or a byte count that does not match.
  static std::shared_ptr<const SelectionMask> fromValues(Size size, const std::vector<std::uint8_t>& values);
  // From tiles in row-major order, columns × rows of them (null = unselected).
  static std::shared_ptr<const SelectionMask> fromTiles(Size size, std::vector<std::shared_ptr<const MaskTile>> tiles);

  Size size() const { return size_; }
  std::uint64_t generation() const { return generation_; }
  std::int32_t columns() const { return columns_; }
  std::int32_t rows() const { return rows_; }
  const MaskTile* tile(std::int32_t column, std::int32_t row) const {
    return tiles_[std::size_t(row) * std::size_t(columns_) + std::size_t(column)].get();
  }
  // 0 outside the mask.
  std::uint8_t value(std::int32_t x, std::int32_t y) const;
  // True when no pixel is selected.
  bool isEmpty() const;

  SelectionMask(Size size, std::vector<std::shared_ptr<const MaskTile>> tiles);  // use the factories

 private:
  Size size_;
  std::int32_t columns_, rows_;
  std::vector<std::shared_ptr<const MaskTile>> tiles_;
  std::uint64_t generation_;
};

}  // namespace vl
