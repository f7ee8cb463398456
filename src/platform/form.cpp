#include "form.h"

#include "placement.h"
#include "presence.h"
#include "process.h"
#include "region.h"
#include "x11hints.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <utility>

namespace platform {

namespace {

QList<Form *> s_loaded;
int s_loading = 0;            // Load calls under way
Form *s_building = nullptr;   // the outermost form loaded, until the scene it builds is mapped
QList<QPointer<Form>> s_held; // shown meanwhile, not mapped yet
bool s_inSight = true;        // the scene's leader is on the player's screen

void mapHeld()
{
    Form *first = std::exchange(s_building, nullptr);
    const QList<QPointer<Form>> held = std::exchange(s_held, {});
    auto map = [&](Form *form) {
        if (form && held.contains(form) && form->isVisible() && !form->isUnloading())
            form->widget()->setVisible(true);
    };
    map(first);
    for (Form *form : s_loaded) {
        if (form != first)
            map(form);
    }
}

// If the form that builds the scene is never shown, the event loop maps the
// rest; an event loop run inside a Load leaves it to the next one.
void mapHeldLater()
{
    QMetaObject::invokeMethod(
        qApp, [] {
            if (s_building && s_loading == 0)
                mapHeld();
            else if (s_building)
                mapHeldLater();
        },
        Qt::QueuedConnection);
}

} // namespace

Form::Form(const QString &name)
    : Form(name, nullptr)
{
}

// A tool window for Qt: showing any other kind of window closes the open popup
// menu, and the game shows its basin and balloons while the menu may be open.
// The window manager is told of a plain window instead (see x11hints.cpp).
Form::Form(const QString &name, QWidget *widget)
    : Surface(widget ? widget
                     : new SurfaceWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint))
    , m_name(name)
{
    setObjectName(name);
    this->widget()->setObjectName(name);
    this->widget()->setWindowIcon(programIcon());
    // A window with an alpha channel, although every pixel it draws is opaque:
    // kwin_wayland takes an XWayland window without one for opaque over its whole
    // rectangle but draws only its shape, so whatever was last on screen in the
    // rest of the box (a menu just closed, a window moved away) would stay there.
    if (!widget)
        this->widget()->setAttribute(Qt::WA_TranslucentBackground);
    setCaption(name);
}

Form::~Form()
{
    s_loaded.removeOne(this);
    if (s_building == this)
        s_building = nullptr;
    // The children go before the window that holds them.
    m_controls.clear();
}

QList<Form *> Form::loadedForms()
{
    return s_loaded;
}

void Form::loadForm()
{
    s_loaded.append(this);
    if (s_loading == 0 && !s_building)
        s_building = this;
    struct Depth
    {
        Depth() { ++s_loading; }
        ~Depth() { --s_loading; } // also when a Load ends the process, as in a test
    };
    {
        const Depth depth;
        Load();
    }
    if (s_loading == 0 && s_building == this) {
        if (isVisible())
            mapHeld();
        else
            mapHeldLater();
    }
}

void Form::setVisible(bool visible)
{
    if (visible && !s_inSight && placedExactly() && !m_presence) {
        setVisibleState(true); // shown once the scene is back in sight
        return;
    }
    if (!visible) {
        s_held.removeAll(this);
        Surface::setVisible(false);
        return;
    }
    if (!s_building) {
        Surface::setVisible(true);
        return;
    }
    setVisibleState(true);
    if (!s_held.contains(this))
        s_held.append(this);
    if (this == s_building && s_loading == 0)
        mapHeld();
}

void Form::Unload(Form *form)
{
    if (!form || form->m_unloading)
        return;
    form->m_unloading = true;
    form->QueryUnload();
    s_loaded.removeOne(form);
    form->forgetInstance();
    form->widget()->hide();
    form->deleteLater();
}

void Form::destroyAll()
{
    const QList<Form *> forms = s_loaded;
    for (Form *form : forms) {
        form->m_unloading = true;
        form->forgetInstance();
        delete form;
    }
    s_loaded.clear();
    s_building = nullptr;
    s_held.clear();
    s_inSight = true;
}

void Form::placeExactly()
{
    widget()->setWindowFlag(Qt::X11BypassWindowManagerHint);
    setMovedDirectly(true);
}

void Form::placeExactlyWhereNotKept()
{
    if (windowManagerTilesWindows()) {
        placeExactly();
        return;
    }
    if (m_placementWatch)
        return;
    // Where the program asks the window to stand, in the server's pixels, as
    // Qt converts a window's logical box on a scaled screen.
    auto asked = [this] {
        const QRect box = pixelGeometry();
        const qreal ratio = widget()->devicePixelRatioF();
        const int x = deviceEdge(box.x(), ratio), y = deviceEdge(box.y(), ratio);
        return QRect(x, y, deviceEdge(box.x() + box.width(), ratio) - x,
                     deviceEdge(box.y() + box.height(), ratio) - y);
    };
    m_placementWatch = new PlacementWatch(*widget(), asked, [this] {
        // Later, out of the watch's own event handling.
        QMetaObject::invokeMethod(this, [this] { takeFromWindowManager(); }, Qt::QueuedConnection);
    });
}

void Form::takeFromWindowManager()
{
    delete std::exchange(m_placementWatch, nullptr);
    if (placedExactly())
        return;
    QWidget *window = widget();
    const bool mapped = window->isVisible();
    window->hide();
    // The window manager reparents a withdrawn window back to the root and
    // forgets it; a window made unmanaged before then would be mapped inside
    // its old frame. A window manager that never lets go is waited for a
    // second at most.
    auto *wait = new QTimer(this);
    wait->setInterval(10);
    QElapsedTimer waited;
    waited.start();
    QObject::connect(wait, &QTimer::timeout, this, [this, wait, waited, mapped] {
        if (!windowManagerLetGo(*widget()) && waited.elapsed() < 1000)
            return;
        wait->stop();
        wait->deleteLater();
        placeExactly();
        // The native window takes the new flags (unmanaged) now, before the
        // window manager's size, place and border are dropped: the window
        // stands where the program put it, in its own outline.
        widget()->createWinId();
        backOnTheRoot(*widget());
        dropBorder(*widget());
        Move(left(), top());
        if (mapped && isVisible() && !isUnloading())
            widget()->setVisible(true);
        // Unmanaged, the window is in sight whenever it is shown: a scene that a
        // window manager's doings meanwhile had withdrawn shows again with it.
        if (m_presence && !s_inSight)
            sceneSightChanged(true);
    });
    wait->start();
}

bool Form::placedExactly() const
{
    return widget()->windowFlags().testFlag(Qt::X11BypassWindowManagerHint);
}

void Form::setSceneInSight(bool inSight)
{
    if (inSight == s_inSight)
        return;
    s_inSight = inSight;
    // The form leading the scene shows as its window manager says, also once
    // it stands where the program puts it.
    for (Form *form : s_loaded) {
        if (form->placedExactly() && !form->m_presence && form->isVisible() && !form->isUnloading()
            && !s_held.contains(form))
            form->widget()->setVisible(inSight);
    }
}

void Form::leadTheScene()
{
    if (m_presence)
        return;
    m_presence = new Presence(*widget(), [this](bool shown) { sceneSightChanged(shown); });
}

void Form::sceneSightChanged(bool inSight)
{
    setSceneInSight(inSight);
    SceneSight(inSight);
}

PictureBox &Form::addPictureBox(const QString &name)
{
    m_controls.push_back(std::make_unique<PictureBox>(name, *this));
    return *m_controls.back();
}

} // namespace platform
