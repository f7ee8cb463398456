/*
 * Decodes a binary rectangle list into a QRegion, counts its pixels and scales it to device
 * pixels. The little-endian readers do no bounds checks, so callers test the span's length first.
 * Scaling sends both edges of each rectangle through the same rounding, which keeps neighbours
 * that share an edge touching. Nothing here holds state between calls.
 */
#include "region.h"

#include <QList>
#include <QRect>
#include <QtMath>

namespace platform {

namespace {

std::uint32_t u32(std::span<const std::uint8_t> d, std::size_t at)
{
    // Each byte is widened before its shift; as a promoted int, a high byte of 0x80 or more would
    // reach the sign bit.
    return std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 | std::uint32_t(d[at + 2]) << 16
        | std::uint32_t(d[at + 3]) << 24;
}

std::int32_t i32(std::span<const std::uint8_t> d, std::size_t at)
{
    return std::int32_t(u32(d, at));
}

} // namespace

std::optional<QRegion> ExtCreateRegion(std::span<const std::uint8_t> data)
{
    constexpr std::size_t headerSize = 32;
    constexpr std::uint32_t rdhRectangles = 1;
    if (data.size() < headerSize)
        return std::nullopt;
    const std::uint32_t dwSize = u32(data, 0);
    const std::uint32_t iType = u32(data, 4);
    const std::uint32_t nCount = u32(data, 8);
    const std::uint32_t nRgnSize = u32(data, 12);
    if (dwSize != headerSize || iType != rdhRectangles)
        return std::nullopt;
    // nRgnSize may be 0 or larger than needed, as Windows allows; the rectangles must be there.
    if (nCount > (data.size() - headerSize) / 16 || (nRgnSize != 0 && nRgnSize < nCount * 16))
        return std::nullopt;

    QList<QRect> rects;
    rects.reserve(nCount);
    for (std::uint32_t i = 0; i < nCount; ++i) {
        const std::size_t at = headerSize + i * 16;
        const std::int32_t left = i32(data, at), top = i32(data, at + 4);
        const std::int32_t right = i32(data, at + 8), bottom = i32(data, at + 12);
        // Empty or inverted rectangles are dropped. Exclusive edges subtract directly: left 2,
        // right 5 gives width 3.
        if (right > left && bottom > top)
            rects.append(QRect(left, top, right - left, bottom - top));
    }
    QRegion region;
    region.setRects(rects.constData(), int(rects.size()));
    return region;
}

std::size_t regionDataSize(std::span<const std::uint8_t> record)
{
    if (record.size() < 16)
        return 0;
    // Widened before adding, so where size_t is 64-bit the sum cannot wrap.
    return std::size_t(u32(record, 0)) + std::size_t(u32(record, 12));
}

std::int64_t pixelCount(const QRegion &region)
{
    // A region's rectangles never overlap, so no pixel is counted twice.
    std::int64_t n = 0;
    for (const QRect &r : region)
        n += std::int64_t(r.width()) * r.height();
    return n;
}

int deviceEdge(int edge, qreal ratio)
{
    return qRound(edge * ratio);
}

QRegion deviceRegion(const QRegion &region, qreal ratio)
{
    if (ratio == 1)
        return region;
    QList<QRect> rects;
    rects.reserve(region.rectCount());
    for (const QRect &r : region) {
        // QRect's corner is inclusive, hence the - 1. At ratio 1.5, column 1 has edges 2 and 3, so
        // it maps to column 2 alone.
        const QRect mapped(QPoint(deviceEdge(r.left(), ratio), deviceEdge(r.top(), ratio)),
                           QPoint(deviceEdge(r.left() + r.width(), ratio) - 1,
                                  deviceEdge(r.top() + r.height(), ratio) - 1));
        // Below ratio 1 edges can meet: at 0.5, column 1 has both at 1 and vanishes.
        if (!mapped.isEmpty())
            rects.append(mapped);
    }
    QRegion result;
    if (ratio > 1) {
        // Every pixel keeps at least one device pixel and the edges their order,
        // so the rectangles stay banded as setRects wants them.
        result.setRects(rects.constData(), int(rects.size()));
    } else {
        for (const QRect &r : rects)
            result += r;
    }
    return result;
}

} // namespace platform
