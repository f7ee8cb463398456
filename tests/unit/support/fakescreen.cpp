#include "fakescreen.h"

FakeScreen::FakeScreen(double twipsPerPixel, int usableBottom, int width)
    : tx(twipsPerPixel)
    , ty(twipsPerPixel)
    , usable(0, 0, width, usableBottom)
    , desktopRight(width)
{
    platform::setScreen(this);
}

FakeScreen::~FakeScreen()
{
    platform::setScreen(nullptr);
}
