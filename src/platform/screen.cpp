#include "screen.h"

#include "twips.h"

#include <QGuiApplication>
#include <QScreen>

namespace platform {

namespace {

class PrimaryScreen final : public Screen
{
public:
    double twipsPerPixelX() const override { return 1440.0 / dpi(&QScreen::logicalDotsPerInchX); }
    double twipsPerPixelY() const override { return 1440.0 / dpi(&QScreen::logicalDotsPerInchY); }
    QRect usableArea() const override { return primary() ? primary()->availableGeometry() : QRect(); }
    int desktopRightPixels() const override
    {
        if (!primary())
            return 0;
        const QRect desktop = primary()->virtualGeometry(); // every monitor of the primary's desktop
        return desktop.x() + desktop.width();
    }

private:
    static QScreen *primary() { return QGuiApplication::primaryScreen(); }
    static double dpi(qreal (QScreen::*which)() const)
    {
        const qreal value = primary() ? (primary()->*which)() : 96.0;
        return value > 0 ? value : 96.0;
    }
};

PrimaryScreen s_primary;
Screen *s_current = nullptr;

} // namespace

Screen &screen()
{
    return s_current ? *s_current : s_primary;
}

void setScreen(Screen *screen)
{
    s_current = screen;
}

int nearestPixelsX(double twips)
{
    return roundHalfEven(twips / screen().twipsPerPixelX());
}

int nearestPixelsY(double twips)
{
    return roundHalfEven(twips / screen().twipsPerPixelY());
}

} // namespace platform
