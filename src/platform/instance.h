// One game per X display: the running game holds the display's claim, and a
// second start only brings the running game's figure to the front.
#pragma once

class QWidget;

namespace platform {

enum class RunningGame {
    None,           // no other game: this one has claimed the display
    BroughtToFront, // another game runs, and its figure was brought to the front
    Starting,       // another game has claimed the display but shows no figure yet
};

// Whether another game runs on this X display. When one does, its figure is
// brought to the front if it has one yet, a launcher's busy cursor for this
// start is ended, and what was done is returned. When none does, this game
// claims the display for as long as it runs (the claim goes with its
// connection to the X server, however the game ends) and None is returned.
// None as well where there is no X display to ask (another platform, or a
// display that cannot be reached).
RunningGame anotherGameRunning();

// The window a later start brings to the front: the figure, once it is shown.
void setFrontWindow(const QWidget &window);

} // namespace platform
