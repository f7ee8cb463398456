"""What a program asks of the X server while its basin falls, through the
server's RECORD extension: every request of its connection, in order.

    ticktrace.py PROGRAM     prints JSON: the stretch's length, the basin's moves,
                             the requests, and those the server answers (round trips)

It starts PROGRAM on $DISPLAY, waits for its figure ("Form1"), clicks it through
XTEST, waits until the challenge's balloon goes (the fall begins), records one
second of the fall and ends the program.
"""
import json
import subprocess
import sys
import threading
import time

import Xlib.display
from Xlib import X
from Xlib.ext import record, xtest

CONFIGURE_WINDOW = 12
# Core requests the server answers, by opcode: each one a round trip.
ANSWERED = {3, 14, 15, 16, 17, 20, 21, 23, 26, 31, 38, 39, 40, 43, 44, 47, 48, 49, 50, 52, 73, 83, 84, 85, 86,
            87, 91, 92, 97, 98, 99, 101, 103, 106, 108, 110, 116, 117, 118, 119}
STRETCH_S = 1.0


def wait_for(predicate, timeout=30.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.01)
    sys.exit(f"ticktrace: no {what} within {timeout:g} s")


class Windows:
    def __init__(self, display, pid):
        self.d = display
        self.pid = pid
        self.name = display.intern_atom("_NET_WM_NAME")
        self.utf8 = display.intern_atom("UTF8_STRING")
        self.net_pid = display.intern_atom("_NET_WM_PID")

    def _named(self, window, prefix):
        try:
            p = window.get_full_property(self.net_pid, X.AnyPropertyType)
            if not p or p.value[0] != self.pid:
                return False
            n = window.get_full_property(self.name, self.utf8) or window.get_full_property(X.XA_WM_NAME, X.AnyPropertyType)
            text = n.value.decode() if n and isinstance(n.value, bytes) else ""
            return text.startswith(prefix)
        except Exception:
            return False

    def find(self, prefix, mapped=True):
        """A window of the program's named prefix..., in the root's children or their children."""
        for top in self.d.screen().root.query_tree().children:
            try:
                below = list(top.query_tree().children)
            except Exception:  # gone meanwhile
                continue
            for w in [top] + below:
                if self._named(w, prefix):
                    try:
                        viewable = w.get_attributes().map_state == X.IsViewable
                    except Exception:
                        continue
                    if viewable == mapped:
                        return w
        return None


def main():
    program = sys.argv[1]  # --opcodes after it: the opcodes seen, on stderr
    d = Xlib.display.Display()
    process = subprocess.Popen([program], stdout=subprocess.DEVNULL)
    try:
        windows = Windows(d, process.pid)
        figure = wait_for(lambda: windows.find("Form1"), what="figure mapped")
        time.sleep(0.3)  # whatever the program does once it stands is done before the click
        requests = []
        control = Xlib.display.Display()
        data = Xlib.display.Display()
        context = control.record_create_context(0, [figure.id], [{
            "core_requests": (0, 127), "core_replies": (0, 0), "ext_requests": (128, 255, 0, 255),
            "ext_replies": (0, 0, 0, 0), "delivered_events": (0, 0), "device_events": (0, 0), "errors": (0, 0),
            "client_started": False, "client_died": False}])
        control.sync()
        # The server hands recorded requests over in batches, late: the stretch is
        # found in the requests themselves, from the balloon's unmapping on.
        def take(reply):
            if reply.category == record.FromClient:
                chunk = bytes(reply.data)
                while len(chunk) >= 4:
                    length = int.from_bytes(chunk[2:4], "little") * 4 or len(chunk)
                    requests.append(chunk[:length])
                    chunk = chunk[length:]

        thread = threading.Thread(target=lambda: data.record_enable_context(context, take), daemon=True)
        thread.start()
        at = d.screen().root.translate_coords(figure, 16, 15)  # the figure's chest
        xtest.fake_input(d, X.MotionNotify, x=at.x, y=at.y)
        xtest.fake_input(d, X.ButtonPress, 1)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()
        balloon = wait_for(lambda: windows.find("MakeRGNTalkWindowTitle"), what="balloon shown")
        wait_for(lambda: balloon.get_attributes().map_state != X.IsViewable, what="balloon gone (the fall)")
        start = time.monotonic()
        time.sleep(STRETCH_S)
        ms = (time.monotonic() - start) * 1000
        control.record_disable_context(context)
        control.sync()
        thread.join(5)
    finally:
        process.terminate()
        process.wait()
    unmaps = [i for i, r in enumerate(requests) if r[0] == 10 and int.from_bytes(r[4:8], "little") == balloon.id]
    if not unmaps:
        sys.exit("ticktrace: the balloon's unmapping was not recorded")
    requests = requests[unmaps[0] + 1:]
    moves = sum(1 for r in requests if r[0] == CONFIGURE_WINDOW and int.from_bytes(r[8:10], "little") & 3)
    answered = sum(1 for r in requests if r[0] in ANSWERED)
    extension = sum(1 for r in requests if r[0] >= 128)
    if "--opcodes" in sys.argv:
        print(sorted({r[0] for r in requests}), file=sys.stderr)
    print(json.dumps({"ms": ms, "moves": moves, "requests": len(requests), "answered": answered,
                      "extension_requests": extension}))


if __name__ == "__main__":
    main()
