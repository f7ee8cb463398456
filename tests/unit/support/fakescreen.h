// A screen of any size and pixel factor, in place of the real one while it lives.
#pragma once

#include "platform/screen.h"

class FakeScreen : public platform::Screen
{
public:
    FakeScreen(double twipsPerPixel = 15, int usableBottom = 744, int width = 1024);
    ~FakeScreen() override;

    double twipsPerPixelX() const override { return tx; }
    double twipsPerPixelY() const override { return ty; }
    int widthPixels() const override { return width; }
    int usableBottomPixels() const override { return usableBottom; }

    double tx;
    double ty;
    int usableBottom;
    int width;
};
