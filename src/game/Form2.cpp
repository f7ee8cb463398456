#include "Form2.h"

Form2::Form2()
    : FormClass(QStringLiteral("Form2"))
{
    // The basin's path is the game's alone: it waits below a top panel, and
    // after a hit it drops out of the screen, where a window manager would
    // hold a window it manages.
    placeExactly();
    // After a hit it drops behind the bottom panel, never onto it: a panel
    // stays above other windows, and the basin, which the window manager does
    // not stack, shows only inside the usable area.
    showOnlyInUsableArea();
    setWidth(480);
    setHeight(90);
}
