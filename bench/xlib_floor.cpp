// The floor: the game's windows and challenge in plain Xlib, no toolkit. A
// shaped 32x32 figure named "Form1" in the bottom-left corner; an
// override-redirect basin above it; a click shows an override-redirect
// balloon (a new window each time, as the game makes one) and starts a 50 ms
// tick that moves the basin with one ConfigureWindow; a second click stops
// it and the score's balloon follows; a missed basin bounces off and falls
// out of the screen, which ends the program. The balloon's text is drawn in
// the server's default font: this is a yardstick for what the windows and
// the ticks cost the X way, not a second game.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int Twips = 15;            // per pixel at 96 DPI
constexpr int TickMs = 50;
constexpr int BalloonTicks = 31;
constexpr int FigureSize = 32;
constexpr int BasinWidth = 32, BasinHeight = 6;
constexpr int BalloonWidth = 80, BalloonHeight = 18;

enum class State { Wait, Fall0, Fall, Stop, Hit };

struct Game
{
    Display *display = nullptr;
    int screen = 0;
    Window root = 0, figure = 0, basin = 0, balloon = 0;
    int width = 0, height = 0;
    Atom wmState = 0, skipTaskbar = 0, skipPager = 0, above = 0, netName = 0, utf8 = 0, pid = 0, motif = 0;
    State state = State::Wait;
    bool ticking = false;
    double nextTick = 0;
    int dropY = 0, speed = 0, stopTicks = 0, round = 0, basinX = 0;
    bool basinShown = true;
    char text[32] = {};
};

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

Window overrideRedirect(Game &g, int x, int y, int w, int h, unsigned long background, long events)
{
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixel = background;
    a.event_mask = events;
    return XCreateWindow(g.display, g.root, x, y, unsigned(w), unsigned(h), 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &a);
}

// A figure-like outline: a head on a body, one rectangle a row band.
void shapeFigure(Game &g)
{
    XRectangle rows[] = {{11, 0, 10, 10}, {6, 10, 20, 14}, {8, 24, 6, 8}, {18, 24, 6, 8}};
    XShapeCombineRectangles(g.display, g.figure, ShapeBounding, 0, 0, rows, 4, ShapeSet, Unsorted);
}

void shapeBalloon(Game &g, Window w)
{
    XRectangle parts[] = {{0, 0, BalloonWidth, BalloonHeight - 3}, {0, BalloonHeight - 3, 6, 3}};
    XShapeCombineRectangles(g.display, w, ShapeBounding, 0, 0, parts, 2, ShapeSet, Unsorted);
}

void setName(Game &g, Window w, const char *name)
{
    XStoreName(g.display, w, name);
    XChangeProperty(g.display, w, g.netName, g.utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(name), int(std::strlen(name)));
    const long pid = getpid();
    XChangeProperty(g.display, w, g.pid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&pid), 1);
}

// The old balloon goes and a new one shows at (x, y), its tail's tip there.
void showBalloon(Game &g, int x, int y, const char *text, const char *name = "MakeRGNTalkWindowTitle")
{
    if (g.balloon)
        XDestroyWindow(g.display, g.balloon);
    g.balloon = overrideRedirect(g, x, y - BalloonHeight, BalloonWidth, BalloonHeight,
                                 WhitePixel(g.display, g.screen), ExposureMask);
    setName(g, g.balloon, name);
    shapeBalloon(g, g.balloon);
    std::snprintf(g.text, sizeof g.text, "%s", text);
    XMapRaised(g.display, g.balloon);
}

void drawBalloon(Game &g)
{
    GC gc = DefaultGC(g.display, g.screen);
    XSetForeground(g.display, gc, BlackPixel(g.display, g.screen));
    XDrawRectangle(g.display, g.balloon, gc, 0, 0, BalloonWidth - 1, BalloonHeight - 4);
    XDrawString(g.display, g.balloon, gc, 6, 12, g.text, int(std::strlen(g.text)));
}

void moveBasin(Game &g)
{
    XMoveWindow(g.display, g.basin, g.basinX, g.dropY / Twips);
}

void setBasinShown(Game &g, bool shown)
{
    if (shown == g.basinShown)
        return;
    g.basinShown = shown;
    if (shown)
        XMapRaised(g.display, g.basin);
    else
        XUnmapWindow(g.display, g.basin);
}

int headLine(const Game &g)
{
    return (g.height - FigureSize - BasinHeight) * Twips;
}

void accelerate(Game &g)
{
    g.speed = g.speed < 15 * Twips ? g.speed + 5 : 15 * Twips;
}

void click(Game &g)
{
    if (g.state == State::Wait) {
        g.dropY = 10 * Twips;
        g.speed = 0;
        g.basinX = 0;
        moveBasin(g);
        setBasinShown(g, true);
        char text[32];
        std::snprintf(text, sizeof text, "%d", g.round + 1);
        showBalloon(g, FigureSize, g.height - FigureSize, text);
        g.state = State::Fall0;
        g.ticking = true;
        g.nextTick = nowMs() + TickMs;
    } else if (g.state == State::Fall) {
        setBasinShown(g, true);
        g.state = State::Stop;
        g.stopTicks = 0;
    }
}

// One tick; false once the basin has fallen out of the screen.
bool tick(Game &g)
{
    switch (g.state) {
    case State::Fall0:
        if (++g.speed > BalloonTicks) {
            XUnmapWindow(g.display, g.balloon);
            g.speed = 0;
            g.state = State::Fall;
        }
        break;
    case State::Fall:
        accelerate(g);
        if (g.dropY < 200 * Twips && g.dropY > 100 * Twips)
            setBasinShown(g, false);
        if (g.dropY > (g.height - 100) * Twips)
            setBasinShown(g, true);
        g.dropY += g.speed;
        if (g.dropY > headLine(g)) {
            g.dropY = headLine(g);
            g.speed = -g.speed;
            g.state = State::Hit;
        }
        moveBasin(g);
        break;
    case State::Stop:
        ++g.stopTicks;
        accelerate(g);
        g.dropY += g.speed;
        if (g.dropY > headLine(g)) {
            const int points = g.stopTicks < 20 ? 100 - 5 * (g.stopTicks - 1) : 0;
            char text[32];
            std::snprintf(text, sizeof text, "%d", points);
            showBalloon(g, BasinWidth, g.dropY / Twips, text);
            ++g.round;
            g.state = State::Wait;
            g.ticking = false;
        }
        break;
    case State::Hit:
        g.speed += 30;
        g.basinX += 2;
        g.dropY += g.speed;
        moveBasin(g);
        if (g.dropY / Twips > g.height)
            return false;
        break;
    case State::Wait:
        break;
    }
    return true;
}

} // namespace

int main()
{
    Game g;
    g.display = XOpenDisplay(nullptr);
    if (!g.display) {
        std::fprintf(stderr, "bench_xlib_floor: cannot open the display\n");
        return 1;
    }
    g.screen = DefaultScreen(g.display);
    g.root = RootWindow(g.display, g.screen);
    g.width = DisplayWidth(g.display, g.screen);
    g.height = DisplayHeight(g.display, g.screen);
    const char *names[] = {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                           "_NET_WM_STATE_ABOVE", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_PID", "_MOTIF_WM_HINTS"};
    Atom atoms[8];
    XInternAtoms(g.display, const_cast<char **>(names), 8, False, atoms);
    g.wmState = atoms[0];
    g.skipTaskbar = atoms[1];
    g.skipPager = atoms[2];
    g.above = atoms[3];
    g.netName = atoms[4];
    g.utf8 = atoms[5];
    g.pid = atoms[6];
    g.motif = atoms[7];

    // The figure: a managed window without decorations, above the others, in no task bar.
    XSetWindowAttributes a{};
    a.background_pixel = 0x3060c0;
    a.event_mask = ButtonPressMask | ButtonReleaseMask;
    g.figure = XCreateWindow(g.display, g.root, 0, g.height - FigureSize, FigureSize, FigureSize, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
    setName(g, g.figure, "Form1");
    const long motifHints[5] = {2, 0, 0, 0, 0}; // decorations: none
    XChangeProperty(g.display, g.figure, g.motif, g.motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(motifHints), 5);
    const Atom states[] = {g.skipTaskbar, g.skipPager, g.above};
    XChangeProperty(g.display, g.figure, g.wmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(states), 3);
    XSizeHints hints{};
    hints.flags = PPosition | PSize;
    hints.x = 0;
    hints.y = g.height - FigureSize;
    hints.width = hints.height = FigureSize;
    XSetWMNormalHints(g.display, g.figure, &hints);
    shapeFigure(g);

    g.basin = overrideRedirect(g, 0, 10, BasinWidth, BasinHeight, 0x808080, 0);
    XRectangle rim[] = {{0, 0, BasinWidth, 2}, {2, 2, BasinWidth - 4, 4}};
    XShapeCombineRectangles(g.display, g.basin, ShapeBounding, 0, 0, rim, 2, ShapeSet, Unsorted);
    // The parked balloon, beyond the right edge.
    showBalloon(g, g.width + 100, BalloonHeight, "", "Form4");
    XMapWindow(g.display, g.basin);
    XMapWindow(g.display, g.figure);
    XFlush(g.display);

    const int fd = ConnectionNumber(g.display);
    bool pressed = false;
    for (;;) {
        while (XPending(g.display)) {
            XEvent e;
            XNextEvent(g.display, &e);
            if (e.type == ButtonPress && e.xbutton.button == Button1) {
                pressed = true;
            } else if (e.type == ButtonRelease && e.xbutton.button == Button1 && pressed) {
                pressed = false;
                click(g);
            } else if (e.type == Expose && e.xexpose.window == g.balloon && e.xexpose.count == 0) {
                drawBalloon(g);
            }
        }
        if (g.ticking && nowMs() >= g.nextTick) {
            g.nextTick += TickMs;
            if (!tick(g))
                break;
        }
        XFlush(g.display);
        int timeout = -1;
        if (g.ticking)
            timeout = g.nextTick > nowMs() ? int(g.nextTick - nowMs()) + 1 : 0;
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, timeout);
    }
    XCloseDisplay(g.display);
    return 0;
}
