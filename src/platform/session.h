// Sessions the game cannot show itself right in, named for the player.
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace platform {

// One line for the player when the session's compositor places X windows
// itself and draws them without their shapes (sway and other wlroots
// compositors, weston): nothing the program does can change that. Empty for
// every other session.
QString sessionNote(const QProcessEnvironment &environment);

// The session bus address to give libdbus when the environment names none: the
// user's bus where it lives ($XDG_RUNTIME_DIR/bus, else /run/user/UID/bus).
// Without an address libdbus "autolaunches" a bus daemon for the X display
// through dbus-launch, only to reach the accessibility bridge's registry,
// which no screen reader listens on there; the daemon outlives the game, and
// where dbus-launch is missing libdbus loses the buffer it read its answer
// into. Empty when the environment names a bus.
QString sessionBusFallback(const QProcessEnvironment &environment);

} // namespace platform
