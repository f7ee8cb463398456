#include "session.h"

#include <unistd.h>

namespace platform {

namespace {

// The desktop a session names in XDG_CURRENT_DESKTOP (a colon-separated list)
// or XDG_SESSION_DESKTOP, if it is one of those compositors.
QString compositorNamed(const QProcessEnvironment &environment)
{
    const QStringList names = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP")).split(u':')
                              + QStringList{environment.value(QStringLiteral("XDG_SESSION_DESKTOP"))};
    for (const QString &name : names) {
        for (const QString known : {QStringLiteral("sway"), QStringLiteral("weston")}) {
            if (name.trimmed().compare(known, Qt::CaseInsensitive) == 0)
                return known;
        }
    }
    return {};
}

} // namespace

QString sessionNote(const QProcessEnvironment &environment)
{
    QString compositor = compositorNamed(environment);
    if (compositor.isEmpty() && !environment.value(QStringLiteral("SWAYSOCK")).isEmpty())
        compositor = QStringLiteral("sway");
    if (compositor.isEmpty())
        return {};
    return QStringLiteral("basindrop: %1 places X windows itself and ignores their shapes, so the figure "
                          "and the basin show as plain boxes away from where the game puts them")
        .arg(compositor);
}

QString sessionBusFallback(const QProcessEnvironment &environment)
{
    if (!environment.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")).isEmpty())
        return {};
    QString runtime = environment.value(QStringLiteral("XDG_RUNTIME_DIR"));
    if (runtime.isEmpty())
        runtime = QStringLiteral("/run/user/%1").arg(::getuid());
    return QStringLiteral("unix:path=%1/bus").arg(runtime);
}

} // namespace platform
