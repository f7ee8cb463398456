#include "fakescreen.h"

FakeScreen::FakeScreen(double twipsPerPixel, int usableBottom, int width)
    : tx(twipsPerPixel)
    , ty(twipsPerPixel)
    , usableBottom(usableBottom)
    , width(width)
{
    platform::setScreen(this);
}

FakeScreen::~FakeScreen()
{
    platform::setScreen(nullptr);
}
