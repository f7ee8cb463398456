// Whether the player can see a window that the window manager manages.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace platform {

// Tells whenever window leaves the screen the player looks at, or comes back:
// on another virtual desktop, minimised, hidden while the desktop is shown.
// Window managers say so differently: most unmap the window; mutter keeps it
// mapped and marks it iconic (WM_STATE) or hidden (_NET_WM_STATE_HIDDEN);
// kwin keeps it mapped and normal on a desktop other than the current one.
// Until the window manager has first mapped the window it counts as shown.
class Presence final : public QObject
{
public:
    Presence(QWidget &window, std::function<void(bool shown)> changed);
    ~Presence() override;

    bool shown() const { return m_shown; }

private:
    class Filter;
    void look();

    QPointer<QWidget> m_window;
    std::function<void(bool)> m_changed;
    Filter *m_filter = nullptr;
    bool m_seen = false;
    bool m_shown = true;
    bool m_lookPending = false;
};

} // namespace platform
