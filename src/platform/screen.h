// The screen as the game measures it: twips per pixel, the primary monitor
// and its usable area, and a place out of sight.
#pragma once

#include <QRect>

#include <functional>

class QObject;

namespace platform {

class Screen
{
public:
    virtual ~Screen() = default;

    virtual double twipsPerPixelX() const = 0;
    virtual double twipsPerPixelY() const = 0;
    // What the primary monitor's panels leave of it, in pixels of the whole
    // desktop: its origin is the primary monitor's, which need not be 0, 0.
    virtual QRect usableArea() const = 0;
    // The first column right of every monitor, in pixels.
    virtual int desktopRightPixels() const = 0;
    // The primary monitor whole, its panels' strips too, in pixels of the whole desktop.
    virtual QRect monitorArea() const = 0;

    int usableLeftPixels() const { return usableArea().x(); }
    int usableTopPixels() const { return usableArea().y(); }
    // The usable area's bottom edge: top plus height (QRect::bottom() is one row short).
    int usableBottomPixels() const { return usableArea().y() + usableArea().height(); }

    // A compositor draws a drop shadow around an unshaped window that it does
    // not frame: metacity's reaches 8 pixels left of the window and 9 below
    // it, the blur radius and offset of xcompmgr's and picom's defaults 27
    // pixels at most. A window parked this far beyond the desktop's right
    // edge casts none on it, with room for larger shadows and for scaling.
    static constexpr int OutOfSightMargin = 100;
    // Where a window parked out of sight has its left edge, in pixels: nothing
    // of it, nor of its shadow, shows on any monitor.
    int outOfSightLeftPixels() const { return desktopRightPixels() + OutOfSightMargin; }
};

// A length in twips as whole pixels, to the nearest: where windows and what
// is drawn on them stand.
int nearestPixelsX(double twips);
int nearestPixelsY(double twips);

// The screen in use: the primary QScreen unless a test has put another in its place.
// What it tells stays as it is between two changes of the desktop: the real one
// reads the server once a change has settled, never while a tick asks.
Screen &screen();
// Asks the X server for every name the game uses (one round trip), then for
// the root's properties the screen is first read by, without waiting: their
// answers come with the next answer awaited, before the game first asks the screen.
void prepareScreen();
// Puts screen in place of the primary one; nullptr goes back to it. Not owned.
void setScreen(Screen *screen);

// Runs changed (as long as context lives) whenever the desktop has changed
// what screen() tells: a monitor's size or place, the set of monitors, the
// primary one, the panels' strips, the scale. A burst of changes (a new mode,
// then the window manager's new work area) is told once, after it, and only
// once the window manager has caught up with the new screen.
void onDesktopChange(QObject *context, std::function<void()> changed);
// Tells the watchers that screen() tells something new: the real screen does
// it itself; a test calls it once it has changed its fake screen.
void desktopChanged();

} // namespace platform
