// A window or a child box that the game draws on: its place and size in twips,
// its persistent canvas, and its outline.
#pragma once

#include "screen.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class Surface;

// The Qt widget a surface shows itself through: it paints the canvas and hands
// the mouse and close requests to the surface.
class SurfaceWidget : public QWidget
{
public:
    SurfaceWidget(QWidget *parent, Qt::WindowFlags flags);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    friend class Surface;
    Surface *m_surface = nullptr;
    bool m_leftPressed = false;
    // The native window whose input shape was made its outline's when it was
    // first shown (an X window's id; 0 for none yet).
    WId m_inputShaped = 0;
};

class Surface
{
public:
    // widget is owned by the surface from now on; a SurfaceWidget shows it.
    explicit Surface(QWidget *widget);
    virtual ~Surface();
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    QWidget *widget() const { return m_widget; }

    // Place and size in twips, relative to the screen for a window and to the
    // container for a child; the widget stands at the nearest whole pixels.
    float left() const { return m_left; }
    float top() const { return m_top; }
    float width() const { return m_width; }
    float height() const { return m_height; }
    void setLeft(double twips);
    void setTop(double twips);
    void setWidth(double twips);
    void setHeight(double twips);
    void Move(double left, double top);
    QRect pixelGeometry() const;

    bool isVisible() const { return m_visible; }
    virtual void setVisible(bool visible);
    void Show() { setVisible(true); }

    QString caption() const;
    void setCaption(const QString &caption);

    // The background colour; setting it clears the canvas to it.
    QColor backColor() const { return m_backColor; }
    void setBackColor(const QColor &color);
    QColor foreColor() const { return m_foreColor; }
    void setForeColor(const QColor &color) { m_foreColor = color; }
    QFont font() const { return m_font; }
    void setFont(const QFont &font) { m_font = font; }

    // With the persistent canvas off, Cls, Print, Line and PaintPicture draw nothing.
    bool autoRedraw() const { return m_autoRedraw; }
    void setAutoRedraw(bool on);

    // The drawing position, in twips.
    double currentX = 0;
    double currentY = 0;

    void Cls();
    double TextWidth(const QString &text) const;
    double TextHeight() const;
    void Print(const QString &text);
    void Line(double x1, double y1, double x2, double y2, const QColor &color);
    void PaintPicture(const QImage &picture, double x, double y);
    // Drawing on the canvas is clipped to region, or not clipped with none.
    void selectClipRegion(const std::optional<QRegion> &region);
    // The canvas is in the screen's own pixels: the window's size in pixels
    // times the device pixel ratio (1 unless the desktop is scaled), so that
    // text is as sharp as the screen allows, while every pixel of a picture or
    // a line covers the device pixels deviceEdge gives it, as the window's
    // outline does.
    const QImage &canvas() const { return m_canvas; }
    qreal devicePixelRatio() const { return m_ratio; }

    // Takes the device pixel ratio the screen has now, when it has changed
    // (the desktop's scale did): the window gets its place, size and outline in
    // the new device pixels, its input shape made from that outline again, and
    // the canvas is drawn anew at the new resolution from what was drawn on it
    // since it was last cleared, as a window first drawn at that ratio would
    // be. Every surface does so once a change of the desktop is told.
    void followDeviceRatio();

    // The outline in pixels relative to the top-left corner; none until one is set.
    bool hasWindowRegion() const { return m_region.has_value(); }
    QRegion windowRegion() const { return m_region.value_or(QRegion()); }
    // A mask cannot be refused here; the result is there for callers that
    // report a window that would not take its outline.
    bool setWindowRegion(const QRegion &region, bool redraw);

    // Only what lies inside the primary monitor's usable area shows of the
    // window, wherever it stands: the panels stay above it, as a task bar
    // that keeps above other windows does.
    void showOnlyInUsableArea();
    // The outline as the window shows it, in pixels relative to its corner:
    // the outline (the whole window without one), less what lies beyond the
    // usable area when the window shows only inside it.
    QRegion shownRegion() const;

protected:
    friend class SurfaceWidget;
    // A window that no window manager handles (override-redirect) is moved
    // by the program itself while it is shown, with its notices of the move
    // paused: Qt would also rewrite its size hints at every move and ask the
    // server twice about the notice of each move (where it stands, what frame
    // it has), which no window manager reads or gives for such a window.
    void setMovedDirectly(bool on) { m_movedDirectly = on; }
    // Visible as far as the game is concerned; the widget is left as it is.
    void setVisibleState(bool visible) { m_visible = visible; }
    virtual void mouseDown(Qt::MouseButton) {}
    virtual void click() {}
    virtual void closeRequest() {}

private:
    // What a move of the native window needs to know of it.
    struct NativeWindow;

    void applyGeometry();
    bool moveDirectly(const QRect &geometry, qreal ratio);
    // Puts the native window at geometry's place with a request of the
    // program's own; false where that cannot be done.
    bool moveNativeWindow(const QRect &geometry);
    // The top-left corner of the screen the window is on, in pixels of the whole desktop.
    QPoint screenOrigin() const;
    void applyMask();
    // Gives the window the outline it shows inside the usable area.
    void setShownMask(const QRegion &shown);
    // Whether a window standing at geometry lies wholly inside the usable area.
    static bool insideUsableArea(const QRect &geometry);
    // Notes, once the mask is what the window shows, whether that is its whole outline.
    void noteWholeOutline(bool whole, QSize size);
    QPoint toPixels(double x, double y) const;
    // One thing drawn on the canvas: pixels (a picture or a line's pixels) or text.
    struct Drawing
    {
        QImage pixels;
        QPoint at; // logical pixels; for text, where its baseline starts
        QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
        QString text;
        QFont font;
        QColor color;
        std::optional<QRegion> clip;
    };
    // Puts pixels, standing at logical pixel at, on the canvas through the clip region.
    void paintPixels(const QImage &pixels, QPoint at, QPainter::CompositionMode mode);
    // Draws drawing, through the clip region, and keeps it for a redraw at another ratio.
    void drawAndKeep(Drawing drawing);
    void draw(const Drawing &drawing);
    // The canvas cleared to the background colour, with nothing drawn on it.
    void clearCanvas();

    QWidget *m_widget;
    float m_left = 0, m_top = 0, m_width = 0, m_height = 0;
    bool m_visible = false;
    bool m_autoRedraw = false;
    QColor m_backColor = Qt::white;
    QColor m_foreColor = Qt::black;
    QFont m_font;
    QImage m_canvas;
    qreal m_ratio = 1;
    // What was drawn on the canvas since it was last cleared, in order: enough
    // to draw it again at another ratio. A clear forgets it, so it holds no
    // more than one picture's worth of drawing (a balloon's is the most).
    std::vector<Drawing> m_drawn;
    std::optional<QRegion> m_clip;
    std::optional<QRegion> m_region;
    bool m_usableOnly = false;
    std::optional<QRegion> m_applied; // the mask last given to the window, when clipped
    // The size of the window for which m_applied is its whole outline, nothing cut
    // off: while the window moves inside the usable area, that mask stays.
    std::optional<QSize> m_wholeOutlineFor;
    bool m_movedDirectly = false;
    bool m_movedBehindQt = false; // the window stands where Qt did not put it
    std::unique_ptr<NativeWindow> m_native; // from the first direct move on
};

// The screen as the game's pictures and outlines need it: screen's own, but
// never more than 15 twips to a pixel. A desktop set below 100 % (80 or 75 dpi)
// is not scaled by Qt below a device pixel ratio of 1; it only reports fewer
// dots per inch, which would make a pixel 18 or 19 twips, and the figure's
// window of 480 twips 27 pixels square round a 32-pixel picture and outline,
// its feet cut off. The pixel art is kept whole at 100 % instead: scaling it
// down would drop whole rows and columns of a 32-pixel figure. Text still
// follows the desktop's dots per inch, as Qt draws a font's points at them.
class PixelArtScreen final : public Screen
{
public:
    explicit PixelArtScreen(Screen &screen) : m_screen(screen) {}

    static constexpr double MostTwipsPerPixel = 15;

    double twipsPerPixelX() const override { return std::min(m_screen.twipsPerPixelX(), MostTwipsPerPixel); }
    double twipsPerPixelY() const override { return std::min(m_screen.twipsPerPixelY(), MostTwipsPerPixel); }
    QRect usableArea() const override { return m_screen.usableArea(); }
    int desktopRightPixels() const override { return m_screen.desktopRightPixels(); }
    QRect monitorArea() const override { return m_screen.monitorArea(); }

private:
    Screen &m_screen;
};

// Puts a PixelArtScreen of the primary screen in its place, for the game's whole run.
void keepPixelArtWhole();

// picture, standing at logical pixel at, in device pixels at ratio: each
// pixel covers the device pixels between its edges (deviceEdge), nearest
// pixel, never blended. The result stands at the device pixel of at.
QImage devicePixelArt(const QImage &picture, QPoint at, qreal ratio);

// The family to draw in: the first of families that the font configuration
// has, by the name asked for (an alias the configuration gives it counts),
// else the one it would choose for Japanese text. One fontconfig match: a
// family missing from the machine would otherwise send Qt through a sorted
// list of every font to find a stand-in, and asking Qt which families are
// installed has it resolve each name against the whole configuration.
QString installedFamily(const QStringList &families);

// A child box inside a window, with a canvas and an outline of its own. On a
// scaled screen its device pixels are counted from its own corner, which is
// exact where that corner falls on a device pixel (the balloon's outline box
// stands at its window's corner).
class PictureBox : public Surface
{
public:
    PictureBox(const QString &name, Surface &container);
    QString name() const { return m_name; }

private:
    QString m_name;
};

} // namespace platform
