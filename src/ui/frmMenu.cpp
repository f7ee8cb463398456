#include "frmMenu.h"

#include "game/Form1.h"
#include "platform/process.h"
#include "platform/twips.h"
#include "rgn/mod_RGN_UserFunction.h"
#include "ui/frm_Version.h"

#include <QAction>
#include <QCursor>

#include <algorithm>
#include <limits>

frmMenu::frmMenu()
    : FormClass(QStringLiteral("frmMenu"))
    , m_mpop(new QMenu(QStringLiteral("mpop"), widget()))
{
    setCaption(QStringLiteral("Form1"));
    m_mhcolor = m_mpop->addMenu(tr("人の色"));
    const std::array<QString, 3> colours = {tr("黒"), tr("灰"), tr("赤")};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        m_mc[i] = m_mhcolor->addAction(colours[i]);
        m_mc[i]->setCheckable(true);
        QObject::connect(m_mc[i], &QAction::triggered, this, [this, i] { mc_Click(std::int16_t(i)); });
    }
    m_mp = m_mpop->addAction(tr("最高得点（%1点）").arg(0));
    m_mpop->addSeparator();
    m_mver = m_mpop->addAction(tr("バージョン情報"));
    QObject::connect(m_mver, &QAction::triggered, this, [this] { mver_Click(); });
    m_mpop->addSeparator();
    m_mend = m_mpop->addAction(tr("終了"));
    QObject::connect(m_mend, &QAction::triggered, this, [this] { mend_Click(); });
}

frmMenu::~frmMenu() = default;

void frmMenu::popup()
{
    m_mpop->exec(QCursor::pos());
}

void frmMenu::markStoredColor(double storedValue)
{
    // A value the menu has no item for (only a hand-edited file holds one) marks nothing.
    const double clamped = std::clamp(storedValue, double(std::numeric_limits<std::int16_t>::min()),
                                      double(std::numeric_limits<std::int16_t>::max()));
    const int index = platform::roundHalfEven(clamped);
    if (index >= 0 && index < mcCount())
        mc(index)->setChecked(true);
}

void frmMenu::showBestTotal(std::int32_t bestTotal)
{
    m_mp->setText(tr("最高得点（%1点）").arg(bestTotal));
}

void frmMenu::mc_Click(std::int16_t index)
{
    Form1::get().setBackColor(QColor(FigureColors.at(std::size_t(index))));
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
    mod_RGN_UserFunction::UnloadOtherForms(name());
    platform::EndProcess(0);
}
