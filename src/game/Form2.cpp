#include "Form2.h"

Form2::Form2()
    : FormClass(QStringLiteral("Form2"))
{
    // The basin's path is the game's alone: it waits below a top panel, and
    // after a hit it drops out of the screen, where a window manager would
    // hold a window it manages.
    placeExactly();
    setWidth(480);
    setHeight(90);
}
