"""What a falling tick asks of the X server, seen through the server's RECORD
extension: every request of the game's connection, in order. While the basin
falls in sight, a tick moves it and does nothing else: no request that waits
for an answer (a round trip per tick would wake the game and the server again
and again), no size hints rewritten, nothing but the move."""

import threading
import unittest

import desktops
import harness
import xquery
from harness import Game

try:
    import Xlib.display
    from Xlib.ext import record
except ImportError:  # pragma: no cover
    raise SystemExit("test_ticks: python3-xlib is not installed")

CONFIGURE_WINDOW = 12
CHANGE_WINDOW_ATTRIBUTES = 2
MAP_WINDOW = 8
UNMAP_WINDOW = 10
CW_X, CW_Y = 0x1, 0x2
# The core requests the server answers, by opcode.
ANSWERED = {3: "GetWindowAttributes", 14: "GetGeometry", 15: "QueryTree", 16: "InternAtom", 17: "GetAtomName",
            20: "GetProperty", 21: "ListProperties", 23: "GetSelectionOwner", 38: "QueryPointer",
            40: "TranslateCoordinates", 43: "GetInputFocus", 47: "QueryFont", 73: "GetImage", 84: "AllocColor",
            91: "QueryColors", 98: "QueryExtension", 99: "ListExtensions", 119: "GetModifierMapping"}
NAMES = {CONFIGURE_WINDOW: "ConfigureWindow", CHANGE_WINDOW_ATTRIBUTES: "ChangeWindowAttributes",
         MAP_WINDOW: "MapWindow", UNMAP_WINDOW: "UnmapWindow", 18: "ChangeProperty", 25: "SendEvent", **ANSWERED}


class Recorder:
    """Records the requests of the client that owns a window, from its own connections."""

    def __init__(self, display: str, client_window: int):
        self.requests: list[bytes] = []
        self._control = Xlib.display.Display(display)
        self._data = Xlib.display.Display(display)
        self._context = self._control.record_create_context(0, [client_window], [{
            "core_requests": (0, 127), "core_replies": (0, 0), "ext_requests": (128, 255, 0, 255),
            "ext_replies": (0, 0, 0, 0), "delivered_events": (0, 0), "device_events": (0, 0),
            "errors": (0, 0), "client_started": False, "client_died": False}])
        self._control.sync()
        self._started = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        xquery.wait_for(self._started.is_set, what="the recording to start")

    def _run(self):
        self._data.record_enable_context(self._context, self._take)
        self._data.close()

    def _take(self, reply):
        if reply.category == record.StartOfData:
            self._started.set()
        elif reply.category == record.FromClient:
            data = bytes(reply.data)
            while len(data) >= 4:
                length = int.from_bytes(data[2:4], "little") * 4 or len(data)
                self.requests.append(data[:length])
                data = data[length:]

    def stop(self) -> list[bytes]:
        self._control.record_disable_context(self._context)
        self._control.sync()
        self._thread.join(10)
        self._control.record_free_context(self._context)
        self._control.close()
        return self.requests


def window_of(request: bytes) -> int:
    return int.from_bytes(request[4:8], "little")


def name_of(request: bytes) -> str:
    return NAMES.get(request[0], f"request {request[0]}")


def ticks_in_sight(requests: list[bytes], basin: int) -> list[list[bytes]]:
    """The requests from each move of the basin to the next, where the basin was
    neither shown nor hidden in between (showing a window is a round trip of Qt's)."""
    moves = [i for i, r in enumerate(requests)
             if r[0] == CONFIGURE_WINDOW and window_of(r) == basin
             and int.from_bytes(r[8:10], "little") & (CW_X | CW_Y)]
    ticks = [requests[a:b] for a, b in zip(moves, moves[1:])]
    return [t for t in ticks if not any(r[0] in (MAP_WINDOW, UNMAP_WINDOW) for r in t)]


class FallingTick(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.game = cls.enterClassContext(Game(X, b"[Data]\r\ncolor=0\r\n"))
        cls.figure = cls.game.wait_window("Form1", mapped=True)
        cls.basin = cls.game.wait_window("Form2", mapped=True)
        cls.game.wait_window("Form4", mapped=True)
        recorder = Recorder(X.display, cls.figure.id)
        try:
            g = cls.figure.geometry()
            cls.game.click(g.x + 16, g.y + 15)
            balloon = cls.game.wait_window("MakeRGNTalkWindowTitle", mapped=True)
            # The fall begins when the balloon goes; it leaves sight a hundred pixels down.
            xquery.wait_for(lambda: not balloon.mapped(), what="the balloon to go as the basin starts to fall")
            xquery.wait_for(lambda: not cls.basin.mapped(), what="the basin to leave sight")
        finally:
            cls.requests = recorder.stop()
        cls.ticks = ticks_in_sight(cls.requests, cls.basin.id)

    def test_the_basin_falls_in_sight_for_many_ticks(self):
        # About two dozen ticks pass before the basin is a hundred pixels down.
        self.assertGreaterEqual(len(self.ticks), 10, f"{len(self.requests)} requests recorded")

    def test_a_tick_in_sight_is_only_the_move(self):
        for n, tick in enumerate(self.ticks):
            with self.subTest(tick=n):
                others = [name_of(r) for r in tick
                          if r[0] not in (CONFIGURE_WINDOW, CHANGE_WINDOW_ATTRIBUTES) or window_of(r) != self.basin.id]
                self.assertEqual(others, [], f"tick {n}: {[name_of(r) for r in tick]}")

    def test_no_tick_in_sight_waits_for_the_server(self):
        waits = [(n, name_of(r)) for n, tick in enumerate(self.ticks) for r in tick if r[0] in ANSWERED or r[0] >= 128]
        self.assertEqual(waits, [])


def setUpModule():
    global X
    X = unittest.enterModuleContext(desktops.start(desktops.chosen("openbox")))


if __name__ == "__main__":
    harness.main()
