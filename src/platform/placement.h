// Whether the window manager leaves a window as the program put it: where it
// stands, its size, and nothing of a frame round it.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>

#include <functional>

class QWidget;

namespace platform {

// Where the window manager has put a window, in the server's pixels.
struct Placement
{
    QRect window; // the window's own box, relative to the root
    QRect frame;  // its top-level ancestor's (the window's own when it is one), its border included
};

// Whether a window the program asked to stand at asked (in the server's
// pixels) stands there as it is, with nothing round it: its size and place
// are the asked ones, to within tolerance pixels each (a scaled screen rounds
// them), and whatever holds it is no larger than the window. With place
// false the place is not compared (the program has moved the window since the
// window manager last answered).
bool keptAsPut(const QRect &asked, const Placement &placement, int tolerance, bool place);

// Tells, once, when the window manager shows widget's window other than as the
// program put it: it tiles (resizes) it, frames or titles it, or puts it
// elsewhere. Each time the window is mapped, moved, resized or reparented the
// watch waits for the window manager's changes to settle, then compares them
// with asked (the window's box in the server's pixels). A window put beyond
// the root's edges (a viewport scrolled away) is not compared.
class PlacementWatch final : public QObject, public QAbstractNativeEventFilter
{
public:
    using Asked = std::function<QRect()>;
    PlacementWatch(QWidget &widget, Asked asked, std::function<void()> notKept);
    ~PlacementWatch() override;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override;

    // How long the window manager's changes must have kept still.
    static constexpr int SettleMs = 150;

private:
    void changed();
    void judge();

    QPointer<QWidget> m_widget;
    Asked m_asked;
    std::function<void()> m_notKept;
    QTimer m_settle;
    QRect m_askedWhenChanged; // asked when the changes began
    bool m_done = false;
};

// Whether the window manager has let go of widget's unmapped window: the
// window stands on the root again (out of any frame) and is no longer in the
// normal or iconic state (WM_STATE gone, or withdrawn).
bool windowManagerLetGo(const QWidget &widget);

// Puts widget's window back on the root at the place its widget has, where
// the window manager left it inside its frame when it let go of it (stumpwm
// keeps a withdrawn window in its frame).
void backOnTheRoot(const QWidget &widget);

// Takes away a border the window manager gave widget's window itself (xmonad,
// bspwm and dwm draw theirs so), which stays when the window manager lets go.
void dropBorder(const QWidget &widget);

} // namespace platform
