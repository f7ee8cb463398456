// Where the program keeps its settings file, and the reads and writes of it.
#pragma once

#include "profile.h"

#include <QByteArray>
#include <QByteArrayView>

namespace platform {

// An installed program keeps its settings in the user's own file
// "$XDG_CONFIG_HOME/<name>/<name>.ini" ("~/.config/..." when the variable is
// unset or not absolute); the file beside the program, when there is one, is
// a default, read while the user has no file and copied by the first write.
// A program is an installed one when it runs from the folder the build
// installs programs into, or from a copy of that tree (a DESTDIR install, an
// unpacked package: its folder ends in that path), whoever runs it, root
// too; and when its folder takes no new file. Any other is a portable copy
// and keeps its settings beside itself, as "<name>.ini" (a copy in a home
// folder carries its settings with it).
//
// Paths are bytes as the file system has them: a folder's name need not be
// UTF-8.
struct SettingsPlace
{
    // Where the settings are written, and read from while it exists; empty
    // when the user has no place for them (no home folder).
    QByteArray file;
    // The default beside an installed program; empty for a portable one.
    QByteArray defaults;
    // Why there is no file to write, for the message.
    QByteArray problem;

    // The file a read takes.
    QByteArray readPath() const;
};

// The folder the build installs the program into.
QByteArray installedProgramFolder();

// The place for a program named name (its file name without the last
// extension) in folder, with the environment's XDG_CONFIG_HOME and home
// folder, for a build that installs programs into installFolder.
SettingsPlace settingsPlace(const QByteArray &folder, const QByteArray &name, const QByteArray &configHome,
                            const QByteArray &home, const QByteArray &installFolder = installedProgramFolder());
// The place of the running program.
SettingsPlace settingsPlace();

// The value stored under key in section of the settings at place. Reads that
// follow each other at once, before the event loop runs again (start-up reads
// two settings), share one reading of the file while it stays as it was.
QByteArray readSetting(const SettingsPlace &place, QByteArrayView section, QByteArrayView key);
// Stores a value; creates the user's settings folder (mode 0700) when needed.
ProfileWrite writeSetting(const SettingsPlace &place, QByteArrayView section, QByteArrayView key,
                          QByteArrayView value);
// Stores what change makes of the value stored at that moment (see
// updateProfileString).
ProfileWrite updateSetting(const SettingsPlace &place, QByteArrayView section, QByteArrayView key,
                           const ProfileChange &change);
// Says on stderr, in one line with the file and the reason, that a write
// failed; the same reason once, until a write goes through again.
void reportSettingsWrite(const SettingsPlace &place, const ProfileWrite &write);

} // namespace platform
