// The speech balloon builder of the shaping library.
#include "mod_RGN_Proc.h"

#include "platform/form.h"
#include "platform/screen.h"
#include "platform/surface.h"
#include "platform/twips.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

namespace mod_RGN_Proc {

namespace {

const QString BalloonCaption = QStringLiteral("MakeRGNTalkWindowTitle");
const QString OutlineBoxName = QStringLiteral("MakeRGNTalkWindowWaku");

// The pieces and offsets of one side. An end with a tail is 120 twips wide and
// one without 105, so at 15 twips per pixel ends, middle and lines meet.
struct Layout
{
    int leftPiece;
    int rightPiece;
    int leftBorder;
    int rightBorder;
    double rightOffset; // twips past the text's width
    double bodyStart;   // where the middle and the straight lines begin, in twips
};

constexpr Layout TailLeft{10000, 10001, 10004, 10005, 120, 120};
constexpr Layout TailRight{10002, 10003, 10006, 10007, 105, 105};

QFont balloonFont()
{
    // IPAPGothic has the metrics of the font the balloon was drawn for.
    static const QString family = platform::installedFamily(
        {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic"), QStringLiteral("IPAGothic")});
    QFont font;
    // One family: with more, Qt looks up stand-ins for the others as well.
    font.setFamilies({family});
    font.setPointSizeF(8.25);
    return font;
}

} // namespace

void MakeRGNTalkWindow(platform::Form &window, const QString &text, double x, double y, int side, bool keepFocus)
{
    platform::Form *balloon = &window;
    balloon->Cls();
    if (!TalkRegionTableFilled) {
        mod_RGN_Data::FillTalkRegionTable();
        TalkRegionTableFilled = true;
    }
    const double top = y - 270;

    // A window that holds an earlier balloon is destroyed and made afresh, so
    // nothing of the old outline, outline box or text survives.
    // The unloaded form lives until the event loop deletes it, long enough to
    // ask its class for the new instance.
    if (balloon->caption() == BalloonCaption) {
        platform::Form::Unload(balloon);
        balloon = &window.classInstance();
    }

    balloon->setCaption(BalloonCaption);
    balloon->setFont(balloonFont());
    const double textWidth = balloon->TextWidth(text);
    balloon->setWidth(textWidth + 120 + 105);
    balloon->setHeight(270);
    const int tx = platform::roundHalfEven(platform::screen().twipsPerPixelX());
    const int ty = platform::roundHalfEven(platform::screen().twipsPerPixelY());

    platform::PictureBox &outlineBox = balloon->addPictureBox(OutlineBoxName);
    outlineBox.setWidth(textWidth + 120 + 105);
    outlineBox.setHeight(balloon->height()); // down to the tail's last row
    outlineBox.setBackColor(Qt::black);
    outlineBox.setAutoRedraw(true);
    outlineBox.setVisible(true);

    balloon->setBackColor(Qt::white);

    // Any side but 1 puts the tail at the bottom left.
    const Layout &layout = side == 1 ? TailRight : TailLeft;
    const double rightOffset = textWidth + layout.rightOffset;
    ApplyFrame(layout.leftPiece, *balloon, RGN_SHAPE, 0, 0, false);
    ApplyFrame(layout.rightPiece, *balloon, RGN_SHAPE, rightOffset, 0, true);
    const int middleLeft = platform::integerDivide(layout.bodyStart, tx);
    const int middleRight = platform::integerDivide(textWidth, tx) + platform::integerDivide(120, tx);
    const QRegion middle(QRect(QPoint(middleLeft, 1), QPoint(middleRight - 1, 15)));
    ApplyFrame(layout.leftBorder, outlineBox, RGN_SHAPE, 0, 0, false);
    ApplyFrame(layout.rightBorder, outlineBox, RGN_SHAPE, rightOffset, 0, true);
    const double lineEnd = balloon->width() - 105;
    balloon->Line(layout.bodyStart, ty, lineEnd, ty, Qt::black);
    balloon->Line(layout.bodyStart, balloon->height() - 3 * ty, lineEnd, balloon->height() - 3 * ty, Qt::black);

    balloon->setWindowRegion(balloon->windowRegion() | (middleRight > middleLeft ? middle : QRegion()), true);

    const double left = side == 1 ? x - balloon->width() : x;
    balloon->setForeColor(Qt::black);
    balloon->currentY = 52;
    balloon->currentX = 128;
    balloon->Print(text);
    balloon->Move(left, top);

    // activeWindow() knows only this program's windows: with another program
    // in front it is null, and the balloon still takes the foreground.
    QWidget *foreground = QApplication::activeWindow();
    // With keepFocus the balloon must not take the focus from a window of another program either.
    balloon->widget()->setAttribute(Qt::WA_ShowWithoutActivating, keepFocus);
    balloon->Show();
    if (keepFocus) {
        if (foreground)
            foreground->activateWindow();
    } else {
        balloon->widget()->activateWindow();
    }

    QCoreApplication::processEvents();
}

void PrepareTalkWindow()
{
    if (!TalkRegionTableFilled) {
        mod_RGN_Data::FillTalkRegionTable();
        TalkRegionTableFilled = true;
    }
    // The font is loaded and the glyphs of every text a balloon of the game
    // shows are rendered once, on an image like a balloon's canvas.
    const QFont font = balloonFont();
    const QString texts = QStringLiteral("0123456789回目の挑戦点");
    QImage canvas(256, 16, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(0, QFontMetrics(font, &canvas).ascent(), texts);
}

} // namespace mod_RGN_Proc
