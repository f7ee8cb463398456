/*
 * Passes balloon, settings and form-unloading calls on to mod_RGN_Proc with their arguments
 * unchanged, and does the topmost switch and the pixel-to-twip conversions itself. It keeps no
 * state of its own.
 */
#include "mod_RGN_UserFunction.h"

#include "platform/form.h"
#include "platform/screen.h"
#include "platform/twips.h"
#include "rgn/mod_RGN_Proc.h"

namespace mod_RGN_UserFunction {

void MakeRGNTalkWindow(platform::Form &window, const QString &text, double x, double y, int side, bool keepFocus)
{
    mod_RGN_Proc::MakeRGNTalkWindow(window, text, x, y, side, keepFocus);
}

QString GetIniString(const QString &section, const QString &key)
{
    return mod_RGN_Proc::GetIniString(section, key);
}

void SetIniString(const QString &section, const QString &key, const QString &value)
{
    mod_RGN_Proc::SetIniString(section, key, value);
}

bool RaiseIniNumber(const QString &section, const QString &key, std::int32_t value, std::int32_t knownBest)
{
    return mod_RGN_Proc::RaiseIniNumber(section, key, value, knownBest);
}

void UnloadOtherForms(const QString &name)
{
    mod_RGN_Proc::UnloadOtherForms(name);
}

void SetTopMost(platform::Form &window, bool flag)
{
    QWidget *widget = window.widget();
    // Read before the flag changes, because afterwards the window is hidden and would look as if
    // it had never been shown.
    const bool wasVisible = widget->isVisible();
    // Changing a window's flags hides it; a window that was shown is shown again.
    widget->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if (!flag || wasVisible)
        window.Show();
}

std::int32_t PixelsToTwipsX(double pixels)
{
    // The product is narrowed to float before rounding, so one a hair off a half becomes an exact
    // tie. At 15 twips per pixel, 1.5 pixels give 22.5, which goes to the even 22.
    return platform::roundHalfEven(float(platform::screen().twipsPerPixelX() * pixels));
}

std::int32_t PixelsToTwipsY(double pixels)
{
    return platform::roundHalfEven(float(platform::screen().twipsPerPixelY() * pixels));
}

} // namespace mod_RGN_UserFunction
