// The shaping library's public operations.
#pragma once

#include <QString>

#include <cstdint>

namespace platform {
class Form;
} // namespace platform

namespace mod_RGN_UserFunction {

// Builds a balloon around text in window with its tail's tip on (x, y) twips:
// side 0 puts the tail at the bottom left, side 1 at the bottom right. With
// keepFocus the window that had the focus keeps it.
void MakeRGNTalkWindow(platform::Form &window, const QString &text, double x, double y, int side, bool keepFocus);
QString GetIniString(const QString &section, const QString &key);
void SetIniString(const QString &section, const QString &key, const QString &value);
// Stores value as a number when it beats the one stored at that moment, and
// says whether it beat the best known: true when it was stored (it beat the
// number read under the write's lock), false when the file holds as high a
// number or higher (nothing is written). When the file cannot be written,
// or read before the write, the best known is knownBest (the one read at
// start-up), and the answer is whether value beats that.
bool RaiseIniNumber(const QString &section, const QString &key, std::int32_t value, std::int32_t knownBest);
// Unloads every loaded form whose name is not name.
void UnloadOtherForms(const QString &name);

// Makes window topmost without moving or sizing it; with flag false it is shown as well.
void SetTopMost(platform::Form &window, bool flag);
std::int32_t PixelsToTwipsX(double pixels);
std::int32_t PixelsToTwipsY(double pixels);

} // namespace mod_RGN_UserFunction
