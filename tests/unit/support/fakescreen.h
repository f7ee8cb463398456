// A screen of any size and pixel factor, in place of the real one while it lives.
#pragma once

#include "platform/screen.h"

class FakeScreen : public platform::Screen
{
public:
    // One monitor at 0, 0, width pixels wide, usable down to usableBottom,
    // where a panel along the bottom begins: the monitor is 768 pixels high,
    // or as high as the usable area when that is higher.
    FakeScreen(double twipsPerPixel = 15, int usableBottom = 744, int width = 1024);
    ~FakeScreen() override;

    double twipsPerPixelX() const override { return tx; }
    double twipsPerPixelY() const override { return ty; }
    QRect usableArea() const override { return usable; }
    int desktopRightPixels() const override { return desktopRight; }
    QRect monitorArea() const override { return monitor; }

    double tx;
    double ty;
    QRect usable;     // the primary monitor less its panels
    int desktopRight; // the first column right of every monitor
    QRect monitor;    // the primary monitor whole
};
