#include "struts.h"

#include <algorithm>
#include <array>

namespace platform {

QRect monitorLessStruts(const QRect &monitor, const QSize &desktop, const QList<Strut> &struts)
{
    int left = monitor.x(), top = monitor.y();
    int right = monitor.x() + monitor.width(), bottom = monitor.y() + monitor.height(); // exclusive
    const int width = desktop.width(), height = desktop.height();
    // A strip as left, top, right, bottom (exclusive), clamped to the desktop.
    auto crosses = [&](long long l, long long t, long long r, long long b) {
        l = std::max<long long>(l, 0), t = std::max<long long>(t, 0);
        r = std::min<long long>(r, width), b = std::min<long long>(b, height);
        return l < r && t < b && l < monitor.x() + monitor.width() && monitor.x() < r
            && t < monitor.y() + monitor.height() && monitor.y() < b;
    };
    for (const Strut &s : struts) {
        if (s[0] > 0 && crosses(0, s[4], s[0], s[5] + 1LL))
            left = std::max(left, int(std::min<std::uint32_t>(s[0], std::uint32_t(width))));
        if (s[1] > 0 && crosses(width - (long long)s[1], s[6], width, s[7] + 1LL))
            right = std::min(right, width - int(std::min<std::uint32_t>(s[1], std::uint32_t(width))));
        if (s[2] > 0 && crosses(s[8], 0, s[9] + 1LL, s[2]))
            top = std::max(top, int(std::min<std::uint32_t>(s[2], std::uint32_t(height))));
        if (s[3] > 0 && crosses(s[10], height - (long long)s[3], s[11] + 1LL, height))
            bottom = std::min(bottom, height - int(std::min<std::uint32_t>(s[3], std::uint32_t(height))));
    }
    if (right <= left || bottom <= top)
        return monitor; // panels that would leave nothing are not believed
    return QRect(left, top, right - left, bottom - top);
}

QRect usableOfMonitor(const QRect &monitor, const QSize &desktop, bool onlyMonitor,
                      const QList<std::uint32_t> &workArea, const QList<Strut> &struts)
{
    if (!onlyMonitor || workArea.size() != 4)
        return monitorLessStruts(monitor, desktop, struts);
    // A work area beyond the desktop is the old one of a desktop that has
    // just changed: the monitor stands whole until the new one comes. One of
    // no size, or a negative one (its numbers read as signed), leaves
    // nothing believable: the monitor stands whole too.
    const auto [x, y, width, height] = std::array<long long, 4>{workArea[0], workArea[1], workArea[2], workArea[3]};
    if (width <= 0 || height <= 0 || x + width > desktop.width() || y + height > desktop.height())
        return monitor;
    const QRect area{int(x), int(y), int(width), int(height)};
    if (!(monitor & area).isValid())
        return monitor;
    return monitor & area;
}

std::optional<Strut> barStrut(const RootWindow &window, const QRect &monitor, const QSize &desktop)
{
    const QRect &frame = window.frame;
    if (!window.drawn || frame.isEmpty() || monitor.isEmpty())
        return std::nullopt;
    const int monitorBottom = monitor.y() + monitor.height(), frameBottom = frame.y() + frame.height();
    // From one of the monitor's side edges across nine tenths of it at least.
    const bool fromASide = frame.x() <= monitor.x() || frame.x() + frame.width() >= monitor.x() + monitor.width();
    const int across =
        std::min(frame.x() + frame.width(), monitor.x() + monitor.width()) - std::max(frame.x(), monitor.x());
    if (!fromASide || 10 * across < 9 * monitor.width() || frame.height() > monitor.height() / 10)
        return std::nullopt;
    // The columns of the whole desktop it covers, first and last.
    const auto first = std::uint32_t(std::max(frame.x(), 0));
    const auto last = std::uint32_t(std::clamp(frame.x() + frame.width(), 1, std::max(desktop.width(), 1)) - 1);
    if (frame.y() <= monitor.y() && frameBottom > monitor.y())
        return Strut{0, 0, std::uint32_t(frameBottom), 0, 0, 0, 0, 0, first, last, 0, 0};
    if (frame.y() < monitorBottom && frameBottom >= monitorBottom && frame.y() < desktop.height())
        return Strut{0, 0, 0, std::uint32_t(desktop.height() - frame.y()), 0, 0, 0, 0, 0, 0, first, last};
    return std::nullopt;
}

bool qtWorkAreaServes(const QRect &monitor, const QRect &available)
{
    return !available.isEmpty() && monitor.contains(available) && available != monitor;
}

} // namespace platform
