"""The whole scene, the first announcement and a failed challenge (test_wm's checks) on two desktops as
they ship, each with its real panel along the bottom ($E2E_DESKTOP): "xfce",
xfwm4 (compositing, as by default) with xfce4-panel; "lxqt", openbox with
lxqt-panel. Each panel runs from a configuration of the test's own in a private
home (the shipped plugins that keep still: no clock), under a session bus of
its own; no other program of either desktop runs."""

import os
import select
import subprocess
import unittest

import harness
import test_wm

DESKTOP = os.environ.get("E2E_DESKTOP", "xfce")
PANEL_SIZE = 30

_XFCE_PANEL = f"""\
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{PANEL_SIZE}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
        <value type="int" value="4"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="applicationsmenu"/>
    <property name="plugin-2" type="string" value="tasklist"/>
    <property name="plugin-3" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
    </property>
    <property name="plugin-4" type="string" value="pager"/>
  </property>
</channel>
"""

_LXQT_PANEL = f"""\
panels=panel1

[panel1]
plugins=mainmenu,desktopswitch,quicklaunch,taskbar,showdesktop
position=Bottom
desktop=0
panelSize={PANEL_SIZE}

[mainmenu]
type=mainmenu

[desktopswitch]
type=desktopswitch

[quicklaunch]
type=quicklaunch
alignment=Left

[taskbar]
type=taskbar

[showdesktop]
alignment=Right
type=showdesktop
"""

WINDOW_MANAGERS = {"xfce": "xfwm4", "lxqt": "openbox"}


def start_panel(server: harness.XServer) -> None:
    """The desktop's panel, from a configuration in a private home, under its own
    session bus (xfconf's settings daemon is started on it); returns once the
    usable area leaves the panel out and the screen keeps still."""
    home = server.tmpdir / "panel-home"
    config = home / "config"
    if DESKTOP == "xfce":
        folder = config / "xfce4" / "xfconf" / "xfce-perchannel-xml"
        folder.mkdir(parents=True)
        (folder / "xfce4-panel.xml").write_text(_XFCE_PANEL)
        command = ["xfce4-panel", "--disable-wm-check"]
    else:
        (config / "lxqt").mkdir(parents=True)
        (config / "lxqt" / "panel.conf").write_text(_LXQT_PANEL)
        command = ["lxqt-panel"]
    env = dict(server.env, HOME=str(home), XDG_CONFIG_HOME=str(config), XDG_CACHE_HOME=str(home / "cache"),
               XDG_DATA_HOME=str(home / "data"), NO_AT_BRIDGE="1", GTK_A11Y="none")
    log = open(server.tmpdir / "panel.log", "wb")
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                            f"--address=unix:path={server.tmpdir / 'panel-bus'}", "--print-address=1"],
                           env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log,
                           preexec_fn=harness._die_with_parent)
    unittest.addModuleCleanup(harness._end, bus)
    if not select.select([bus.stdout], [], [], 20)[0]:
        raise AssertionError("the panel's session bus did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().decode().strip()
    bus.stdout.close()
    panel = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             preexec_fn=harness._die_with_parent)
    log.close()
    unittest.addModuleCleanup(harness._end, panel)

    def reserved():
        if panel.poll() is not None:
            raise AssertionError(f"{command[0]} ended: " + (server.tmpdir / "panel.log").read_text()[-2000:])
        return server.workarea().bottom < server.conn.height

    server.wait_for(reserved, 20, f"{command[0]} to take its strip along the bottom")


def setUpModule():
    test_wm.X = unittest.enterModuleContext(harness.start_x(window_manager=WINDOW_MANAGERS[DESKTOP]))
    start_panel(test_wm.X)
    test_wm.WINDOW_MANAGER = DESKTOP
    # The screen before the game: the background, the panel and the window manager's own.
    test_wm.EMPTY = test_wm.X.steady_screenshot(settle=1.0)


class SceneOnTheDesktop(test_wm.SceneUnderTheWindowManager):
    pass


class AnnouncementOnTheDesktop(test_wm.AnnouncementUnderTheWindowManager):
    pass


class FailedChallengeOnTheDesktop(test_wm.FailedChallengeUnderTheWindowManager):
    pass


if __name__ == "__main__":
    harness.main()
