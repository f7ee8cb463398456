#include "mod_RGN_Proc.h"

#include "platform/form.h"
#include "platform/process.h"
#include "platform/settingspath.h"
#include "platform/region.h"
#include "platform/screen.h"
#include "platform/twips.h"
#include "rgn/frm_RGN_Picture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

namespace mod_RGN_Proc {

mod_RGN_Data::SpriteTable SpriteRegionTable{};
mod_RGN_Data::TalkTable TalkRegionTable{};
bool SpriteRegionTableFilled = false;
bool TalkRegionTableFilled = false;

namespace {

constexpr int TalkFrameBase = 10000;

[[noreturn]] void fail(const QString &message)
{
    platform::MsgBox(message);
    platform::EndProcess(1);
}

// The record of frame, or nothing when no shape has that number.
std::optional<std::span<const std::uint8_t>> frameRecord(int frame)
{
    if (frame >= TalkFrameBase) {
        const std::size_t index = std::size_t(frame - TalkFrameBase);
        if (index < TalkRegionTable.size())
            return std::span<const std::uint8_t>(TalkRegionTable[index].bytes);
    } else if (frame >= 0 && std::size_t(frame) < SpriteRegionTable.size()) {
        return std::span<const std::uint8_t>(SpriteRegionTable[std::size_t(frame)].bytes);
    }
    return std::nullopt;
}

[[noreturn]] void noSuchFrame(int frame)
{
    fail(QStringLiteral("There is no shape numbered %1.").arg(frame));
}

// An offset in twips as whole pixels: divided, the remainder dropped.
int pixelOffsetX(double twips)
{
    return platform::integerDivide(twips, platform::screen().twipsPerPixelX());
}

int pixelOffsetY(double twips)
{
    return platform::integerDivide(twips, platform::screen().twipsPerPixelY());
}

} // namespace

QRegion CreateFrameRegion(int frame, double x, double y)
{
    const auto record = frameRecord(frame);
    if (!record)
        noSuchFrame(frame);
    // Only the header and the rectangles in use are handed over.
    const std::span<const std::uint8_t> bytes = *record;
    const std::size_t inUse = std::min(platform::regionDataSize(bytes), bytes.size());
    std::optional<QRegion> region = platform::ExtCreateRegion(bytes.first(inUse));
    if (!region)
        fail(QCoreApplication::translate("mod_RGN_Proc", "It failed in reading of region data."));
    if (x != 0 || y != 0)
        region->translate(pixelOffsetX(x), pixelOffsetY(y));
    return *region;
}

void SetFrameWindowShape(int frame, platform::Surface &window, double x, double y, bool unite)
{
    QRegion region = CreateFrameRegion(frame, x, y);
    if (unite)
        region |= window.windowRegion(); // a window without an outline adds nothing
    if (!window.setWindowRegion(region, true))
        fail(QCoreApplication::translate("mod_RGN_Proc", "It failed in plastic surgery of a window."));
}

void PaintFramePicture(int frame, platform::Surface &window, double x, double y)
{
    if (frame < 0 || frame > 13)
        noSuchFrame(frame);
    QRegion region = CreateFrameRegion(frame, 0, 0);
    region.translate(pixelOffsetX(x), pixelOffsetY(y));
    window.selectClipRegion(region);
    window.PaintPicture(frm_RGN_Picture::get().pPicture(frame), x, y);
    window.selectClipRegion(std::nullopt);
}

void SetFrameWindowSize(int frame, platform::Surface &window)
{
    if (frame >= 0 && frame <= 12) {
        window.setHeight(480);
        window.setWidth(480);
    } else if (frame == 13) {
        window.setHeight(90);
        window.setWidth(480);
    }
}

void ApplyFrame(int frame, platform::Surface &window, int mode, double x, double y, bool unite)
{
    if (!SpriteRegionTableFilled) {
        mod_RGN_Data::FillSpriteRegionTable();
        SpriteRegionTableFilled = true;
    }
    if (!window.autoRedraw())
        window.setAutoRedraw(true);
    if (mode & RGN_SIZE)
        SetFrameWindowSize(frame, window);
    if (mode & RGN_SHAPE)
        SetFrameWindowShape(frame, window, x, y, unite);
    window.Cls();
    if (mode & RGN_PICTURE)
        PaintFramePicture(frame, window, x, y);
}

void ChangeFrame(int frame, platform::Surface &window, bool withPicture)
{
    ApplyFrame(frame, window, withPicture ? RGN_SIZE | RGN_SHAPE | RGN_PICTURE : RGN_SIZE | RGN_SHAPE, 0, 0, false);
}

std::int32_t GetWorkAreaHeight()
{
    const platform::Screen &screen = platform::screen();
    return platform::roundHalfEven(screen.twipsPerPixelY() * screen.usableBottomPixels());
}

std::int32_t GetWorkAreaLeft()
{
    const platform::Screen &screen = platform::screen();
    return platform::roundHalfEven(screen.twipsPerPixelX() * screen.usableLeftPixels());
}

std::int32_t GetWorkAreaTop()
{
    const platform::Screen &screen = platform::screen();
    return platform::roundHalfEven(screen.twipsPerPixelY() * screen.usableTopPixels());
}

double GetOutOfSightLeft()
{
    const platform::Screen &screen = platform::screen();
    return screen.twipsPerPixelX() * screen.outOfSightLeftPixels();
}

QString SettingsPath()
{
    return QFile::decodeName(platform::settingsPlace().file);
}

QString GetIniString(const QString &section, const QString &key)
{
    const QString value = QString::fromLocal8Bit(
        platform::readSetting(platform::settingsPlace(), section.toLocal8Bit(), key.toLocal8Bit()));
    // The reader has taken blanks and tabs off the value in the file; here, as
    // from a buffer filled with blanks, only blanks go.
    qsizetype first = 0, last = value.size();
    while (first < last && value[first] == u' ')
        ++first;
    while (last > first && value[last - 1] == u' ')
        --last;
    return value.mid(first, last - first);
}

void SetIniString(const QString &section, const QString &key, const QString &value)
{
    // A write that fails does not stop the game: it is said on stderr, and the
    // next start reads what was there before.
    const platform::SettingsPlace place = platform::settingsPlace();
    platform::reportSettingsWrite(
        place, platform::writeSetting(place, section.toLocal8Bit(), key.toLocal8Bit(), value.toLocal8Bit()));
}

bool RaiseIniNumber(const QString &section, const QString &key, std::int32_t value, std::int32_t knownBest)
{
    // The stored number is read as start-up reads it, at the moment of the
    // write: another copy of the game may have stored a better one meanwhile.
    const platform::SettingsPlace place = platform::settingsPlace();
    const platform::ProfileWrite write = platform::updateSetting(
        place, section.toLocal8Bit(), key.toLocal8Bit(), [&](QByteArrayView stored) -> std::optional<QByteArray> {
            if (value > platform::storedWholeNumber(QString::fromLocal8Bit(stored)))
                return QByteArray::number(value);
            return std::nullopt;
        });
    platform::reportSettingsWrite(place, write);
    switch (write.outcome) {
    case platform::ProfileWrite::Stored:
        return true; // above the number read under the lock
    case platform::ProfileWrite::Declined:
        return false; // the file holds as high a number or higher
    case platform::ProfileWrite::Failed:
        break;
    }
    return value > knownBest;
}

void UnloadOtherForms(const QString &name)
{
    QList<QPointer<platform::Form>> forms;
    for (platform::Form *form : platform::Form::loadedForms())
        forms.append(form);
    for (const QPointer<platform::Form> &form : forms) {
        if (form && form->name() != name)
            platform::Form::Unload(form);
    }
}

} // namespace mod_RGN_Proc
