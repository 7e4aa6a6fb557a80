#!/usr/bin/env python3
# How long telnet viewers go without a byte when the channel restarts on
# SIGUSR2, on loopback: starts the channel (a copy of the given program file)
# with its air in the song, connects N viewers, and reports, over the same
# length of time before the signal and across the handover, each viewer's
# longest wait between two reads (median, p99, max), and when the old
# program had handed over. Bounded: N viewers, about 20 seconds.
#   restart_pause.py BEERTV_CHANNEL [--viewers N]
import os, selectors, shutil, signal, socket, subprocess, sys, tempfile, time

def main():
    program, viewers = sys.argv[1], 1000
    if "--viewers" in sys.argv: viewers = int(sys.argv[sys.argv.index("--viewers") + 1])
    work = tempfile.mkdtemp(prefix="restart-pause-")
    copy = os.path.join(work, "beertv-channel")
    shutil.copy(program, copy)
    log_path = os.path.join(work, "channel.log")
    epoch = int(time.time()) - 300  # the song: a picture every 23 ms or so
    log = open(log_path, "w")
    channel = subprocess.Popen([copy, "--listen", "127.0.0.1:0", "--epoch", str(epoch), "--max-viewers",
                                str(viewers + 100), "--per-address", str(viewers + 100)], stderr=log)
    new_pid = 0
    try:
        port = 0
        for _ in range(600):
            text = open(log_path).read()
            mark = "on the air at 127.0.0.1:"
            if mark in text:
                port = int(text.split(mark)[1].split(" ")[0]); break
            time.sleep(0.05)
        selector = selectors.DefaultSelector()
        last, longest_before, longest_across = {}, {}, {}
        for i in range(viewers):
            s = socket.create_connection(("127.0.0.1", port))
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ, i)
        def read_for(seconds, longest):
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                for key, _ in selector.select(0.05):
                    try: data = key.fileobj.recv(65536)
                    except BlockingIOError: continue
                    if not data: selector.unregister(key.fileobj); continue
                    now = time.monotonic()
                    if key.data in last: longest[key.data] = max(longest.get(key.data, 0), now - last[key.data])
                    last[key.data] = now
        read_for(3, {})
        read_for(6, longest_before)
        signalled = time.monotonic()
        channel.send_signal(signal.SIGUSR2)
        read_for(6, longest_across)
        text = open(log_path).read()
        if "(this is pid " in text: new_pid = int(text.split("(this is pid ")[1].split(")")[0])
        def figures(longest):
            values = sorted(v * 1000 for v in longest.values())
            if not values: return "none"
            return "median %.0f ms, p99 %.0f ms, max %.0f ms (%d viewers)" % (
                values[len(values) // 2], values[int(len(values) * 0.99) - 1], values[-1], len(values))
        print("longest wait per viewer, 6 s before SIGUSR2:", figures(longest_before))
        print("longest wait per viewer, 6 s from SIGUSR2:  ", figures(longest_across))
        print("old program exited:", channel.wait(10), "; new program pid", new_pid)
        print("connections still open after the restart:", len(selector.get_map()))
    finally:
        if channel.poll() is None: channel.kill()
        if new_pid > 0:
            try: os.kill(new_pid, signal.SIGINT)
            except ProcessLookupError: pass
        time.sleep(0.5)
        shutil.rmtree(work, ignore_errors=True)

main()
