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

// Where the edge between logical pixels edge - 1 and edge falls on a screen
// with ratio device pixels to a logical one: rounded to the nearest, halves
// up, as Qt rounds a window's size and the edges of its mask. A logical pixel
// covers the device pixels from its left edge up to its right one, so at 150 %
// the pixels 0, 1, 2 cover two, one and two device pixels.
int deviceEdge(int edge, qreal ratio);

// region on that screen: every rectangle's edges placed by deviceEdge, which
// is how Qt hands a window's mask to the X server.
QRegion deviceRegion(const QRegion &region, qreal ratio);

} // namespace platform
