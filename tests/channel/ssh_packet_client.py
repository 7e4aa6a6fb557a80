#!/usr/bin/python3
# An ssh viewer that asks for the session channel exactly as told: its
# maximum packet size and its window (0: never opened), which OpenSSH and
# libssh never let one choose. Reads for the given seconds and prints how
# many bytes it got, whether the channel was closed, and the last of them;
# or, when the shell is not granted, that it was refused.
# usage: ssh_packet_client.py PORT MAX_PACKET WINDOW SECONDS
import socket
import sys
import time

import paramiko

port, max_packet, window, seconds = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
# paramiko keeps what it asks for within sensible bounds; this client must not.
paramiko.Transport._sanitize_packet_size = lambda self, size: size
paramiko.Transport._sanitize_window_size = lambda self, size: size

transport = paramiko.Transport(("127.0.0.1", port))
transport.start_client(timeout=10)
transport.auth_none("viewer")
try:
    channel = transport.open_session(window_size=window, max_packet_size=max_packet, timeout=10)
    channel.get_pty(term="xterm", width=80, height=24)
    channel.invoke_shell()
except (paramiko.SSHException, EOFError) as refusal:
    print("refused %s" % (str(refusal) or type(refusal).__name__))
    sys.exit(0)
channel.settimeout(0.1)
received = b""
closed = False
deadline = time.monotonic() + seconds
while time.monotonic() < deadline:
    try:
        data = channel.recv(65536)
    except socket.timeout:
        continue
    if not data:
        closed = True
        break
    received += data
print("received %d" % len(received))
print("closed %s" % ("yes" if closed else "no"))
sys.stdout.write("last " + received[-200:].decode("latin-1").replace("\x1b", "ESC") + "\n")
transport.close()
