// The shapes of every window: the figure's poses, the basin and the balloon pieces.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mod_RGN_Data {

// A region record is a Win32 RGNDATA block, byte for byte: a 32-byte header
// (dwSize, iType, nCount, nRgnSize, rcBound, little-endian 32-bit fields) and
// the rectangles in use, then zeros up to the record's capacity.
inline constexpr std::size_t RegionHeaderSize = 32;
inline constexpr std::size_t RectSize = 16;

template<std::size_t Capacity>
struct RegionRecord
{
    static constexpr std::size_t capacity = Capacity;
    static constexpr std::size_t size = RegionHeaderSize + Capacity * RectSize;
    std::array<std::uint8_t, size> bytes{};
};

using SpriteRegionRecord = RegionRecord<38>; // 640 bytes
using TalkRegionRecord = RegionRecord<15>;   // 272 bytes

using SpriteTable = std::array<SpriteRegionRecord, 14>; // frames 0 to 13
using TalkTable = std::array<TalkRegionRecord, 8>;      // frames 10000 to 10007

// Write the records of every frame into the shaping library's tables
// (mod_RGN_Proc::SpriteRegionTable and TalkRegionTable).
void FillSpriteRegionTable();
void FillTalkRegionTable();

} // namespace mod_RGN_Data
