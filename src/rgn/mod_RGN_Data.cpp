/*
 * Turns masks drawn as text into the region records that windows are shaped by, and copies the
 * finished tables into mod_RGN_Proc. sprite and talk hand a Mask to record, which has check go
 * over it, then reads it through Mask::row and writes the rectangles and the header with put. The
 * two tables are constexpr, so all of that happens while compiling, and a throw on the way is a
 * build error, not an exception at run time. At run time only the two fill functions act, and they
 * must run before the tables are read.
 */
#include "rgn/mod_RGN_Data.h"

#include "rgn/mod_RGN_Proc.h"

#include <algorithm>
#include <span>
#include <stdexcept>
#include <string_view>

// Every shape is written here once, as a mask of text rows: X for a pixel of
// the shape, a dot for one outside. The records are made from the masks at
// compile time. scripts/make-pictures reads the sprite masks to draw the
// pictures, so keep their declarations in the forms
// "constexpr std::string_view name[] = {...};", "constexpr Mask name{...};"
// and the table's entries as "sprite(name)".

namespace mod_RGN_Data {

namespace {

// A view on text rows: it owns no text, so the arrays it points to must outlive it, as the
// constexpr arrays below do. Several masks can share one array by starting at different columns.
struct Mask
{
    int width;
    int height;
    int top; // the first row written out; rows not written out are empty
    std::span<const std::string_view> rows;
    const Mask *under = nullptr; // where the rows not written out come from, if not empty
    int column = 0; // where the mask starts in its rows, for masks written side by side

    // Gives the text of row y, cut to the mask's own columns. A row not written out is asked of
    // under, and so on down the chain; an empty view at the end means no pixels. In rest, with top
    // 1, row 1 is rows[0] and row 0 is empty.
    constexpr std::string_view row(int y) const
    {
        // A written row wins over under even when it holds only dots, so a pose can erase pixels
        // of the pose beneath it.
        if (y >= top && y < top + int(rows.size()))
            return rows[std::size_t(y - top)].substr(std::size_t(column), std::size_t(width));
        return under ? under->row(y) : std::string_view();
    }
};

// Makes sure of what record relies on. It reads through Mask::row, so rows borrowed from under are
// checked too, against this mask's width.
constexpr void check(const Mask &mask)
{
    // Ending exactly at the height is allowed: squashed has 5 + 27 = 32. The loops over y would
    // never reach a row beyond it, and its pixels would be lost without a word.
    if (mask.top < 0 || mask.top + int(mask.rows.size()) > mask.height)
        throw std::logic_error("mask rows outside the shape");
    for (int y = 0; y < mask.height; ++y) {
        const std::string_view r = mask.row(y);
        if (r.empty())
            continue;
        // substr gives back fewer letters without complaint when the text ends early; such a row
        // is caught here.
        if (int(r.size()) != mask.width)
            throw std::logic_error("mask row of the wrong width");
        for (char c : r) {
            // This also catches a wrong column in masks written side by side: with 8 in place of
            // 9, the rows of rightEnd would begin with the blank between the pieces.
            if (c != 'X' && c != '.')
                throw std::logic_error("mask row with a letter other than X and dot");
        }
    }
}

// Writes value from byte at onwards, lowest byte first, whatever the byte order of the machine.
// 608, the size of 38 rectangles, becomes the bytes 60 02 00 00 in hexadecimal.
template<std::size_t Capacity>
constexpr void put(RegionRecord<Capacity> &record, std::size_t at, std::int32_t value)
{
    const auto v = std::uint32_t(value);
    for (std::size_t i = 0; i < 4; ++i)
        record.bytes[at + i] = std::uint8_t(v >> (8 * i));
}

// The y-x banded decomposition of a mask: consecutive rows with the same runs
// of pixels make a band, and each run of a band one rectangle, band after band
// from the top and from left to right within a band.
template<std::size_t Capacity>
constexpr RegionRecord<Capacity> record(const Mask &mask)
{
    // This has to come first: the loops below index a row up to the mask's width without looking
    // at its length.
    check(mask);
    RegionRecord<Capacity> result;
    std::size_t count = 0;
    // The bounds start inside out, left and top at the far edges and right and bottom at zero, so
    // that the first rectangle replaces them all.
    int left = mask.width, top = mask.height, right = 0, bottom = 0;
    for (int y = 0; y < mask.height;) {
        const std::string_view row = mask.row(y);
        // An empty view has no X either, so rows not written out are skipped together with rows of
        // dots. The indexing below therefore never meets an empty row.
        if (row.find('X') == std::string_view::npos) {
            ++y;
            continue;
        }
        // Rows hold only X and dots, so rows with the same runs read the same.
        int end = y + 1;
        // The texts are compared, wherever they come from, so a written row can share a band with
        // one borrowed from under. In rest, rows 2 to 4 are alike: end stops at 5, and one
        // rectangle from 13, 2 to 19, 5 covers them.
        while (end < mask.height && mask.row(end) == row)
            ++end;
        for (int x = 0; x < mask.width;) {
            if (row[std::size_t(x)] != 'X') {
                ++x;
                continue;
            }
            // runEnd is one past the last pixel, as the right and bottom edges of a rectangle lie
            // outside it. Row 10 of rest gives the runs 8 to 12, 13 to 19 and 20 to 24.
            int runEnd = x + 1;
            while (runEnd < mask.width && row[std::size_t(runEnd)] == 'X')
                ++runEnd;
            // Tested before anything is written, so exactly Capacity rectangles fit and one more
            // stops the build.
            if (count == Capacity)
                throw std::logic_error("more rectangles than the record holds");
            // Rectangles follow the header without gaps: the third, with count still 2, starts at
            // byte 32 + 2 * 16 = 64.
            const std::size_t at = RegionHeaderSize + count * RectSize;
            put(result, at, x);
            put(result, at + 4, y);
            put(result, at + 8, runEnd);
            put(result, at + 12, end);
            ++count;
            left = std::min(left, x);
            right = std::max(right, runEnd);
            x = runEnd;
        }
        // Bands come from the top down, so the first one settles top and the last one leaves its
        // end in bottom.
        top = std::min(top, y);
        bottom = end;
        y = end;
    }
    // Without a rectangle the bounds would still be inside out, so an empty shape is refused.
    if (count == 0)
        throw std::logic_error("a shape without pixels");
    // The header is written last because the count and the bounds are known only now. For basin,
    // with three bands of one run each, the eight fields are 32, 1, 3, 48, 6, 0, 25 and 6.
    put(result, 0, std::int32_t(RegionHeaderSize));
    put(result, 4, 1); // RDH_RECTANGLES
    put(result, 8, std::int32_t(count));
    // The bytes of the rectangles in use only, without the header and the zeros after them.
    put(result, 12, std::int32_t(count * RectSize));
    put(result, 16, left);
    put(result, 20, top);
    put(result, 24, right);
    put(result, 28, bottom);
    return result;
}

// Fixes the capacity to that of the sprite table, so an entry there needs only the mask's name.
constexpr SpriteRegionRecord sprite(const Mask &mask)
{
    return record<SpriteRegionRecord::capacity>(mask);
}

// The same for the balloon pieces, with their smaller capacity of 15 rectangles.
constexpr TalkRegionRecord talk(const Mask &mask)
{
    return record<TalkRegionRecord::capacity>(mask);
}

// The figure standing upright, hands on hips (frame 0), rows 1 to 31.
constexpr std::string_view restRows[] = {
    "..............XXXX..............",
    ".............XXXXXX.............",
    ".............XXXXXX.............",
    ".............XXXXXX.............",
    "..............XXXX..............",
    "...............XX...............",
    ".............XXXXXX.............",
    "...........XXXXXXXXXX...........",
    "..........XXXXXXXXXXXX..........",
    "........XXXX.XXXXXX.XXXX........",
    ".......XXX...XXXXXX...XXX.......",
    ".......XXXX...XXXX...XXXX.......",
    "........XXXXX.XXXX.XXXXX........",
    "...........XXXXXXXXXX...........",
    "............XXXXXXXX............",
    "...........XXXXXXXXXX...........",
    "...........XXXXXXXXXX...........",
    ".............XXXXXX.............",
    ".............XX..XX.............",
    ".............XX..XX.............",
    "............XXX..XXX............",
    "............XX....XX............",
    "............XX....XX............",
    "............XX....XX............",
    "...........XX......XX...........",
    "...........XX......XX...........",
    "...........XX......XX...........",
    "..........XXX......XXX..........",
    "..........XX........XX..........",
    ".......XXXXX........XXXXX.......",
    ".......XXXXX........XXXXX.......",
};
// This pose takes 37 of the 38 rectangles a sprite record holds. Redrawing it with two more runs
// would not compile unless the capacity grows.
constexpr Mask rest{32, 32, 1, restRows};

// The head pressed one row down onto the shoulders (frames 1 to 3): rows 1 to 6
// of the rest pose replaced.
constexpr std::string_view headPressedRows[] = {
    "................................",
    "..............XXXX..............",
    ".............XXXXXX.............",
    ".............XXXXXX.............",
    ".............XXXXXX.............",
    "..............XXXX..............",
};
// The dots written for row 1 hide the top of the head in rest, and from row 7 down the rows are
// those of rest. A change to the body of rest therefore changes this pose as well.
constexpr Mask headPressed{32, 32, 1, headPressedRows, &rest};

// Squashed, the head's top at row 5 (frame 7).
constexpr std::string_view squashedRows[] = {
    "..............XXXX..............",
    ".............XXXXXX.............",
    ".............XXXXXX.............",
    ".............XXXXXX.............",
    ".............XXXXXX.............",
    "..............XXXX..............",
    "...........XXXXXXXXXX...........",
    ".........XXXXXXXXXXXXXX.........",
    ".......XXXXX.XXXXXX.XXXXX.......",
    ".......XXXX..XXXXXX..XXXX.......",
    ".........XXXXXXXXXXXXXX.........",
    "...........XXXXXXXXXX...........",
    "..........XXXXXXXXXXXX..........",
    "..........XXXXXXXXXXXX..........",
    "............XXXXXXXX............",
    "............XXXXXXXX............",
    "............XXX..XXX............",
    "...........XXXX..XXX............",
    "...........XXX....XXX...........",
    "...........XXX....XXX...........",
    "...........XXX....XXX...........",
    "..........XXX......XXX..........",
    "..........XXX......XXX..........",
    "..........XX........XX..........",
    ".......XXXXX........XXXXX.......",
    ".......XXXXX........XXXXX.......",
    ".........XXX........XXX.........",
};
constexpr Mask squashed{32, 32, 5, squashedRows};

// Squashed further, the head's top at row 6 (frame 8).
constexpr std::string_view squashedFurtherRows[] = {
    "..............XXXX..............",
    ".............XXXXXX.............",
    ".............XXXXXX.............",
    ".............XXXXXX.............",
    "..............XXXX..............",
    ".............XXXXXX.............",
    "...........XXXXXXXXXX...........",
    "........XXXXXXXXXXXXXXXX........",
    ".......XXXXXXXXXXXXXXXXXX.......",
    ".......XXXX..XXXXXX..XXXX.......",
    "........XXXXXXXXXXXXXXXX........",
    "...........XXXXXXXXXX...........",
    "............XXXXXXXX............",
    "...........XXXXXXXXXX...........",
    "...........XXXXXXXXXX...........",
    "............XXXXXXXX............",
    "............XXX..XXX............",
    "............XXX..XXX............",
    "...........XXX....XXX...........",
    "...........XXX....XXX...........",
    "...........XX......XX...........",
    "..........XXX......XXX..........",
    ".......XXXXXX......XXXXXX.......",
    ".......XXXXX........XXXXX.......",
    ".......XXXXX........XXXXX.......",
    ".........XXX........XXX.........",
};
constexpr Mask squashedFurther{32, 32, 6, squashedFurtherRows};

// The head's top at row 10 (frame 9).
constexpr std::string_view crouchedRows[] = {
    "..............XXXX..............",
    ".............XXXXXX.............",
    ".............XXXXXX.............",
    "...........XXXXXXXXXX...........",
    "..........XXXXXXXXXXXX..........",
    "........XXXXXXXXXXXXXXXX........",
    ".......XXXXXXXXXXXXXXXXXX.......",
    ".......XXXXXXXXXXXXXXXXXX.......",
    "........XXXXXXXXXXXXXXXX........",
    "..........XXXXXXXXXXXX..........",
    "..........XXXXXXXXXXXX..........",
    "............XXXXXXXX............",
    "............XXXXXXXX............",
    "............XXXXXXXX............",
    "...........XXXX..XXXX...........",
    "...........XXX....XXX...........",
    "...........XXX....XXX...........",
    ".......XX.XXX......XXX.XX.......",
    ".......XXXXXX......XXXXXX.......",
    ".......XXXXX........XXXXX.......",
    "........XXXX........XXXX........",
    ".........XXX........XXX.........",
};
constexpr Mask crouched{32, 32, 10, crouchedRows};

// The head's top at row 16 (frame 10).
constexpr std::string_view kneelingRows[] = {
    "..............XXXX..............",
    ".............XXXXXX.............",
    "...........XXXXXXXXXX...........",
    ".........XXXXXXXXXXXXXX.........",
    ".......XXXXXXXXXXXXXXXXXX.......",
    ".......XXXXXXXXXXXXXXXXXX.......",
    "........XXXXXXXXXXXXXXXX........",
    ".........XXXXXXXXXXXXXX.........",
    "...........XXXXXXXXXX...........",
    "...........XXXX..XXXX...........",
    "..........XXXX....XXXX..........",
    ".......XX.XXXX....XXXX.XX.......",
    ".......XXXXXX......XXXXXX.......",
    ".......XXXXX........XXXXX.......",
    "........XXXX........XXXX........",
    ".........XXX........XXX.........",
};
constexpr Mask kneeling{32, 32, 16, kneelingRows};

// The head's top at row 19 (frame 11).
constexpr std::string_view slumpedRows[] = {
    "..............XXXX..............",
    ".............XXXXXX.............",
    "............XXXXXXXX............",
    "..........XXXXXXXXXXXX..........",
    "........XXXXXXXXXXXXXXXX........",
    "........XXXXXXXXXXXXXXXX........",
    "..........XXXXXXXXXXXX..........",
    ".......XX..XXXXXXXXXX..XX.......",
    ".......XXXXXXXXXXXXXXXXXX.......",
    ".......XXXXXXX....XXXXXXX.......",
    "........XXXXX......XXXXX........",
    ".........XXX........XXX.........",
    ".........XXX........XXX.........",
};
constexpr Mask slumped{32, 32, 19, slumpedRows};

// Flattened into the bottom six rows (frame 12).
constexpr std::string_view flattenedRows[] = {
    "......XX...............XX.......",
    "......XXX.....XXX.....XXX.......",
    "......XXXX.XXXXXXXXX.XXXX.......",
    ".......XXXXXXXXXXXXXXXXX........",
    ".......XXXXXXXXXXXXXXXXX........",
    "........XXX..XXXXX..XXX.........",
};
// The poses end on the bottom row, here 26 + 6 = 32. Raising top without taking a row away fails
// the check.
constexpr Mask flattened{32, 32, 26, flattenedRows};

// The basin (frame 13), 32 by 6.
constexpr std::string_view basinRows[] = {
    "......XXXXXXXXXXXXXXXXXXX.......",
    ".......XXXXXXXXXXXXXXXXX........",
    ".......XXXXXXXXXXXXXXXXX........",
    ".......XXXXXXXXXXXXXXXXX........",
    ".......XXXXXXXXXXXXXXXXX........",
    "........XXXXXXXXXXXXXXX.........",
};
// The height is 6, not 32, to fit the window SetFrameWindowSize makes for frame 13: at 15 twips
// per pixel, 480 by 90 twips are 32 by 6 pixels.
constexpr Mask basin{32, 6, 0, basinRows};

// The balloon's ends, filled, side by side: 10000 (left end with the tail),
// 10001 (right end), 10002 (left end), 10003 (right end with the tail); rows 1 to 17.
constexpr std::string_view filledEndsRows[] = {
    ".......X X....... ......X. X.......",
    ".....XXX XXX..... ....XXX. XXX.....",
    "...XXXXX XXXXX... ..XXXXX. XXXXX...",
    "...XXXXX XXXXX... ..XXXXX. XXXXX...",
    "..XXXXXX XXXXXX.. .XXXXXX. XXXXXX..",
    ".XXXXXXX XXXXXXX. XXXXXXX. XXXXXXX.",
    ".XXXXXXX XXXXXXX. XXXXXXX. XXXXXXX.",
    ".XXXXXXX XXXXXXX. XXXXXXX. XXXXXXX.",
    ".XXXXXXX XXXXXXX. XXXXXXX. XXXXXXX.",
    ".XXXXXXX XXXXXXX. XXXXXXX. XXXXXXX.",
    "..XXXXXX XXXXXX.. .XXXXXX. XXXXXX..",
    "..XXXXXX XXXXX... ..XXXXX. XXXXXX..",
    "..XXXXXX XXXXX... ..XXXXX. XXXXXX..",
    ".XXXXXXX XXX..... ....XXX. XXXXXXX.",
    ".XXXXXXX X....... ......X. XXXXXXX.",
    "XXXXX... ........ ........ ...XXXXX",
    "XXX..... ........ ........ .....XXX",
};

// Their borders, in the same order: 10004 to 10007.
constexpr std::string_view borderRows[] = {
    ".......X X....... ......X. X.......",
    ".....XX. .XX..... ....XX.. .XX.....",
    "...XX... ...XX... ..XX.... ...XX...",
    "...X.... ....X... ..X..... ....X...",
    "..X..... .....X.. .X...... .....X..",
    ".X...... ......X. X....... ......X.",
    ".X...... ......X. X....... ......X.",
    ".X...... ......X. X....... ......X.",
    ".X...... ......X. X....... ......X.",
    ".X...... ......X. X....... ......X.",
    "..X..... .....X.. .X...... .....X..",
    "..XX.... ....X... ..X..... ....XX..",
    "..X..... ...XX... ..XX.... .....X..",
    ".X...... .XX..... ....XX.. ......X.",
    ".X...XXX X....... ......X. XXX...X.",
    "X..XX... ........ ........ ...XX..X",
    "XXX..... ........ ........ .....XXX",
};

// The pieces are 8 wide with one blank between them, hence the columns 0, 9, 18 and 27. Row 0 of
// the 18 is not written out and stays empty, so the bounds begin at row 1.
constexpr Mask leftTailEnd{8, 18, 1, filledEndsRows, nullptr, 0};
constexpr Mask rightEnd{8, 18, 1, filledEndsRows, nullptr, 9};
constexpr Mask leftEnd{8, 18, 1, filledEndsRows, nullptr, 18};
constexpr Mask rightTailEnd{8, 18, 1, filledEndsRows, nullptr, 27};
// Both borders with a tail use all 15 rectangles of a talk record, so one more run or band in them
// stops the build.
constexpr Mask leftTailBorder{8, 18, 1, borderRows, nullptr, 0};
constexpr Mask rightBorder{8, 18, 1, borderRows, nullptr, 9};
constexpr Mask leftBorder{8, 18, 1, borderRows, nullptr, 18};
constexpr Mask rightTailBorder{8, 18, 1, borderRows, nullptr, 27};

// Frames 0 to 13.
constexpr SpriteTable spriteRecords = {
    sprite(rest),
    sprite(headPressed),
    sprite(headPressed),
    sprite(headPressed),
    sprite(rest),
    sprite(rest),
    sprite(rest),
    sprite(squashed),
    sprite(squashedFurther),
    sprite(crouched),
    sprite(kneeling),
    sprite(slumped),
    sprite(flattened),
    sprite(basin),
};

// Frames 10000 to 10007.
constexpr TalkTable talkRecords = {
    talk(leftTailEnd),
    talk(rightEnd),
    talk(leftEnd),
    talk(rightTailEnd),
    talk(leftTailBorder),
    talk(rightBorder),
    talk(leftBorder),
    talk(rightTailBorder),
};

} // namespace

// Copies the whole table, replacing the zeros it starts with. It does not set
// SpriteRegionTableFilled; ApplyFrame does that after the call, so that the copy is made once.
void FillSpriteRegionTable()
{
    // The position in the table is the frame number. Frames with the same mask, such as 0 and 4 to
    // 6, each have a full record of their own, so no second lookup is needed.
    mod_RGN_Proc::SpriteRegionTable = spriteRecords;
}

// CreateFrameRegion does not fill the table itself, so this must run before it is asked for a
// frame from 10000 up. TalkRegionTableFilled is left to the caller.
void FillTalkRegionTable()
{
    // frameRecord takes 10000 off the frame number to find the entry: 10004 is entry 4, the border
    // of the left end with the tail. The order of talkRecords must therefore stay as it is.
    mod_RGN_Proc::TalkRegionTable = talkRecords;
}

} // namespace mod_RGN_Data
