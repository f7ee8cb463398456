"""Every window manager Debian packages (the packages that provide
x-window-manager), and how each is started on a bare Xvfb: one row of
``WINDOW_MANAGERS`` per package, its command (or a function that writes its
private configuration under the private HOME it gets and returns the command),
its session bus and environment, and how it is known to be ready.

A package whose window manager the end-to-end tests already run names that
desktop of ``desktops.DESKTOPS`` (openbox, icewm, i3, kwin_x11 ...); every
other row is a ``desktops.Program`` of its own, which ``register()`` adds to
``desktops.PROGRAMS`` with a desktop of the same name in ``desktops.DESKTOPS``,
so that ``desktops.start(row.desktop)`` starts it like any other desktop:

    window_managers.register()
    with desktops.start(window_managers.WINDOW_MANAGERS["twm"].desktop) as X:
        ...

Most of these window managers know nothing of EWMH and never name themselves on
the root window; ``desktops.redirecting`` is how every one of them is known to
be ready.
"""

from __future__ import annotations

from dataclasses import dataclass
from pathlib import Path

import desktops
from desktops import Program


# --- private configurations ---------------------------------------------------------

def _ctwm(home: Path) -> list[str]:
    # Its defaults, without the welcome window it shows over the screen at start.
    return ["ctwm", "-W"]


def _w9wm(home: Path) -> list[str]:
    # It reads ~/.w9wmrc for its menu and says so on stderr when there is none.
    (home / ".w9wmrc").write_text("")
    return ["w9wm"]


# The server's built-in font: a bare Xvfb has no other bitmap font (no
# xfonts-base), and evilwm gives up when its default font ("variable") is not
# there.
_BUILT_IN_FONT = "fixed"


@dataclass(frozen=True)
class WindowManager:
    """One package providing x-window-manager: the desktop that starts it (a row
    of desktops.DESKTOPS, or `program`, registered under `desktop`), or why it is
    not tried (`untried`)."""
    package: str
    desktop: str = ""
    program: Program | None = None
    untried: str = ""


def _row(package: str, command, *, desktop: str = "", ready=desktops.redirecting, bus: str = "",
         env: tuple[tuple[str, str], ...] = ()) -> WindowManager:
    name = desktop or package
    return WindowManager(package, name, Program(command, ready, bus, (*desktops._NO_ACCESSIBILITY, *env)))


def _existing(package: str, desktop: str) -> WindowManager:
    """The desktop of that name in desktops.DESKTOPS."""
    if desktop not in desktops.DESKTOPS:
        raise KeyError(f"no desktop {desktop!r} in desktops.DESKTOPS")
    return WindowManager(package, desktop)


WINDOW_MANAGERS: dict[str, WindowManager] = {row.package: row for row in (
    _row("9wm", ("9wm",)),
    _row("aewm++", ("aewm++",)),
    _row("afterstep", ("afterstep",)),
    _existing("awesome", "awesome"),
    _row("blackbox", ("blackbox",)),
    _existing("bspwm", "bspwm"),
    WindowManager("cinnamon", untried="a whole desktop shell (its window manager is muffin's)"),
    # Debian's clfswm runs on CLISP unless told another Lisp: on SBCL, as stumpwm.
    _row("clfswm", ("clfswm", "sbcl")),
    _row("ctwm", _ctwm),
    _row("cwm", ("cwm",)),
    _existing("dwm", "dwm"),
    _existing("enlightenment", "enlightenment"),
    _row("evilwm", ("evilwm", "-fn", _BUILT_IN_FONT)),
    _existing("fluxbox", "fluxbox"),
    _row("flwm", ("flwm",)),
    _row("fvwm", ("fvwm",)),
    _row("fvwm-crystal", ("fvwm-crystal",)),
    _row("fvwm1", ("fvwm1",)),
    _existing("fvwm3", "fvwm3"),
    _existing("herbstluftwm", "herbstluftwm"),
    _existing("i3-wm", "i3"),
    _existing("icewm", "icewm"),
    WindowManager("icewm-experimental", untried="replaces icewm, which is tried"),
    _row("jwm", ("jwm",)),
    _existing("kwin-x11", "kwin_x11"),
    _row("lwm", ("lwm",)),
    _row("marco", ("marco", "--sm-disable"), bus="own"),
    _row("matchbox-window-manager", ("matchbox-window-manager",)),
    _existing("metacity", "metacity"),
    _row("miwm", ("miwm",)),
    _row("muffin", ("muffin", "--x11", "--replace", "--sm-disable"), bus="run"),
    _existing("mutter", "mutter"),
    _row("mwm", ("mwm",)),
    _row("notion", ("notion",)),
    _existing("openbox", "openbox"),
    _row("pekwm", ("pekwm",)),
    _row("ratpoison", ("ratpoison",)),
    _row("sawfish", ("sawfish",)),
    _existing("spectrwm", "spectrwm"),
    # It loads itself into SBCL, which its package only recommends (through cl-clx-sbcl).
    _row("stumpwm", ("stumpwm",)),
    _row("subtle", ("subtle",)),
    _existing("twm", "twm"),
    # A metacity of UKUI's: it refuses to start when it cannot tell the session's
    # type (its X session would name it).
    _row("ukwm", ("ukwm", "--sm-disable"), bus="own", env=(("XDG_SESSION_TYPE", "x11"),)),
    _row("vtwm", ("vtwm",)),
    _row("w9wm", _w9wm),
    _row("windowlab", ("windowlab",)),
    _row("wm2", ("wm2",)),
    _row("wmaker", ("wmaker",)),
    _existing("xfwm4", "xfwm4"),
    _existing("xmonad", "xmonad"),
)}


def register() -> None:
    """Adds every row's program to desktops.PROGRAMS, with a desktop of its own
    name (the program alone on an Xvfb) in desktops.DESKTOPS."""
    for row in WINDOW_MANAGERS.values():
        if row.program is None:
            continue
        known = desktops.PROGRAMS.get(row.desktop)
        if known is not None and known != row.program:
            raise KeyError(f"desktops.PROGRAMS has another {row.desktop!r}")
        desktops.PROGRAMS[row.desktop] = row.program
        desktops.DESKTOPS.setdefault(row.desktop, desktops.Desktop(row.desktop, programs=(row.desktop,)))
