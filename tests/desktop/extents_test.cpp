// How a top-level's accessibility extents are laid onto its X frame: the scale an application
// draws at, and the pixel or two of slack between the two.
#include <gtest/gtest.h>

#include "atspi.h"

using atspi::Box;

TEST(Extents, TheScaleThatLaysExtentsOntoTheFrame)
{
    // A scale counts only when position and size both agree: 100 * 2 = 200, 300 * 2 = 600 and 235
    // * 2 = 470 give 2. With x at 10 the position would be 20, not 200, so the answer falls back
    // to 1.
    struct Row {
        const char* name;
        Box extents, frame;
        double scale;
    } rows[] = {
        {"unscaled", {200, 200, 600, 470}, {200, 200, 600, 470}, 1},
        {"double, as GDK_SCALE=2 reports", {100, 100, 300, 235}, {200, 200, 600, 470}, 2},
        {"one and a half", {100, 100, 400, 300}, {150, 150, 600, 450}, 1.5},
        {"double with a pixel of rounding", {100, 100, 300, 235}, {201, 199, 601, 470}, 2},
        {"the right size at the wrong place", {10, 10, 300, 235}, {200, 200, 600, 470}, 1},
        {"only the width matches", {100, 100, 300, 100}, {200, 200, 600, 470}, 1},
        {"smaller than the frame's scale steps allow", {0, 0, 60, 40}, {0, 0, 600, 400}, 1},
        {"empty extents", {0, 0, 0, 0}, {0, 0, 600, 400}, 1},
        {"extents larger than the frame", {0, 0, 1200, 800}, {0, 0, 600, 400}, 1},
    };
    // Exact comparison works because 1, 1.5 and 2 have exact binary forms.
    for (const Row& r : rows)
        EXPECT_EQ(atspi::scaleOf(r.extents, r.frame), r.scale) << r.name;
}

TEST(Extents, ContainsHoldsForExtentsFarOffScreen)
{
    // The right edge is -2147483648 + 2147483647 = -1, left of 10. Computing 10 - x instead would
    // give 2147483658, too large for a 32-bit int.
    Box offScreen{-2147483647 - 1, -2147483647 - 1, 2147483647, 2147483647};
    EXPECT_FALSE(atspi::contains(offScreen, 10, 10));
    EXPECT_TRUE(atspi::contains({0, 0, 10, 10}, 9, 9));
    EXPECT_FALSE(atspi::contains({0, 0, 10, 10}, 10, 9));
}
