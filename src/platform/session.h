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

} // namespace platform
