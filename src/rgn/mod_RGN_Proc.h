// The shaping library's tables and the operations behind its public face.
#pragma once

#include "rgn/mod_RGN_Data.h"

#include <QRegion>
#include <QString>

#include <cstdint>

namespace platform {
class Form;
class Surface;
} // namespace platform

namespace mod_RGN_Proc {

// Filled from constants on first use; the flags are never reset.
extern mod_RGN_Data::SpriteTable SpriteRegionTable;
extern mod_RGN_Data::TalkTable TalkRegionTable;
extern bool SpriteRegionTableFilled;
extern bool TalkRegionTableFilled;

// The steps of ApplyFrame, as bits.
enum : int {
    RGN_SIZE = 1,
    RGN_SHAPE = 2,
    RGN_PICTURE = 4,
};

// The shape of frame, moved by x and y twips; frames of 10000 and more are balloon pieces.
QRegion CreateFrameRegion(int frame, double x, double y);
void SetFrameWindowShape(int frame, platform::Surface &window, double x, double y, bool unite);
void PaintFramePicture(int frame, platform::Surface &window, double x, double y);
void SetFrameWindowSize(int frame, platform::Surface &window);
void ApplyFrame(int frame, platform::Surface &window, int mode, double x = 0, double y = 0, bool unite = false);
void ChangeFrame(int frame, platform::Surface &window, bool withPicture);

// The usable screen is the primary monitor less its panels, in twips from the
// whole desktop's top-left corner.
// Its bottom edge: the height of the usable screen above a bottom panel.
std::int32_t GetWorkAreaHeight();
// Its left edge, right of a left panel.
std::int32_t GetWorkAreaLeft();
// Its top edge, below a top panel.
std::int32_t GetWorkAreaTop();
// The left edge of a window parked out of sight, beyond every monitor's right
// edge; like the screen's width in twips, not rounded.
double GetOutOfSightLeft();

// The bodies of mod_RGN_UserFunction's operations.
void MakeRGNTalkWindow(platform::Form &window, const QString &text, double x, double y, int side, bool keepFocus);

// Does ahead what the first balloon would otherwise do on its own: reads the
// balloon pieces' regions and loads and renders the balloon font's glyphs.
// Balloons look the same whether it ran or not; only the first one is quicker.
void PrepareTalkWindow();
QString GetIniString(const QString &section, const QString &key);
void SetIniString(const QString &section, const QString &key, const QString &value);
bool RaiseIniNumber(const QString &section, const QString &key, std::int32_t value, std::int32_t knownBest);
void UnloadOtherForms(const QString &name);

// The settings file the program writes: the executable's name with ".ini",
// beside it, or the user's own when the program is an installed one.
QString SettingsPath();

} // namespace mod_RGN_Proc
