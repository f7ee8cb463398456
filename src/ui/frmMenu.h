// The hidden holder of the figure's popup menu.
#pragma once

#include "platform/form.h"

#include <QCoreApplication>

#include <QMenu>

#include <array>
#include <cstdint>
#include <optional>

class QAction;

class frmMenu : public platform::FormClass<frmMenu>
{
    Q_DECLARE_TR_FUNCTIONS(frmMenu)

public:
    frmMenu();
    ~frmMenu() override;

    // The menu tree is built when it is first needed: shown, or asked for here.
    QMenu *mpop() const { return tree().mpop; }
    QMenu *mhcolor() const { return tree().mhcolor; }
    QAction *mc(int index) const { return tree().mc.at(std::size_t(index)); }
    int mcCount() const { return int(m_marked.size()); }
    QAction *mp() const { return tree().mp; }
    QAction *mver() const { return tree().mver; }
    QAction *mend() const { return tree().mend; }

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
    static QString bestTotalLine(std::int32_t bestTotal);

    struct Tree
    {
        QMenu *mpop = nullptr;
        QMenu *mhcolor = nullptr;
        std::array<QAction *, 3> mc{};
        QAction *mp = nullptr;
        QAction *mver = nullptr;
        QAction *mend = nullptr;
    };
    const Tree &tree() const;

    mutable std::optional<Tree> m_tree;
    // What start-up set before the tree was built: the colours marked, the best total's line.
    std::array<bool, 3> m_marked{};
    QString m_bestTotalText;
};
