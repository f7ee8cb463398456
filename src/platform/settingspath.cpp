#include "settingspath.h"

#include "profile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace platform {
namespace {

QString joined(QString folder, const QString &name)
{
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder + name;
}

bool exists(const QString &path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The folders of path that are missing, made as the XDG base directory rules
// ask: readable by the user alone.
bool makeFolders(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) == 0)
        return S_ISDIR(info.st_mode);
    const QString parent = QFileInfo(path).path();
    if (parent != path && !makeFolders(parent))
        return false;
    return ::mkdir(native.constData(), 0700) == 0 || errno == EEXIST;
}

QString homeFolder()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    const passwd *user = ::getpwuid(::geteuid());
    return user && user->pw_dir ? QFile::decodeName(user->pw_dir) : QString();
}

// The last reading of the settings, for reads that follow at once.
std::optional<ProfileSnapshot> &recentReading()
{
    static std::optional<ProfileSnapshot> reading;
    return reading;
}

} // namespace

QString SettingsPlace::readPath() const
{
    return defaults.isEmpty() || exists(file) ? file : defaults;
}

SettingsPlace settingsPlace(const QString &folder, const QString &name, const QByteArray &configHome,
                            const QString &home)
{
    const QString fileName = name + QStringLiteral(".ini");
    const QString beside = joined(folder, fileName);
    // The settings are replaced through a new file beside them and a rename.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0)
        return {beside, {}};
    const QString config = configHome.startsWith('/') ? QFile::decodeName(configHome)
                                                      : joined(home, QStringLiteral(".config"));
    return {joined(joined(config, name), fileName), beside};
}

SettingsPlace settingsPlace()
{
    return settingsPlace(QCoreApplication::applicationDirPath(),
                         QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(),
                         qgetenv("XDG_CONFIG_HOME"), homeFolder());
}

QByteArray readSetting(const SettingsPlace &place, QByteArrayView section, QByteArrayView key)
{
    std::optional<ProfileSnapshot> &reading = recentReading();
    const QString path = place.readPath();
    if (!reading || reading->path() != path || !reading->isCurrent()) {
        reading.emplace(path);
        if (QCoreApplication::instance())
            QTimer::singleShot(0, [] { recentReading().reset(); });
    }
    QByteArray value = reading->value(section, key);
    if (!QCoreApplication::instance())
        reading.reset();
    return value;
}

bool writeSetting(const SettingsPlace &place, QByteArrayView section, QByteArrayView key, QByteArrayView value)
{
    recentReading().reset();
    if (!place.defaults.isEmpty() && !makeFolders(QFileInfo(place.file).path()))
        return false;
    return writeProfileString(place.file, section, key, value, place.defaults);
}

} // namespace platform
