// The screen as the game measures it: twips per pixel, width, usable height.
#pragma once

namespace platform {

class Screen
{
public:
    virtual ~Screen() = default;

    virtual double twipsPerPixelX() const = 0;
    virtual double twipsPerPixelY() const = 0;
    virtual int widthPixels() const = 0;
    // The bottom edge of the usable area (above a bottom panel), in pixels from the top.
    virtual int usableBottomPixels() const = 0;

    double widthTwips() const { return widthPixels() * twipsPerPixelX(); }
};

// A length in twips as whole pixels, to the nearest: where windows and what
// is drawn on them stand.
int nearestPixelsX(double twips);
int nearestPixelsY(double twips);

// The screen in use: the primary QScreen unless a test has put another in its place.
Screen &screen();
// Puts screen in place of the primary one; nullptr goes back to it. Not owned.
void setScreen(Screen *screen);

} // namespace platform
