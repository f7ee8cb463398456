#include "fakescreen.h"

#include <algorithm>

FakeScreen::FakeScreen(double twipsPerPixel, int usableBottom, int width)
    : tx(twipsPerPixel)
    , ty(twipsPerPixel)
    , usable(0, 0, width, usableBottom)
    , desktopRight(width)
    , monitor(0, 0, width, std::max(usableBottom, 768))
{
    platform::setScreen(this);
}

FakeScreen::~FakeScreen()
{
    platform::setScreen(nullptr);
}
