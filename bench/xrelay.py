"""Makes an X display reachable through a socket file: xtrace connects only through
/tmp/.X11-unix/X<n>, and that file may be gone (removed by another program) while the
server still listens on its abstract socket, which every Xlib and xcb client tries first.

    xrelay.py DISPLAY_NUMBER SOCKET_PATH    relays SOCKET_PATH to the display until killed
"""
import os
import socket
import sys
import threading


def pump(source, sink):
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def main():
    number, path = sys.argv[1], sys.argv[2]
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    print("ready", flush=True)
    try:
        while True:
            client, _ = listener.accept()
            server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            server.connect(f"\0/tmp/.X11-unix/X{number}")
            for a, b in ((client, server), (server, client)):
                threading.Thread(target=pump, args=(a, b), daemon=True).start()
    finally:
        os.unlink(path)


if __name__ == "__main__":
    main()
