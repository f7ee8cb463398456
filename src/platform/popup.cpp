/*
 * Asks repeatedly for the keyboard and mouse grabs on behalf of an open popup. An event filter on
 * the popup starts a timer when it is shown and stops it when it is hidden; each tick grabs, waits
 * for the next or gives up.
 */
#include "popup.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace platform {

namespace {

class InputKeeper final : public QObject
{
public:
    explicit InputKeeper(QWidget &popup)
        : QObject(&popup)
        , m_popup(&popup)
    {
        m_retry.setInterval(20);
        QObject::connect(&m_retry, &QTimer::timeout, this, [this] { take(); });
        popup.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_popup) {
            if (event->type() == QEvent::Show) {
                // Each opening gets its full number of tries, whatever the last one used up.
                m_tries = 0;
                m_retry.start();
            } else if (event->type() == QEvent::Hide) {
                m_retry.stop();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void take()
    {
        QWindow *window = m_popup ? m_popup->windowHandle() : nullptr;
        // Ticks spent waiting for the window to be exposed count too; the 51st tick ends the
        // tries.
        if (!window || !m_popup->isVisible() || ++m_tries > 50) {
            m_retry.stop();
            return;
        }
        // A grab of a window not yet on the screen is refused: the next try comes.
        if (!window->isExposed())
            return;
        // Asking again for what is held already changes nothing.
        if (window->setKeyboardGrabEnabled(true) && window->setMouseGrabEnabled(true))
            m_retry.stop();
    }

    QPointer<QWidget> m_popup;
    QTimer m_retry;
    int m_tries = 0;
};

} // namespace

void keepInputWhileShown(QWidget &popup)
{
    // The popup owns the keeper as its child, so it is deleted with the popup.
    new InputKeeper(popup);
}

} // namespace platform
