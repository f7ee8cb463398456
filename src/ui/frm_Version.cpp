#include "frm_Version.h"

#include "assets/pictures.h"
#include "platform/screen.h"
#include "platform/twips.h"
#include "platform/x11hints.h"
#include "rgn/mod_RGN_UserFunction.h"

#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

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

// A label as high as its font's lines, moved up where it would reach past the
// box's bottom edge: the notice's box was drawn for a smaller font than the
// default one here, whose descenders it would cut off.
void fitInside(const QWidget &box, QLabel &l)
{
    QRect geometry = l.geometry();
    geometry.setHeight(std::max(geometry.height(), l.fontMetrics().height()));
    geometry.moveTop(std::min(geometry.top(), box.height() - geometry.height()));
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

    m_label3 = label(box, QStringLiteral("Vantolly"), twipsRect(840, 240, 2175, 285));
    m_label3->setFont(boldFont({QStringLiteral("ＭＳ Ｐ明朝"), QStringLiteral("IPAPMincho")}, 11.25));

    m_label2 = label(box, tr("Version 1.0.0"), twipsRect(1515, 525, 1515, 285));
    m_label2->setFont(boldFont({QStringLiteral("Times New Roman"), QStringLiteral("Liberation Serif")}, 9.75));

    m_label1 = label(box, tr("たらいが落ちる前に止めよう"), twipsRect(780, 930, 2775, 225));
    fitInside(*box, *m_label1);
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
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // The whole window is centred, title bar and border included. Before
        // the box is first shown Qt knows no frame: the window manager is asked.
        box->winId();
        QRect frame = box->frameGeometry();
        const QMargins margins = frame == box->geometry() ? platform::frameExtentsBeforeShowing(*box) : QMargins();
        frame = frame.marginsAdded(margins);
        frame.moveCenter(screen->geometry().center());
        box->move(frame.topLeft() + QPoint(margins.left(), margins.top()));
    }
    box->exec();
}

void frm_Version::Command1_Click()
{
    Unload(this);
}
