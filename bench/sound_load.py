#!/usr/bin/python3
# The channel's sound under load, on loopback only and bounded in listeners
# and time: starts beertv-channel with --http on a free loopback port, waits
# for its sound, connects N listeners to /sound.ogg that read all they get
# (one thread, one poll set), and measures for S seconds the channel's CPU
# time and memory from /proc and the bytes each listener got.
#   bench/sound_load.py CHANNEL --listeners N [--seconds S] [--stalled-percent P]
import os, re, resource, select, signal, socket, subprocess, sys, tempfile, time

MAX_LISTENERS, MAX_SECONDS = 5000, 120

def args():
    a = sys.argv[1:]
    opts = {"--listeners": 1000, "--seconds": 15, "--stalled-percent": 0}
    channel = a[0]
    for i in range(1, len(a) - 1, 2):
        opts[a[i]] = int(a[i + 1])
    return channel, min(opts["--listeners"], MAX_LISTENERS), min(opts["--seconds"], MAX_SECONDS), opts["--stalled-percent"]

def cpu_seconds(pid):
    fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def memory(pid):
    status = open(f"/proc/{pid}/status").read()
    kib = lambda key: int(re.search(key + r":\s+(\d+)", status).group(1))
    return kib("VmRSS") / 1024, kib("VmHWM") / 1024

def main():
    channel, listeners, seconds, stalled_percent = args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, listeners + 1000), hard))
    log = tempfile.NamedTemporaryFile(prefix="beertv-sound-load-", suffix=".log", delete=False)
    epoch = int(time.time()) - 200  # 200 s into the airing: the song
    proc = subprocess.Popen([channel, "--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--epoch", str(epoch),
                             "--max-viewers", str(listeners + 10)], stderr=log)
    try:
        port, start = 0, time.time()
        while time.time() - start < 60:
            text = open(log.name).read()
            m = re.search(r"over http at 127\.0\.0\.1:(\d+)", text)
            if m and "the page are ready" in text:
                port = int(m.group(1))
                break
            time.sleep(0.1)
        if not port:
            sys.exit("the channel did not come up:\n" + open(log.name).read())
        made = re.search(r"made in ([\d.]+) s", open(log.name).read()).group(1)
        rss_before, _ = memory(proc.pid)
        stalled_count = listeners * stalled_percent // 100
        poller = select.epoll()
        socks, got = {}, {}
        for i in range(listeners):
            s = socket.create_connection(("127.0.0.1", port))
            if i < stalled_count:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /sound.ogg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            s.setblocking(False)
            socks[s.fileno()] = s
            got[s.fileno()] = 0
            if i >= stalled_count:
                poller.register(s.fileno(), select.EPOLLIN)
        def read_for(duration, counting):
            until = time.time() + duration
            while time.time() < until:
                for fd, _ in poller.poll(0.05):
                    try:
                        data = socks[fd].recv(65536)
                    except BlockingIOError:
                        continue
                    if not data:
                        poller.unregister(fd)
                        continue
                    if counting:
                        got[fd] += len(data)
        read_for(2.0, False)  # past the start-up bursts
        cpu_start = cpu_seconds(proc.pid)
        t_start = time.time()
        read_for(seconds, True)
        elapsed = time.time() - t_start
        cpu = cpu_seconds(proc.pid) - cpu_start
        rss, peak = memory(proc.pid)
        proc.send_signal(signal.SIGUSR1)
        time.sleep(0.3)
        reading = [got[fd] / elapsed for fd in list(got)[stalled_count:]]
        reading.sort()
        status = [l for l in open(log.name).read().splitlines() if " listeners; " in l]
        print(f"listeners {listeners} ({stalled_count} stalled), {elapsed:.1f} s measured; sound made in {made} s")
        print(f"channel CPU {100 * cpu / elapsed:.1f}% of a core, {1000 * cpu / elapsed / listeners:.3f} ms per listener per second")
        print(f"RSS {rss:.1f} MiB (peak {peak:.1f}), {rss_before:.1f} MiB before the listeners")
        if reading:
            print(f"bytes per reading listener per second: min {reading[0]:.0f}, median {reading[len(reading) // 2]:.0f}, "
                  f"max {reading[-1]:.0f}")
        if status:
            print(status[-1])
        for s in socks.values():
            s.close()
    finally:
        proc.send_signal(signal.SIGINT)
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        os.unlink(log.name)

main()
