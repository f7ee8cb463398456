// Starts programs on the X display and watches them from outside, the way a
// player would see them: how long until the figure's window (named "Form1...")
// is mapped, how much memory the process took, and what it costs while it
// waits; and, clicking the figure the way a player does, how long until the
// challenge's balloon is on the screen and what a tick of the falling basin
// costs the game, the X server and the window manager. Prints JSON for bench/run.
//
//   bench_startup startup RUNS SETTLE_MS PROGRAM...   RUNS start-ups of each, interleaved
//   bench_startup idle SECONDS SETTLE_MS PROGRAM...   all started, then SECONDS of waiting
//   bench_startup clicks RUNS GAMES SETTLE_MS XSERVER_PID WM_PID PROGRAM
//       RUNS start-ups, each clicked once; the first GAMES of them play three challenges
//   bench_startup once COMMAND ARG...                 runs COMMAND and ends it with SIGTERM the
//       moment its figure is mapped (for a profiler that writes its figures on SIGTERM)
//   bench_startup after MS COMMAND ARG...             the same, MS milliseconds after the map
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

double nowMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

[[noreturn]] void die(const std::string &message)
{
    std::fprintf(stderr, "bench_startup: %s\n", message.c_str());
    std::exit(1);
}

class Display
{
public:
    Display()
    {
        m_c = xcb_connect(nullptr, nullptr);
        if (!m_c || xcb_connection_has_error(m_c))
            die("cannot open the X display");
        // The programs started from here must not inherit the connection.
        fcntl(xcb_get_file_descriptor(m_c), F_SETFD, FD_CLOEXEC);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
        m_netWmName = atom("_NET_WM_NAME");
        m_netWmPid = atom("_NET_WM_PID");
        m_utf8 = atom("UTF8_STRING");
        // New top-level windows are announced on the root.
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_c, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
    }
    ~Display() { xcb_disconnect(m_c); }

    // Waits until a window named "Form1..." of process pid is mapped; returns
    // the time it was seen, or nothing by the deadline. late is set when the
    // window was found mapped already rather than seen being mapped.
    std::optional<double> waitForFigure(pid_t pid, double deadline, bool &late)
    {
        late = false;
        while (nowMs() < deadline) {
            xcb_generic_event_t *event = nextEvent(deadline);
            if (!event)
                continue;
            const double seen = nowMs();
            const uint8_t type = event->response_type & 0x7f;
            std::optional<double> result;
            if (type == XCB_CREATE_NOTIFY) {
                const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
                // The window manager reparents top-level windows into frames; the
                // window's own map is announced to whoever selects its structure.
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(m_c, created->window, XCB_CW_EVENT_MASK, &mask);
                m_created.push_back(created->window);
                auto *attributes = xcb_get_window_attributes_reply(
                    m_c, xcb_get_window_attributes(m_c, created->window), nullptr);
                if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED
                    && isFigure(created->window, pid)) {
                    late = true;
                    result = nowMs();
                }
                std::free(attributes);
            } else if (type == XCB_MAP_NOTIFY) {
                const auto *mapped = reinterpret_cast<xcb_map_notify_event_t *>(event);
                if (isFigure(mapped->window, pid))
                    result = seen;
            }
            std::free(event);
            if (result)
                return result;
        }
        return std::nullopt;
    }

    // The windows of process pid named like a balloon that are mapped and at
    // least partly on the screen.
    std::vector<xcb_window_t> balloonsOnScreen(pid_t pid)
    {
        std::vector<xcb_window_t> shown;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        for (xcb_window_t window : m_created) {
            if (!isNamed(window, pid, "MakeRGNTalkWindowTitle"))
                continue;
            auto *attributes = xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!viewable)
                continue;
            auto *at = xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, window, m_root, 0, 0),
                                                       nullptr);
            auto *geometry = xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, window), nullptr);
            if (at && geometry && at->dst_x < screen->width_in_pixels && at->dst_x + geometry->width > 0
                && at->dst_y < screen->height_in_pixels && at->dst_y + geometry->height > 0)
                shown.push_back(window);
            std::free(at);
            std::free(geometry);
        }
        return shown;
    }

    // Waits until a balloon not in before is on the screen; returns when it was seen, and the balloon.
    std::optional<std::pair<double, xcb_window_t>> waitForNewBalloon(pid_t pid, const std::vector<xcb_window_t> &before, double deadline)
    {
        while (nowMs() < deadline) {
            xcb_generic_event_t *event = nextEvent(deadline);
            if (!event)
                continue;
            const double seen = nowMs();
            const uint8_t type = event->response_type & 0x7f;
            watchCreated(event);
            std::free(event);
            if (type != XCB_MAP_NOTIFY && type != XCB_CONFIGURE_NOTIFY && type != XCB_PROPERTY_NOTIFY)
                continue;
            for (xcb_window_t window : balloonsOnScreen(pid)) {
                if (std::find(before.begin(), before.end(), window) == before.end())
                    return std::make_pair(seen, window);
            }
        }
        return std::nullopt;
    }

    // Waits until window is unmapped; false by the deadline.
    bool waitForUnmap(xcb_window_t window, double deadline)
    {
        while (nowMs() < deadline) {
            xcb_generic_event_t *event = nextEvent(deadline);
            if (!event)
                continue;
            const uint8_t type = event->response_type & 0x7f;
            watchCreated(event);
            const bool unmapped = type == XCB_UNMAP_NOTIFY
                                  && reinterpret_cast<xcb_unmap_notify_event_t *>(event)->window == window;
            std::free(event);
            if (unmapped)
                return true;
        }
        return false;
    }

    // The figure window of process pid, by its name.
    xcb_window_t figure(pid_t pid)
    {
        for (xcb_window_t window : m_created) {
            if (isFigure(window, pid))
                return window;
        }
        return XCB_WINDOW_NONE;
    }

    // A left click at window point (x, y), through XTEST as a player's would come.
    void click(xcb_window_t window, int x, int y)
    {
        auto *at = xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, window, m_root, int16_t(x),
                                                                                  int16_t(y)), nullptr);
        if (!at)
            die("cannot find the figure on the screen");
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, at->dst_x, at->dst_y, 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
        std::free(at);
        // The server has taken the events once it answers.
        std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr));
    }

    void forgetWindows() { m_created.clear(); }

    // Lets events pass for ms milliseconds.
    void drain(double ms)
    {
        const double until = nowMs() + ms;
        while (nowMs() < until) {
            xcb_generic_event_t *event = nextEvent(until);
            if (event)
                watchCreated(event);
            std::free(event);
        }
    }

private:
    xcb_atom_t atom(const char *name)
    {
        auto *reply = xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        auto *reply = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, name, type, 0, 256), nullptr);
        std::string value;
        if (reply && reply->format == 8)
            value.assign(static_cast<const char *>(xcb_get_property_value(reply)),
                         std::size_t(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }

    void watchCreated(xcb_generic_event_t *event)
    {
        if ((event->response_type & 0x7f) != XCB_CREATE_NOTIFY)
            return;
        const auto *created = reinterpret_cast<xcb_create_notify_event_t *>(event);
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_c, created->window, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_c);
        m_created.push_back(created->window);
    }

    bool isFigure(xcb_window_t window, pid_t pid) { return isNamed(window, pid, "Form1"); }

    // A window of process pid whose name starts with prefix.
    bool isNamed(xcb_window_t window, pid_t pid, const char *prefix)
    {
        std::string name = property(window, m_netWmName, m_utf8);
        if (name.empty())
            name = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (name.rfind(prefix, 0) != 0)
            return false;
        auto *reply = xcb_get_property_reply(m_c, xcb_get_property(m_c, 0, window, m_netWmPid, XCB_ATOM_CARDINAL, 0, 1),
                                             nullptr);
        bool ours = true; // a window that does not tell its process is taken at its name
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == 4)
            ours = *static_cast<const uint32_t *>(xcb_get_property_value(reply)) == uint32_t(pid);
        std::free(reply);
        return ours;
    }

    xcb_generic_event_t *nextEvent(double deadline)
    {
        if (xcb_generic_event_t *event = xcb_poll_for_event(m_c))
            return event;
        if (xcb_connection_has_error(m_c))
            die("lost the X display");
        pollfd fd{xcb_get_file_descriptor(m_c), POLLIN, 0};
        const int timeout = std::max(0, int(deadline - nowMs()) + 1);
        if (poll(&fd, 1, timeout) > 0)
            return xcb_poll_for_event(m_c);
        return nullptr;
    }

    xcb_connection_t *m_c;
    xcb_window_t m_root;
    xcb_atom_t m_netWmName, m_netWmPid, m_utf8;
    std::vector<xcb_window_t> m_created; // the top-level windows created since the watch began
};

constexpr double MapDeadlineMs = 10000;
constexpr double GapMs = 100; // lets the window manager finish with the last run's windows

// A program is a path, or "NAME=VALUE PATH" to run it with one variable of its environment set.
pid_t launch(const std::string &program)
{
    const std::size_t space = program.find(' ');
    const bool setting = space != std::string::npos && program.find('=') < space;
    const std::string path = setting ? program.substr(space + 1) : program;
    const std::string variable = setting ? program.substr(0, space) : std::string();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        if (setting)
            putenv(const_cast<char *>(variable.c_str()));
        char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
        execv(path.c_str(), argv);
        _exit(127);
    }
    return pid;
}

int once(char **command, double afterMs)
{
    Display display;
    const double start = nowMs();
    const pid_t pid = fork();
    if (pid < 0)
        die("fork failed");
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        execvp(command[0], command);
        _exit(127);
    }
    bool late = false;
    const std::optional<double> mapped = display.waitForFigure(pid, start + 12 * MapDeadlineMs, late);
    if (mapped && afterMs > 0)
        display.drain(afterMs);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!mapped)
        die(std::string(command[0]) + ": no window named Form1 mapped within 120 s");
    std::printf("{\"mapped_ms\": %.3f}\n", *mapped - start);
    return 0;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A "Key:   123 kB" line of a /proc status file, as a number.
long long statusField(const std::string &status, const char *key)
{
    const std::string prefix = std::string(key) + ":";
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0)
            return std::atoll(line.c_str() + prefix.size());
    }
    return -1;
}

struct Usage
{
    double cpuMs = 0;        // utime + stime of all threads, in clock ticks' resolution
    double scheduledMs = 0;  // time on a CPU of all threads, to the nanosecond
    long long voluntary = 0; // context switches of all threads: each one a sleep ended
    long long involuntary = 0;
    long long mainVoluntary = 0;
    int threads = 0;
};

Usage usage(pid_t pid)
{
    Usage u;
    const std::string base = "/proc/" + std::to_string(pid);
    const std::string stat = readFile(base + "/stat");
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;)
        f.push_back(s);
    if (f.size() > 12)
        u.cpuMs = (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    u.mainVoluntary = statusField(readFile(base + "/status"), "voluntary_ctxt_switches");
    if (DIR *tasks = opendir((base + "/task").c_str())) {
        while (dirent *entry = readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = base + "/task/" + entry->d_name;
            const std::string status = readFile(task + "/status");
            u.voluntary += statusField(status, "voluntary_ctxt_switches");
            u.involuntary += statusField(status, "nonvoluntary_ctxt_switches");
            u.scheduledMs += std::atof(readFile(task + "/schedstat").c_str()) / 1e6;
            ++u.threads;
        }
        closedir(tasks);
    }
    return u;
}

struct Ended
{
    long maxRssKiB = 0;
    double cpuMs = 0;
};

Ended stop(pid_t pid)
{
    kill(pid, SIGKILL);
    int status = 0;
    rusage r{};
    wait4(pid, &status, 0, &r);
    return Ended{r.ru_maxrss,
                 (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3};
}

std::string jsonString(const std::string &text)
{
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"' || ch == '\\')
            out += '\\';
        out += ch;
    }
    return out + "\"";
}


int startup(int runs, double settleMs, const std::vector<std::string> &programs)
{
    Display display;
    std::vector<std::vector<std::string>> rows(programs.size());
    // One start of each first, not counted: it brings the files into the page cache.
    for (int round = -1; round < runs; ++round) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            // Interleaved, and every other round the other way round, so that no
            // program always follows the same one.
            const std::size_t i = (round % 2 == 0) ? k : programs.size() - 1 - k;
            display.drain(GapMs);
            const double start = nowMs();
            const pid_t pid = launch(programs[i]);
            bool late = false;
            const std::optional<double> mapped = display.waitForFigure(pid, start + MapDeadlineMs, late);
            if (!mapped) {
                stop(pid);
                die(programs[i] + ": no window named Form1 mapped within 10 s");
            }
            display.drain(settleMs);
            const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
            const Ended ended = stop(pid);
            if (round < 0)
                continue;
            char row[256];
            std::snprintf(row, sizeof row,
                          "{\"mapped_ms\": %.3f, \"late\": %s, \"vmhwm_kib\": %lld, \"vmrss_kib\": %lld, "
                          "\"maxrss_kib\": %ld, \"cpu_ms\": %.1f}",
                          *mapped - start, late ? "true" : "false", statusField(status, "VmHWM"),
                          statusField(status, "VmRSS"), ended.maxRssKiB, ended.cpuMs);
            rows[i].push_back(row);
        }
    }
    std::printf("{\"settle_ms\": %.0f, \"programs\": [\n", settleMs);
    for (std::size_t i = 0; i < programs.size(); ++i) {
        std::printf("  {\"program\": %s, \"runs\": [\n", jsonString(programs[i]).c_str());
        for (std::size_t r = 0; r < rows[i].size(); ++r)
            std::printf("    %s%s\n", rows[i][r].c_str(), r + 1 < rows[i].size() ? "," : "");
        std::printf("  ]}%s\n", i + 1 < programs.size() ? "," : "");
    }
    std::printf("]}\n");
    return 0;
}

int idle(double seconds, double settleMs, const std::vector<std::string> &programs)
{
    Display display;
    std::vector<pid_t> pids;
    for (const std::string &program : programs) {
        const double start = nowMs();
        const pid_t pid = launch(program);
        bool late = false;
        if (!display.waitForFigure(pid, start + MapDeadlineMs, late)) {
            for (pid_t p : pids)
                stop(p);
            stop(pid);
            die(program + ": no window named Form1 mapped within 10 s");
        }
        pids.push_back(pid);
    }
    display.drain(settleMs);
    std::vector<Usage> before;
    for (pid_t pid : pids)
        before.push_back(usage(pid));
    const double start = nowMs();
    display.drain(seconds * 1000);
    const double elapsed = nowMs() - start;
    std::printf("{\"seconds\": %.3f, \"programs\": [\n", elapsed / 1000);
    for (std::size_t i = 0; i < pids.size(); ++i) {
        const Usage after = usage(pids[i]);
        std::printf("  {\"program\": %s, \"cpu_ms\": %.1f, \"scheduled_ms\": %.3f, \"voluntary_switches\": %lld, "
                    "\"involuntary_switches\": %lld, \"main_thread_voluntary_switches\": %lld, \"threads\": %d}%s\n",
                    jsonString(programs[i]).c_str(), after.cpuMs - before[i].cpuMs,
                    after.scheduledMs - before[i].scheduledMs, after.voluntary - before[i].voluntary,
                    after.involuntary - before[i].involuntary, after.mainVoluntary - before[i].mainVoluntary,
                    after.threads, i + 1 < pids.size() ? "," : "");
    }
    std::printf("]}\n");
    for (pid_t pid : pids)
        stop(pid);
    return 0;
}

long long residentKiB(pid_t pid)
{
    return statusField(readFile("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
}

// What the game, the X server and the window manager spent over one stretch of time.
struct Stretch
{
    double startMs = nowMs();
    Usage game, server, manager;
};

std::string stretchRow(const char *kind, const Stretch &from, const Stretch &to)
{
    char row[320];
    std::snprintf(row, sizeof row,
                  "{\"kind\": \"%s\", \"ms\": %.3f, \"game_cpu_ms\": %.4f, \"game_wakeups\": %lld, "
                  "\"server_cpu_ms\": %.4f, \"server_wakeups\": %lld, \"manager_cpu_ms\": %.4f, "
                  "\"manager_wakeups\": %lld}",
                  kind, to.startMs - from.startMs, to.game.scheduledMs - from.game.scheduledMs,
                  to.game.voluntary - from.game.voluntary, to.server.scheduledMs - from.server.scheduledMs,
                  to.server.voluntary - from.server.voluntary, to.manager.scheduledMs - from.manager.scheduledMs,
                  to.manager.voluntary - from.manager.voluntary);
    return row;
}

constexpr double BalloonDeadlineMs = 10000;
constexpr double StretchMs = 1000;       // the stretch of falling (or waiting) that is measured
constexpr double AfterBalloonMs = 150;   // the click's CPU is counted until this long after its balloon shows
constexpr int ChallengesPerGame = 3;
// The figure's chest, in its window.
constexpr int ChestX = 16;
constexpr int ChestY = 15;

int clicks(int runs, int games, double settleMs, pid_t server, pid_t manager, const std::string &program)
{
    Display display;
    std::vector<std::string> first, later, stretches;
    const auto sample = [&](pid_t pid) {
        Stretch s;
        s.game = usage(pid);
        s.server = usage(server);
        s.manager = usage(manager);
        return s;
    };
    // A click on the figure and the balloon it brings; the row tells how long and at what cost.
    const auto clickForBalloon = [&](pid_t pid, xcb_window_t figure, std::string *row) {
        const std::vector<xcb_window_t> before = display.balloonsOnScreen(pid);
        const Usage used = usage(pid);
        const long long resident = residentKiB(pid);
        const double start = nowMs();
        display.click(figure, ChestX, ChestY);
        const auto seen = display.waitForNewBalloon(pid, before, start + BalloonDeadlineMs);
        if (!seen) {
            stop(pid);
            die(program + ": no balloon on the screen within 10 s of a click");
        }
        if (row) {
            display.drain(AfterBalloonMs);
            char text[160];
            std::snprintf(text, sizeof text, "{\"ms\": %.3f, \"cpu_ms\": %.3f, \"rss_growth_kib\": %lld}",
                          seen->first - start, usage(pid).scheduledMs - used.scheduledMs,
                          residentKiB(pid) - resident);
            *row = text;
        }
        return seen->second;
    };
    // One start of the program first, not counted: it brings the files into the page cache.
    for (int round = -1; round < runs; ++round) {
        display.forgetWindows();
        display.drain(GapMs);
        const double start = nowMs();
        const pid_t pid = launch(program);
        bool late = false;
        if (!display.waitForFigure(pid, start + MapDeadlineMs, late)) {
            stop(pid);
            die(program + ": no window named Form1 mapped within 10 s");
        }
        // Whatever the program does once it stands is done before the player's first click.
        display.drain(settleMs);
        const xcb_window_t figure = display.figure(pid);
        const bool game = round >= 0 && round < games;
        if (game) {
            const Stretch from = sample(pid);
            display.drain(StretchMs);
            stretches.push_back(stretchRow("wait", from, sample(pid)));
        }
        std::string row;
        xcb_window_t balloon = clickForBalloon(pid, figure, &row);
        if (round >= 0)
            first.push_back(row);
        for (int challenge = 0; game && challenge < ChallengesPerGame; ++challenge) {
            // The announcement goes once the basin starts to fall.
            if (!display.waitForUnmap(balloon, nowMs() + BalloonDeadlineMs)) {
                stop(pid);
                die(program + ": the challenge's balloon did not go within 10 s");
            }
            const Stretch from = sample(pid);
            display.drain(StretchMs);
            stretches.push_back(stretchRow("fall", from, sample(pid)));
            // Stopped: the score's balloon comes when the basin would have reached the head.
            clickForBalloon(pid, figure, nullptr);
            if (challenge + 1 == ChallengesPerGame)
                break;
            display.drain(settleMs);
            balloon = clickForBalloon(pid, figure, &row);
            later.push_back(row);
        }
        stop(pid);
    }
    const auto list = [](const std::vector<std::string> &rows) {
        std::string out;
        for (std::size_t i = 0; i < rows.size(); ++i)
            out += "    " + rows[i] + (i + 1 < rows.size() ? ",\n" : "\n");
        return out;
    };
    std::printf("{\"settle_ms\": %.0f, \"after_balloon_ms\": %.0f, \"first\": [\n%s  ], \"later\": [\n%s  ],"
                " \"stretches\": [\n%s  ]}\n",
                settleMs, AfterBalloonMs, list(first).c_str(), list(later).c_str(), list(stretches).c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    if (argc >= 3 && std::string(argv[1]) == "once")
        return once(argv + 2, 0);
    if (argc >= 4 && std::string(argv[1]) == "after")
        return once(argv + 3, std::atof(argv[2]));
    if (argc == 8 && std::string(argv[1]) == "clicks")
        return clicks(std::atoi(argv[2]), std::atoi(argv[3]), std::atof(argv[4]), std::atoi(argv[5]),
                      std::atoi(argv[6]), argv[7]);
    if (argc < 5)
        die("usage: bench_startup startup RUNS SETTLE_MS PROGRAM... | idle SECONDS SETTLE_MS PROGRAM...");
    const std::string mode = argv[1];
    const double count = std::atof(argv[2]);
    const double settleMs = std::atof(argv[3]);
    const std::vector<std::string> programs(argv + 4, argv + argc);
    if (mode == "startup")
        return startup(int(count), settleMs, programs);
    if (mode == "idle")
        return idle(count, settleMs, programs);
    die("unknown mode " + mode);
}
