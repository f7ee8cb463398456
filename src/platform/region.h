// Window outlines made of pixel rectangles, built from Win32 RGNDATA records.
#pragma once

#include <QRegion>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace platform {

// The region a RGNDATA record describes: a 32-byte header (dwSize 32, iType 1,
// nCount, nRgnSize = nCount * 16, rcBound) followed by nCount rectangles
// (left, top, right, bottom; right and bottom exclusive), all little-endian.
// No region when the block is shorter than its header says, or the header is
// not that of a rectangle list: an all-zero record has none.
std::optional<QRegion> ExtCreateRegion(std::span<const std::uint8_t> data);

// The bytes of a record that are in use: dwSize + nRgnSize, the header and
// its rectangles; 0 for a block too short to hold a header.
std::size_t regionDataSize(std::span<const std::uint8_t> record);

// The pixels a region covers.
std::int64_t pixelCount(const QRegion &region);

} // namespace platform
