#include "frm_Version.h"

#include "assets/pictures.h"
#include "platform/screen.h"
#include "platform/twips.h"
#include "platform/x11hints.h"
#include "rgn/mod_RGN_UserFunction.h"

#include <QCloseEvent>
#include <QDialog>
#include <QImage>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace {

using platform::nearestPixelsX;
using platform::nearestPixelsY;

QRect twipsRect(double left, double top, double width, double height)
{
    return QRect(nearestPixelsX(left), nearestPixelsY(top), nearestPixelsX(width), nearestPixelsY(height));
}

// The dialog the About box shows through: it draws the rule, keeps Escape
// from closing it, and hands a close request to its form.
class VersionDialog : public QDialog
{
public:
    explicit VersionDialog(frm_Version *form)
        : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint
                               | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
        , m_form(form)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // A white rule with a 2-pixel line in the window-text colour one pixel below it.
        const int right = nearestPixelsX(10330);
        const int white = nearestPixelsY(870);
        const int dark = nearestPixelsY(885);
        painter.fillRect(QRect(QPoint(nearestPixelsX(-135), white), QPoint(right, white)), Qt::white);
        painter.fillRect(QRect(QPoint(nearestPixelsX(-45), dark), QPoint(right, dark + 1)),
                         palette().color(QPalette::WindowText));
        painter.fillRect(QRect(QPoint(nearestPixelsX(-60), white), QPoint(right, white)), Qt::white);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape) {
            event->accept(); // the box has no cancel button
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent *event) override
    {
        event->ignore();
        platform::Form::Unload(m_form);
    }

private:
    frm_Version *m_form;
};

QLabel *label(QWidget *parent, const QString &text, const QRect &geometry)
{
    auto *l = new QLabel(text, parent);
    l->setGeometry(geometry);
    return l;
}

// The first pixel row below the rule: the 2-pixel line in the window-text colour
// is its lowest part.
int belowRule()
{
    return nearestPixelsY(885) + 2;
}

// The first and the last pixel row that text's letters cover as font draws
// them, counted from the baseline: measured on a drawing, since the glyphs'
// own boxes leave out what antialiasing spreads into the next row.
std::pair<int, int> drawnRows(const QFont &font, const QString &text)
{
    const QFontMetrics metrics(font);
    const int baseline = metrics.height();
    QImage image(metrics.horizontalAdvance(text) + 4, 2 * metrics.height(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(2, baseline, text);
    painter.end();
    int first = image.height();
    int last = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        if (std::any_of(row, row + image.width(), [](QRgb pixel) { return pixel != qRgb(255, 255, 255); })) {
            first = std::min(first, y);
            last = y;
        }
    }
    return last < 0 ? std::pair(0, -1) : std::pair(first - baseline, last - baseline);
}

// The box's own font: the Japanese interface font the balloons are drawn in,
// at 9 points (12 pixels) or, where the notice's letters would not fit the
// band under the rule with a pixel to spare on each side, the largest size
// down to 6 points at which they do.
QFont fittedBoxFont(QFont font, const QString &notice, int band)
{
    font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")});
    for (double points = 9; points >= 6; points -= 0.25) {
        font.setPointSizeF(points);
        const auto [first, last] = drawnRows(font, notice);
        if (last - first + 1 + 2 <= band)
            break;
    }
    return font;
}

// The notice stands in the band between the rule and the box's bottom edge,
// its letters clear of both. Its letters, not its line: a line's ascent leaves
// room above them, so the label's box may reach up past the rule while what
// it draws does not. The letters are centred in the band, an odd pixel going
// below; where the band is too low for them, they keep one pixel clear of the
// bottom edge.
void placeInBand(const QWidget &box, QLabel &l)
{
    const QFontMetrics metrics = l.fontMetrics();
    const auto [first, last] = drawnRows(l.font(), l.text());
    const int spare = box.height() - belowRule() - (last - first + 1);
    const int above = spare >= 2 ? spare / 2 : spare - 1;
    const int baseline = belowRule() + above - first;
    QRect geometry = l.geometry();
    geometry.setTop(baseline - metrics.ascent());
    geometry.setHeight(metrics.height());
    l.setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l.setGeometry(geometry);
}

QFont boldFont(const QStringList &families, double points)
{
    QFont f;
    f.setFamilies(families);
    f.setPointSizeF(points);
    f.setBold(true);
    return f;
}

} // namespace

frm_Version::frm_Version()
    : FormClass(QStringLiteral("frm_Version"), new VersionDialog(this))
{
    QDialog *box = dialog();
    platform::closeButtonOnly(*box);
    setCaption(tr("バージョン情報"));
    box->setWindowIcon(QIcon(QPixmap::fromImage(assets::icon())));
    box->setFixedSize(nearestPixelsX(3945), nearestPixelsY(1125));

    m_command1 = new QPushButton(tr("OK"), box);
    m_command1->setGeometry(twipsRect(3075, 120, 795, 345));
    m_command1->setDefault(true);
    m_command1->setAutoDefault(true);
    m_command1->setFocus();
    QObject::connect(m_command1, &QPushButton::clicked, this, [this] { Command1_Click(); });

    m_image1 = label(box, QString(), twipsRect(120, 240, 480, 480));
    m_image1->setPixmap(QPixmap::fromImage(assets::icon()));

    // The notice and the button use the box's own font.
    const QString notice = tr("たらいが落ちる前に止めよう");
    box->setFont(fittedBoxFont(box->font(), notice, box->height() - belowRule()));

    // Latin letters only: without the Mincho font (only recommended) a Latin
    // serif, which the package does depend on, stands in.
    m_label3 = label(box, QStringLiteral("Vantolly"), twipsRect(840, 240, 2175, 285));
    QFont vantolly = boldFont({QStringLiteral("ＭＳ Ｐ明朝"), QStringLiteral("IPAPMincho"),
                               QStringLiteral("Liberation Serif")}, 11.25);
    vantolly.setStyleHint(QFont::Serif);
    m_label3->setFont(vantolly);

    m_label2 = label(box, tr("Version 1.0.0"), twipsRect(1515, 525, 1515, 285));
    m_label2->setFont(boldFont({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")}, 9.75));

    m_label1 = label(box, notice, twipsRect(780, 930, 2775, 225));
    placeInBand(*box, *m_label1);
}

QDialog *frm_Version::dialog() const
{
    return static_cast<QDialog *>(widget());
}

void frm_Version::Load()
{
    // Topmost, without being moved, sized or shown yet.
    mod_RGN_UserFunction::SetTopMost(*this, true);
}

void frm_Version::showModal()
{
    QDialog *box = dialog();
    box->setWindowModality(Qt::ApplicationModal);
    // The whole window is centred on the primary monitor, panels or not, title
    // bar and border included. Before the box is first shown Qt knows no frame:
    // the window manager is asked.
    const QRect monitor = platform::screen().monitorArea();
    if (monitor.isValid()) {
        box->winId();
        QRect frame = box->frameGeometry();
        const QMargins margins = frame == box->geometry() ? platform::frameExtentsBeforeShowing(*box) : QMargins();
        frame = frame.marginsAdded(margins);
        frame.moveCenter(monitor.center());
        box->move(frame.topLeft() + QPoint(margins.left(), margins.top()));
    }
    box->exec();
}

void frm_Version::Command1_Click()
{
    Unload(this);
}
