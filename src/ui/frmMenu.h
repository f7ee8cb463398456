// The hidden holder of the figure's popup menu.
#pragma once

#include "platform/form.h"

#include <QCoreApplication>

#include <QMenu>

#include <array>
#include <cstdint>

class QAction;

class frmMenu : public platform::FormClass<frmMenu>
{
    Q_DECLARE_TR_FUNCTIONS(frmMenu)

public:
    frmMenu();
    ~frmMenu() override;

    QMenu *mpop() const { return m_mpop; }
    QMenu *mhcolor() const { return m_mhcolor; }
    QAction *mc(int index) const { return m_mc.at(std::size_t(index)); }
    int mcCount() const { return int(m_mc.size()); }
    QAction *mp() const { return m_mp; }
    QAction *mver() const { return m_mver; }
    QAction *mend() const { return m_mend; }

    // Opens the menu at the mouse pointer; returns when it has closed.
    void popup();

    // Start-up: the colour read from the settings gets its mark, and the best total its line.
    void markStoredColor(double storedValue);
    void showBestTotal(std::int32_t bestTotal);

    void mc_Click(std::int16_t index);
    void mver_Click();
    void mend_Click();

protected:
    void QueryUnload() override;

private:
    QMenu *m_mpop;
    QMenu *m_mhcolor;
    std::array<QAction *, 3> m_mc{};
    QAction *m_mp;
    QAction *m_mver;
    QAction *m_mend;
};
