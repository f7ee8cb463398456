/*
 * Builds the popup menu on first use and carries out what its items ask for. A colour mark or best
 * total that arrives before the tree exists waits in m_marked and m_bestTotalText, which tree()
 * copies into the new items; once the tree exists, the setters change its actions directly. A
 * colour click recolours Form1, moves the mark and stores the index in the settings. Ending the
 * program goes through platform::EndProcess.
 */
#include "frmMenu.h"

#include "game/Form1.h"
#include "platform/popup.h"
#include "platform/process.h"
#include "platform/twips.h"
#include "rgn/mod_RGN_UserFunction.h"
#include "ui/frm_Version.h"

#include <QAction>
#include <QCursor>

#include <algorithm>
#include <cstdlib>
#include <limits>

// The number goes in through %1, not %n: Qt leaves %n as it is for a negative
// number, which a hand-edited file may hold. The count picks the plural.
QString frmMenu::bestTotalLine(std::int32_t bestTotal)
{
    // Widened to 64 bits before abs, since -2147483648 has no positive 32-bit counterpart; its
    // 2147483648 is then capped at 2147483647 to fit tr's int count.
    const auto count = std::min<std::int64_t>(std::abs(std::int64_t(bestTotal)), std::numeric_limits<int>::max());
    return tr("最高得点（%1点）", nullptr, int(count)).arg(bestTotal);
}

frmMenu::frmMenu()
    : FormClass(QStringLiteral("frmMenu"))
    , m_bestTotalText(bestTotalLine(0))
{
    setCaption(QStringLiteral("Form1"));
}

const frmMenu::Tree &frmMenu::tree() const
{
    if (m_tree)
        return *m_tree;
    auto *self = const_cast<frmMenu *>(this);
    Tree &t = m_tree.emplace();
    // The form's widget owns the menu, which owns its submenu and actions, so the plain pointers
    // in Tree need no deleting.
    t.mpop = new QMenu(QStringLiteral("mpop"), self->widget());
    platform::keepInputWhileShown(*t.mpop);
    t.mhcolor = t.mpop->addMenu(tr("人の色"));
    const std::array<QString, 3> colours = {tr("黒"), tr("灰"), tr("赤")};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        t.mc[i] = t.mhcolor->addAction(colours[i]);
        t.mc[i]->setCheckable(true);
        t.mc[i]->setChecked(m_marked[i]);
        QObject::connect(t.mc[i], &QAction::triggered, self, [self, i] { self->mc_Click(std::int16_t(i)); });
    }
    t.mp = t.mpop->addAction(m_bestTotalText);
    t.mpop->addSeparator();
    t.mver = t.mpop->addAction(tr("バージョン情報"));
    QObject::connect(t.mver, &QAction::triggered, self, [self] { self->mver_Click(); });
    t.mpop->addSeparator();
    t.mend = t.mpop->addAction(tr("終了"));
    QObject::connect(t.mend, &QAction::triggered, self, [self] { self->mend_Click(); });
    return t;
}

frmMenu::~frmMenu() = default;

void frmMenu::popup()
{
    mpop()->exec(QCursor::pos());
}

void frmMenu::markStoredColor(double storedValue)
{
    // A value the menu has no item for (only a hand-edited file holds one) marks nothing.
    const double clamped = std::clamp(storedValue, double(std::numeric_limits<std::int16_t>::min()),
                                      double(std::numeric_limits<std::int16_t>::max()));
    // Clamped first so that a huge number still fits an int: 1e10 becomes 32767, which the range
    // test turns away.
    const int index = platform::roundHalfEven(clamped);
    if (index < 0 || index >= mcCount())
        return;
    if (m_tree)
        mc(index)->setChecked(true);
    else
        m_marked[std::size_t(index)] = true;
}

void frmMenu::showBestTotal(std::int32_t bestTotal)
{
    m_bestTotalText = bestTotalLine(bestTotal);
    if (m_tree)
        mp()->setText(m_bestTotalText);
}

void frmMenu::mc_Click(std::int16_t index)
{
    Form1::get().setBackColor(QColor(FigureColors.at(std::size_t(index))));
    // Clicking a checkable item toggles it, so choosing the marked colour again has just unmarked
    // it. Clearing all and then setting one leaves exactly one mark; setChecked does not emit
    // triggered, so this handler is not re-entered.
    for (int i = 0; i < mcCount(); ++i)
        mc(i)->setChecked(false);
    mc(index)->setChecked(true);
    mod_RGN_UserFunction::SetIniString(QStringLiteral("Data"), QStringLiteral("color"), QString::number(index));
}

void frmMenu::mver_Click()
{
    frm_Version::get().showModal();
}

void frmMenu::mend_Click()
{
    Unload(this);
    platform::EndProcess(0);
}

void frmMenu::QueryUnload()
{
    // Its own name is passed so that this form is the one left out.
    mod_RGN_UserFunction::UnloadOtherForms(name());
    platform::EndProcess(0);
}
