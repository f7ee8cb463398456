// Where the program keeps its settings file, and the reads and writes of it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace platform {

// A program whose folder takes a new file keeps its settings beside itself,
// as "<name>.ini" (a copy in a home folder carries its settings with it).
// Any other is an installed one: its settings are the user's own
// "$XDG_CONFIG_HOME/<name>/<name>.ini" ("~/.config/..." when the variable is
// unset or not absolute); the file beside the program, when there is one, is
// a default, read while the user has no file and copied by the first write.
struct SettingsPlace
{
    // Where the settings are written, and read from while it exists.
    QString file;
    // The default beside an installed program; empty for a portable one.
    QString defaults;

    // The file a read takes.
    QString readPath() const;
};

// The place for a program named name (its file name without the last
// extension) in folder, with the environment's XDG_CONFIG_HOME and home folder.
SettingsPlace settingsPlace(const QString &folder, const QString &name, const QByteArray &configHome,
                            const QString &home);
// The place of the running program.
SettingsPlace settingsPlace();

// The value stored under key in section of the settings at place. Reads that
// follow each other at once, before the event loop runs again (start-up reads
// two settings), share one reading of the file while it stays as it was.
QByteArray readSetting(const SettingsPlace &place, QByteArrayView section, QByteArrayView key);
// Stores a value; creates the user's settings folder (mode 0700) when needed.
bool writeSetting(const SettingsPlace &place, QByteArrayView section, QByteArrayView key, QByteArrayView value);

} // namespace platform
