#include "surface.h"

#include "region.h"
#include "screen.h"
#include "twips.h"
#include "x11.h"

#include <QAbstractNativeEventFilter>
#include <QBackingStore>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>

#include <fontconfig/fontconfig.h>
#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Text is measured on the same kind of device it is drawn on, so that a
// measured width and a printed line agree.
const QImage &measuringDevice()
{
    static const QImage image(1, 1, QImage::Format_RGB32);
    return image;
}

// On a scaled screen Qt asks the window manager for sizes in steps of the
// rounded ratio (2 device pixels at 150 %) from a base of -2, so openbox,
// icewm and metacity cut every odd height or width by one device pixel: the
// basin, 6 pixels or 9 device pixels high, would get 8 and lose its outline's
// bottom row. With the base at the window's own size, that size is one the
// window manager must keep. At 100 % Qt asks for no steps and no base.
void keepNativeSize(QWidget *widget, const QSize &size, qreal ratio)
{
    if (ratio == 1 || !widget->isWindow())
        return;
    widget->setBaseSize(size);
    // The widget hands its base to the native window only when that exists already.
    if (QWindow *window = widget->windowHandle())
        window->setBaseSize(size);
}

// Qt gives a window's mask to its native window as the bounding shape alone:
// the input shape is made the same at once, so that a click beside the
// outline goes to what lies beneath (XWayland, and so a Wayland desktop,
// takes it from the input shape). Qt sends nothing for the mask the widget
// has already, and neither is anything sent here then.
void setWindowMask(QWidget *widget, const QRegion &mask)
{
    if (mask == widget->mask())
        return;
    widget->setMask(mask); // an empty one clears the mask
    if (widget->isWindow() && widget->testAttribute(Qt::WA_WState_Created))
        x11::shapeInputAsBounding(xcb_window_t(widget->internalWinId()), !mask.isEmpty());
}

// The server's notice of a move the program made itself is not handed to Qt:
// Qt would ask the server where the window stands and what frame it has.
class DirectMoves : public QAbstractNativeEventFilter
{
public:
    // Each window moved directly, where it was last put in pixels.
    QHash<xcb_window_t, const QRect *> placed;

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (placed.isEmpty() || type != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY)
            return false;
        const auto *notice = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
        const auto at = placed.constFind(notice->window);
        return at != placed.cend() && **at == QRect(notice->x, notice->y, notice->width, notice->height);
    }
};

DirectMoves *s_directMoves = nullptr; // from the first direct move on

DirectMoves &directMoves()
{
    if (!s_directMoves) {
        s_directMoves = new DirectMoves;
        QCoreApplication::instance()->installNativeEventFilter(s_directMoves);
    }
    return *s_directMoves;
}

// Every surface, so that each takes the screen's new ratio once the desktop has changed.
QList<Surface *> s_surfaces;

void followDesktop()
{
    if (!s_surfaces.isEmpty() || !QCoreApplication::instance())
        return;
    // Told before the game hears of the change: the game goes on drawing on
    // surfaces that are at the new ratio already.
    onDesktopChange(QCoreApplication::instance(), [] {
        const QList<Surface *> surfaces = s_surfaces;
        for (Surface *surface : surfaces) {
            if (s_surfaces.contains(surface))
                surface->followDeviceRatio();
        }
    });
}

// Where Qt puts a window standing at geometry (logical pixels) on a screen at
// ratio whose top-left corner is origin: that corner is the same in logical and
// device pixels, and the window's offset from it and its size are scaled.
QRect nativeGeometry(const QRect &geometry, qreal ratio, QPoint origin)
{
    if (ratio == 1)
        return geometry;
    const QPoint offset = geometry.topLeft() - origin;
    return QRect(origin + QPoint(deviceEdge(offset.x(), ratio), deviceEdge(offset.y(), ratio)),
                 QSize(deviceEdge(geometry.width(), ratio), deviceEdge(geometry.height(), ratio)));
}

// For each device pixel from first's edge to last's, the logical pixel that covers it.
std::vector<int> coveringPixels(int first, int count, qreal ratio)
{
    const int origin = deviceEdge(first, ratio);
    std::vector<int> covering(std::size_t(std::max(0, deviceEdge(first + count, ratio) - origin)));
    for (int i = 0; i < count; ++i) {
        for (int d = deviceEdge(first + i, ratio); d < deviceEdge(first + i + 1, ratio); ++d)
            covering[std::size_t(d - origin)] = i;
    }
    return covering;
}

} // namespace

// What a move of the native window needs, found at the window's first move:
// a tick's move asks Qt for nothing.
struct Surface::NativeWindow
{
    xcb_connection_t *connection = nullptr;
    xcb_window_t id = 0;
    uint32_t events = 0; // the events Qt has the server report on the window
    QRect placed;        // where the last move put it
};

bool Surface::moveNativeWindow(const QRect &geometry)
{
    QWidget *widget = m_widget;
    if (!widget->testAttribute(Qt::WA_WState_Created))
        return false;
    const auto id = xcb_window_t(widget->winId());
    if (!m_native)
        m_native = std::make_unique<NativeWindow>();
    NativeWindow &native = *m_native;
    if (id != native.id || !native.connection) {
        // Asked once per native window, at its first move: a click's, not a tick's.
        xcb_connection_t *connection = x11::connection();
        if (!connection)
            return false;
        xcb_get_window_attributes_reply_t *attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
        DirectMoves &moves = directMoves();
        moves.placed.remove(native.id);
        native = {connection, id, attributes ? attributes->your_event_mask : 0, QRect()};
        std::free(attributes);
        moves.placed.insert(id, &native.placed);
    }
    xcb_connection_t *connection = native.connection;
    const uint32_t all = native.events;
    const uint32_t quiet = all & ~uint32_t(XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    const int32_t place[] = {geometry.x(), geometry.y()};
    // The server's notice of the move would wake two threads of the program
    // for nothing: Qt's own notices are paused for the move, in the same
    // write to the server. Another program's view of the window is untouched.
    if (quiet != all)
        xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &quiet);
    xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, place);
    if (quiet != all)
        xcb_change_window_attributes(connection, id, XCB_CW_EVENT_MASK, &all);
    xcb_flush(connection);
    native.placed = geometry;
    return true;
}

QString installedFamily(const QStringList &families)
{
    FcPattern *pattern = FcPatternCreate();
    for (const QString &family : families)
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family.toUtf8().constData()));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8 *>("ja"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern *match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    QStringList names; // the matched font's family names, its English one first
    for (int i = 0; match; ++i) {
        FcChar8 *name = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, i, &name) != FcResultMatch)
            break;
        names.append(QString::fromUtf8(reinterpret_cast<const char *>(name)));
    }
    if (match)
        FcPatternDestroy(match);
    for (const QString &family : families) {
        if (names.contains(family, Qt::CaseInsensitive))
            return family;
    }
    return names.value(0, families.value(0));
}

void keepPixelArtWhole()
{
    setScreen(nullptr);
    static PixelArtScreen whole(screen());
    setScreen(&whole);
}

QImage devicePixelArt(const QImage &picture, QPoint at, qreal ratio)
{
    if (ratio == 1 || picture.isNull())
        return picture;
    const QImage source = picture.depth() == 32 ? picture : picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const std::vector<int> columns = coveringPixels(at.x(), source.width(), ratio);
    const std::vector<int> rows = coveringPixels(at.y(), source.height(), ratio);
    QImage result(int(columns.size()), int(rows.size()), source.format());
    for (int y = 0; y < result.height(); ++y) {
        const auto *from = reinterpret_cast<const quint32 *>(source.constScanLine(rows[std::size_t(y)]));
        auto *to = reinterpret_cast<quint32 *>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x)
            to[x] = from[columns[std::size_t(x)]];
    }
    return result;
}

SurfaceWidget::SurfaceWidget(QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SurfaceWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_surface->autoRedraw()) {
        // The canvas goes to the screen pixel for pixel.
        const QImage &canvas = m_surface->canvas();
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(canvas.size()) / m_surface->devicePixelRatio()), canvas);
    } else {
        painter.fillRect(rect(), m_surface->backColor());
    }
}

void SurfaceWidget::showEvent(QShowEvent *event)
{
    // The native window exists from here on, and is not mapped yet.
    keepNativeSize(this, size(), devicePixelRatioF());
    // A mask set before the native window was made (a first show, or a window
    // made anew) was given to it as its bounding shape when Qt made it.
    const WId id = internalWinId();
    if (isWindow() && id != m_inputShaped) {
        m_inputShaped = id;
        if (!mask().isEmpty())
            x11::shapeInputAsBounding(xcb_window_t(id), true);
    }
    QWidget::showEvent(event);
}

void SurfaceWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_leftPressed = true;
    QPointer<SurfaceWidget> self(this);
    m_surface->mouseDown(event->button());
    if (self)
        event->accept();
}

void SurfaceWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const bool pressedHere = m_leftPressed;
    m_leftPressed = false;
    if (pressedHere && rect().contains(event->position().toPoint()))
        m_surface->click();
}

void SurfaceWidget::closeEvent(QCloseEvent *event)
{
    // The surface decides what a close request does; the widget itself never closes.
    event->ignore();
    m_surface->closeRequest();
}

Surface::Surface(QWidget *widget)
    : m_widget(widget)
    , m_font(widget->font())
{
    if (auto *shown = dynamic_cast<SurfaceWidget *>(widget))
        shown->m_surface = this;
    followDesktop();
    s_surfaces.append(this);
}

Surface::~Surface()
{
    s_surfaces.removeOne(this);
    if (s_directMoves && m_native)
        s_directMoves->placed.remove(m_native->id);
    // A child widget may already have gone with its parent.
    delete QPointer<QWidget>(m_widget).data();
}

void Surface::setLeft(double twips)
{
    m_left = float(twips);
    applyGeometry();
}

void Surface::setTop(double twips)
{
    m_top = float(twips);
    applyGeometry();
}

void Surface::setWidth(double twips)
{
    m_width = float(twips);
    applyGeometry();
}

void Surface::setHeight(double twips)
{
    m_height = float(twips);
    applyGeometry();
}

void Surface::Move(double left, double top)
{
    m_left = float(left);
    m_top = float(top);
    applyGeometry();
}

QRect Surface::pixelGeometry() const
{
    return QRect(nearestPixelsX(m_left), nearestPixelsY(m_top), std::max(0, nearestPixelsX(m_width)),
                 std::max(0, nearestPixelsY(m_height)));
}

void Surface::applyGeometry()
{
    const QRect geometry = pixelGeometry();
    // A new ratio is taken before anything else is done at it.
    followDeviceRatio();
    const qreal ratio = m_ratio;
    // Qt gives the native window this many device pixels.
    const QSize deviceSize(deviceEdge(geometry.width(), ratio), deviceEdge(geometry.height(), ratio));
    if (deviceSize != m_canvas.size()) {
        QImage canvas(deviceSize, QImage::Format_RGB32);
        canvas.fill(m_backColor);
        if (!m_canvas.isNull()) {
            QPainter painter(&canvas);
            painter.drawImage(0, 0, m_canvas);
        }
        m_canvas = canvas;
    }
    keepNativeSize(m_widget, geometry.size(), ratio);
    // Qt sends a move to the server at once, and so does a direct move: what
    // the outline keeps is given before the move and what it gains after it,
    // so that no moment shows the window beyond the usable area. A window
    // that shows its whole outline and stays inside the usable area keeps
    // its mask as it is: no region is worked out for that move.
    std::optional<QRegion> maskAfter;
    if (m_usableOnly) {
        const bool inside = insideUsableArea(geometry);
        if (!inside || m_wholeOutlineFor != geometry.size()) {
            const QRegion next = shownRegion();
            const QRegion kept = m_applied ? next & *m_applied : QRegion();
            if (m_applied && !(kept ^ *m_applied).isEmpty())
                setShownMask(kept);
            if (!m_applied || !(next ^ *m_applied).isEmpty())
                maskAfter = next;
            else
                noteWholeOutline(inside, geometry.size());
        }
    }
    if (!moveDirectly(geometry, ratio)) {
        m_widget->setGeometry(geometry);
        // After direct moves Qt's record of the window's place is an old one: where
        // the new place is that one, Qt sends nothing, so the window is put there.
        if (std::exchange(m_movedBehindQt, false))
            moveNativeWindow(nativeGeometry(geometry, ratio, screenOrigin()));
    }
    if (maskAfter) {
        setShownMask(*maskAfter);
        noteWholeOutline(insideUsableArea(geometry), geometry.size());
    }
}

void Surface::followDeviceRatio()
{
    const qreal ratio = m_widget->devicePixelRatioF();
    if (ratio == m_ratio)
        return;
    m_ratio = ratio;
    const QRect geometry = pixelGeometry();
    // Drawn anew: the old canvas scaled would show pictures and text at the old resolution.
    m_canvas = QImage(QSize(deviceEdge(geometry.width(), ratio), deviceEdge(geometry.height(), ratio)),
                      QImage::Format_RGB32);
    m_canvas.fill(m_backColor);
    for (const Drawing &drawing : m_drawn)
        draw(drawing);
    m_widget->update();
    if (!m_widget->isWindow() || !m_widget->testAttribute(Qt::WA_WState_Created))
        return; // Qt makes the native window at the ratio it has then
    QWindow *window = m_widget->windowHandle();
    if (!window)
        return;
    keepNativeSize(m_widget, geometry.size(), ratio);
    // Qt gives a window the device pixels of its logical place and size when
    // the ratio changes only where it handles the change itself: a window that
    // no window manager handles keeps its old device pixels, and none gets its
    // mask scaled. Each is given its place, size and mask again at the new ratio.
    window->setGeometry(geometry);
    if (std::exchange(m_movedBehindQt, false))
        moveNativeWindow(nativeGeometry(geometry, ratio, screenOrigin()));
    if (const QRegion mask = m_widget->mask(); !mask.isEmpty()) {
        window->setMask(mask);
        x11::shapeInputAsBounding(xcb_window_t(m_widget->internalWinId()), true);
    }
    // Qt makes the buffer the window is painted through anew only when its
    // logical size changes: at the old ratio it would fill a corner of the
    // window. It is made anew at the new one, and the window painted whole.
    if (QBackingStore *store = m_widget->backingStore())
        store->resize(geometry.size());
    m_widget->update();
}

QPoint Surface::screenOrigin() const
{
    const QScreen *shown = m_widget->screen();
    return shown ? shown->geometry().topLeft() : QPoint();
}

bool Surface::insideUsableArea(const QRect &geometry)
{
    return screen().usableArea().contains(geometry);
}

void Surface::noteWholeOutline(bool whole, QSize size)
{
    if (whole)
        m_wholeOutlineFor = size;
    else
        m_wholeOutlineFor.reset();
}

void Surface::setShownMask(const QRegion &shown)
{
    m_applied = shown;
    m_wholeOutlineFor.reset();
    setWindowMask(m_widget, shown.isEmpty() ? QRegion(-1, -1, 1, 1) : shown); // an empty mask would mean no mask at all
}

bool Surface::moveDirectly(const QRect &geometry, qreal ratio)
{
    // Only a move of a shown window at the screen's own pixels: Qt moves a
    // hidden one when it shows it, and converts the pixels of a scaled screen.
    if (!m_movedDirectly || !m_widget->isWindow() || !m_widget->isVisible() || ratio != 1
        || geometry.size() != m_widget->size())
        return false;
    if (!moveNativeWindow(geometry))
        return false;
    m_movedBehindQt = true;
    return true;
}

void Surface::setVisible(bool visible)
{
    m_visible = visible;
    m_widget->setVisible(visible);
}

QString Surface::caption() const
{
    return m_widget->windowTitle();
}

void Surface::setCaption(const QString &caption)
{
    m_widget->setWindowTitle(caption);
}

void Surface::setBackColor(const QColor &color)
{
    m_backColor = color;
    clearCanvas();
    m_widget->update();
}

void Surface::clearCanvas()
{
    m_canvas.fill(m_backColor);
    m_drawn.clear();
}

void Surface::setAutoRedraw(bool on)
{
    m_autoRedraw = on;
    m_widget->update();
}

QPoint Surface::toPixels(double x, double y) const
{
    return QPoint(nearestPixelsX(x), nearestPixelsY(y));
}

void Surface::Cls()
{
    if (m_autoRedraw)
        clearCanvas();
    currentX = 0;
    currentY = 0;
    m_widget->update();
}

double Surface::TextWidth(const QString &text) const
{
    return QFontMetrics(m_font, &measuringDevice()).horizontalAdvance(text) * screen().twipsPerPixelX();
}

double Surface::TextHeight() const
{
    return QFontMetrics(m_font, &measuringDevice()).height() * screen().twipsPerPixelY();
}

void Surface::Print(const QString &text)
{
    if (m_autoRedraw && !m_canvas.isNull()) {
        Drawing drawing;
        drawing.at = toPixels(currentX, currentY) + QPoint(0, QFontMetrics(m_font, &measuringDevice()).ascent());
        drawing.text = text;
        drawing.font = m_font;
        drawing.color = m_foreColor;
        drawAndKeep(std::move(drawing));
    }
    currentX = 0;
    currentY += TextHeight();
}

void Surface::Line(double x1, double y1, double x2, double y2, const QColor &color)
{
    currentX = x2;
    currentY = y2;
    const QPoint from = toPixels(x1, y1);
    const QPoint to = toPixels(x2, y2);
    if (!m_autoRedraw || m_canvas.isNull() || from == to)
        return;
    // Like a GDI line, it stops one pixel short of its end point.
    const QPoint delta = to - from;
    const int steps = std::max(std::abs(delta.x()), std::abs(delta.y()));
    const QPoint last(from.x() + int(std::lround(delta.x() * double(steps - 1) / steps)),
                      from.y() + int(std::lround(delta.y() * double(steps - 1) / steps)));
    // The line's pixels are found in logical pixels, with a pixel of room round
    // them, and put on the canvas as a picture is.
    const QRect box = QRect(from, last).normalized().adjusted(-1, -1, 1, 1);
    QImage line(box.size(), QImage::Format_ARGB32_Premultiplied);
    line.fill(Qt::transparent);
    {
        QPainter painter(&line);
        painter.setPen(QPen(color, 0));
        painter.drawLine(from - box.topLeft(), last - box.topLeft());
    }
    paintPixels(line, box.topLeft(), QPainter::CompositionMode_SourceOver);
}

void Surface::PaintPicture(const QImage &picture, double x, double y)
{
    if (!m_autoRedraw || m_canvas.isNull())
        return;
    paintPixels(picture, toPixels(x, y), QPainter::CompositionMode_Source);
}

void Surface::paintPixels(const QImage &pixels, QPoint at, QPainter::CompositionMode mode)
{
    Drawing drawing;
    drawing.pixels = pixels;
    drawing.at = at;
    drawing.mode = mode;
    drawAndKeep(std::move(drawing));
}

void Surface::drawAndKeep(Drawing drawing)
{
    drawing.clip = m_clip;
    draw(drawing);
    m_drawn.push_back(std::move(drawing));
    m_widget->update();
}

void Surface::draw(const Drawing &drawing)
{
    if (m_canvas.isNull())
        return;
    QPainter painter(&m_canvas);
    if (drawing.clip)
        painter.setClipRegion(deviceRegion(*drawing.clip, m_ratio));
    const QPoint at = drawing.at;
    if (drawing.pixels.isNull()) {
        // Placed in logical pixels, drawn at the screen's resolution.
        painter.scale(m_ratio, m_ratio);
        painter.setFont(drawing.font);
        painter.setPen(drawing.color);
        painter.drawText(at, drawing.text);
        return;
    }
    painter.setCompositionMode(drawing.mode);
    painter.drawImage(QPoint(deviceEdge(at.x(), m_ratio), deviceEdge(at.y(), m_ratio)),
                      devicePixelArt(drawing.pixels, at, m_ratio));
}

void Surface::selectClipRegion(const std::optional<QRegion> &region)
{
    m_clip = region;
}

bool Surface::setWindowRegion(const QRegion &region, bool redraw)
{
    m_region = region;
    applyMask();
    if (redraw)
        m_widget->update();
    return true;
}

void Surface::showOnlyInUsableArea()
{
    m_usableOnly = true;
    applyMask();
}

QRegion Surface::shownRegion() const
{
    const QRect geometry = pixelGeometry();
    QRegion shown = m_region.value_or(QRegion(QRect(QPoint(0, 0), geometry.size())));
    if (m_usableOnly) {
        const QRect usable = screen().usableArea().translated(-geometry.topLeft());
        if (!usable.contains(QRect(QPoint(0, 0), geometry.size())))
            shown &= usable;
    }
    return shown;
}

void Surface::applyMask()
{
    if (m_usableOnly) {
        // A move that leaves the window inside the usable area changes nothing.
        const QRegion shown = shownRegion();
        if (!m_applied || !(*m_applied ^ shown).isEmpty())
            setShownMask(shown);
        const QRect geometry = pixelGeometry();
        noteWholeOutline(insideUsableArea(geometry), geometry.size());
        return;
    }
    if (!m_region)
        setWindowMask(m_widget, QRegion());
    else if (m_region->isEmpty())
        setWindowMask(m_widget, QRegion(-1, -1, 1, 1)); // an empty mask would mean no mask at all
    else
        setWindowMask(m_widget, *m_region);
}

PictureBox::PictureBox(const QString &name, Surface &container)
    : Surface(new SurfaceWidget(container.widget(), Qt::Widget))
    , m_name(name)
{
    widget()->setObjectName(name);
}

} // namespace platform
