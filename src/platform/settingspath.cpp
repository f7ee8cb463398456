/*
 * Decides where the settings file lives and carries reads and writes to it. A place is worked out
 * from the running program's path, the environment and the home folder; it is then handed to the
 * read and write functions, which pass the work on to the profile code. One reading of the file is
 * shared between reads and is dropped before a write, so no read after a write sees the old one.
 * Problems travel back as text and are printed only when the result is given to the reporting
 * function.
 */
#include "settingspath.h"

#include "paths.h"

#include <QCoreApplication>
#include <QTimer>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifndef BASINDROP_INSTALL_BINDIR
#define BASINDROP_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace platform {
namespace {

QByteArray joined(QByteArray folder, const QByteArray &name)
{
    if (!folder.endsWith('/'))
        folder += '/';
    return folder + name;
}

QByteArray withoutTrailingSlashes(QByteArray path)
{
    // The size test keeps "/" itself from becoming empty.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

bool exists(const QByteArray &path)
{
    // lstat looks at the name itself, so a link whose target is gone still counts as existing.
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0;
}

// The folders of path that are missing, made as the XDG base directory rules
// ask: readable by the user alone. Empty when the folder is there; else what
// stands in the way.
QByteArray makeFolders(const QByteArray &path)
{
    const QByteArray shown = printablePath(path).toUtf8();
    struct stat info {};
    if (::stat(path.constData(), &info) == 0)
        return S_ISDIR(info.st_mode) ? QByteArray() : shown + " is no folder";
    // ENOTDIR goes on to the parent as well: for "/a/f/x" with f a plain file, the call for "/a/f"
    // then reports f as no folder.
    if (errno != ENOENT && errno != ENOTDIR)
        return because(shown, errno);
    const QByteArray parent = folderOf(path);
    // A path that is its own folder ends the recursion.
    if (parent != path) {
        if (QByteArray problem = makeFolders(parent); !problem.isEmpty())
            return problem;
    }
    // EEXIST counts as done, since another process may have made the folder after the stat above.
    if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST)
        return {};
    return because("cannot create the folder " + shown, errno);
}

QByteArray homeFolder()
{
    // An empty HOME counts as unset; the password entry of the effective user then decides.
    const QByteArray home = qgetenv("HOME");
    if (!home.isEmpty())
        return home;
    const passwd *user = ::getpwuid(::geteuid());
    return user && user->pw_dir ? QByteArray(user->pw_dir) : QByteArray();
}

// The running program's path as the kernel has it, bytes untouched.
QByteArray programPath()
{
    QByteArray path(PATH_MAX, Qt::Uninitialized);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), size_t(path.size()));
    // readlink neither ends the string nor reports a cut one, so a result that fills the buffer is
    // taken as cut and Qt's path is used.
    if (n <= 0 || n >= path.size())
        return QFile::encodeName(QCoreApplication::applicationFilePath());
    path.truncate(n);
    // A program replaced while it runs (by an upgrade) is named so.
    constexpr QByteArrayView Deleted(" (deleted)");
    // A file whose real name ends this way exists and keeps its name.
    if (path.endsWith(Deleted) && !exists(path))
        path.chop(Deleted.size());
    return path;
}

// Whether folder is where the build installs programs, or that folder in a
// copy of the installed tree.
bool isInstallFolder(const QByteArray &folder, const QByteArray &installFolder)
{
    const QByteArray here = withoutTrailingSlashes(folder);
    QList<QByteArray> candidates{withoutTrailingSlashes(installFolder)};
    // The install folder reached through a link (/usr/local a link to elsewhere).
    if (char *real = ::realpath(installFolder.constData(), nullptr)) {
        candidates.append(withoutTrailingSlashes(QByteArray(real)));
        std::free(real);
    }
    for (const QByteArray &installed : candidates) {
        // With "/usr/local/bin" installed, "/tmp/pkg/usr/local/bin" matches too; the leading slash
        // makes the match start at a whole folder name. An empty path is ruled out because every
        // folder ends with it.
        if (installed.startsWith('/') && installed.size() > 1 && (here == installed || here.endsWith(installed)))
            return true;
    }
    return false;
}

// The last reading of the settings, for reads that follow at once.
std::optional<ProfileSnapshot> &recentReading()
{
    static std::optional<ProfileSnapshot> reading;
    return reading;
}

} // namespace

QByteArray SettingsPlace::readPath() const
{
    // The whole condition is tested before the "?": a portable copy gets file even when it does
    // not exist yet, an installed one only when it does.
    return defaults.isEmpty() || (!file.isEmpty() && exists(file)) ? file : defaults;
}

QByteArray installedProgramFolder()
{
    return BASINDROP_INSTALL_BINDIR;
}

SettingsPlace settingsPlace(const QByteArray &folder, const QByteArray &name, const QByteArray &configHome,
                            const QByteArray &home, const QByteArray &installFolder)
{
    const QByteArray fileName = name + ".ini";
    const QByteArray beside = joined(folder, fileName);
    // The settings are replaced through a new file beside them and a rename.
    if (!isInstallFolder(folder, installFolder) && ::access(folder.constData(), W_OK | X_OK) == 0)
        return {beside, {}, {}};
    // Reached by installed programs and by folders that take no new file. Home "/home/u" and name
    // "game" give "/home/u/.config/game/game.ini". Without an absolute folder, file stays empty
    // but the default can still be read.
    QByteArray config;
    if (configHome.startsWith('/'))
        config = configHome;
    else if (home.startsWith('/'))
        config = joined(home, ".config");
    else
        return {{}, beside, "no home folder and no XDG_CONFIG_HOME to keep the settings in"};
    return {joined(joined(config, name), fileName), beside, {}};
}

SettingsPlace settingsPlace()
{
    const QByteArray program = programPath();
    const QByteArray folder = folderOf(program);
    QByteArray name = nameOf(program);
    // Only the last extension goes, "game.1.bin" becoming "game.1"; a dot in first place stays, so
    // the name is never emptied.
    if (const qsizetype dot = name.lastIndexOf('.'); dot > 0)
        name.truncate(dot);
    return settingsPlace(folder, name, qgetenv("XDG_CONFIG_HOME"), homeFolder());
}

QByteArray readSetting(const SettingsPlace &place, QByteArrayView section, QByteArrayView key)
{
    std::optional<ProfileSnapshot> &reading = recentReading();
    const QByteArray path = place.readPath();
    // Another path or a changed file forces a new reading.
    if (!reading || reading->path() != path || !reading->isCurrent()) {
        reading.emplace(path);
        if (QCoreApplication::instance())
            QTimer::singleShot(0, [] { recentReading().reset(); });
    }
    // Taken before the reset below destroys the snapshot. Without an application no timer can end
    // the sharing, so the reading is dropped at once.
    QByteArray value = reading->value(section, key);
    if (!QCoreApplication::instance())
        reading.reset();
    return value;
}

ProfileWrite updateSetting(const SettingsPlace &place, QByteArrayView section, QByteArrayView key,
                           const ProfileChange &change)
{
    recentReading().reset();
    if (place.file.isEmpty())
        return {ProfileWrite::Failed, place.problem};
    // A portable copy's file lies beside the program, in a folder that is already there.
    if (!place.defaults.isEmpty()) {
        if (QByteArray problem = makeFolders(folderOf(place.file)); !problem.isEmpty())
            return {ProfileWrite::Failed, problem};
    }
    return updateProfileString(place.file, section, key, change, place.defaults);
}

ProfileWrite writeSetting(const SettingsPlace &place, QByteArrayView section, QByteArrayView key,
                          QByteArrayView value)
{
    const QByteArray stored = value.toByteArray();
    // The change ignores the value stored so far.
    return updateSetting(place, section, key, [&](QByteArrayView) { return std::optional(stored); });
}

void reportSettingsWrite(const SettingsPlace &place, const ProfileWrite &write)
{
    // Kept between calls; a success clears it, so the same failure is told again after a write
    // that worked.
    static QByteArray said;
    if (write) {
        said.clear();
        return;
    }
    if (write.problem.isEmpty())
        return;
    const QByteArray line = (place.file.isEmpty() ? QByteArray("the settings were not saved")
                                                  : "the settings were not saved to "
                                 + printablePath(place.file).toUtf8())
        + ": " + write.problem;
    if (line == said)
        return;
    said = line;
    qWarning("basindrop: %s", line.constData());
}

} // namespace platform
