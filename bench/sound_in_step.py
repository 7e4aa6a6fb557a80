#!/usr/bin/python3
# How close "in step" is, end to end on loopback: beertv-channel with
# --http, a telnet viewer on a raw socket whose every picture is timed as it
# arrives, and a real player (ffplay with its lowest-latency flags) playing
# /sound.ogg into the null sink of a private PulseAudio server, whose
# monitor parec records with every block timed as it arrives. The sound's
# blocks are found in the show's own sound (the recorder's WAV) by
# correlation, and each is set beside the picture of the same moment.
#   bench/sound_in_step.py BUILD_DIR [SECONDS]
# Prints the offsets between a picture and its sound (the sound's time minus
# the picture's: positive when the sound comes later).
import json, os, re, signal, socket, subprocess, sys, tempfile, threading, time
import numpy as np

RATE = 44100
BREAK_FRAMES = 10 * RATE
FFPLAY_FLAGS = ["-nodisp", "-loglevel", "error", "-fflags", "nobuffer", "-flags", "low_delay", "-probesize", "32",
                "-analyzeduration", "0", "-sync", "audio"]

def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    seconds = min(int(sys.argv[2]) if len(sys.argv) > 2 else 30, 120)
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp(prefix="beertv-in-step-")
    children = []
    try:
        # The show's timeline and sound, as the channel airs them.
        rec = os.path.join(work, "rec")
        subprocess.run([os.path.join(build, "src/recorder/beertv-record"), rec], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        stream, ends, frames = bytearray(), [], []
        with open(os.path.join(rec, "beertv.cast"), encoding="utf-8") as cast:
            next(cast)
            for line in cast:
                t, code, data = json.loads(line)
                if code != "o" or not data:
                    continue
                stream += data.encode("utf-8")
                ends.append(len(stream))
                frames.append(int(round(t * 1e6)) * RATE // 1_000_000)
        wav = np.fromfile(os.path.join(rec, "beertv.wav"), dtype="<i2", offset=44).reshape(-1, 2)
        show = wav.astype(np.float32).mean(axis=1)
        show_frames = frames[-1]
        period = show_frames + BREAK_FRAMES

        # A private sound server with a null sink.
        server_dir = os.path.join(work, "sound")
        server = subprocess.Popen([os.path.join(source, "tests/e2e/private-sound-server"), "pulseaudio", server_dir])
        children.append(server)
        for _ in range(200):
            if os.path.exists(os.path.join(server_dir, "environment")):
                break
            time.sleep(0.05)
        env = dict(os.environ)
        for entry in open(os.path.join(server_dir, "environment")).read().splitlines():
            if "=" in entry:
                k, v = entry.split("=", 1)
                env[k] = v
            else:
                env.pop(entry, None)
        env["SDL_AUDIODRIVER"] = "pulseaudio"

        # The channel, 100 s into an airing's song.
        epoch = int(time.time()) - 100
        log = os.path.join(work, "channel.log")
        channel = subprocess.Popen([os.path.join(build, "src/channel/beertv-channel"), "--listen", "127.0.0.1:0",
                                    "--http", "127.0.0.1:0", "--epoch", str(epoch)], stderr=open(log, "w"))
        children.append(channel)
        while "the page are ready" not in open(log).read():
            if channel.poll() is not None:
                sys.exit(open(log).read())
            time.sleep(0.1)
        text = open(log).read()
        telnet_port = int(re.search(r"on the air at 127\.0\.0\.1:(\d+)", text).group(1))
        http_port = int(re.search(r"over http at 127\.0\.0\.1:(\d+)", text).group(1))

        # Every block of the sink's sound, timed as it comes.
        parec = subprocess.Popen(["parec", "--device=beertv_null.monitor", "--format=s16le", f"--rate={RATE}",
                                  "--channels=2", "--raw", "--latency-msec=5"], stdout=subprocess.PIPE, env=env)
        children.append(parec)
        recorded, stamps = bytearray(), []
        viewer_bytes, viewer_stamps = bytearray(), []
        stop = threading.Event()
        def record():
            while not stop.is_set():
                block = parec.stdout.read1(4096)
                if not block:
                    return
                recorded.extend(block)
                stamps.append((len(recorded) // 4, time.time()))
        def watch():
            s = socket.create_connection(("127.0.0.1", telnet_port))
            s.sendall(b"\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0")
            s.settimeout(0.2)
            while not stop.is_set():
                try:
                    data = s.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    return
                viewer_bytes.extend(data)
                viewer_stamps.append((len(viewer_bytes), time.time()))
        threads = [threading.Thread(target=record), threading.Thread(target=watch)]
        for t in threads:
            t.start()
        time.sleep(1)
        player = subprocess.Popen(["ffplay", *FFPLAY_FLAGS, f"http://127.0.0.1:{http_port}/sound.ogg"], env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "ffplay.err"), "w"))
        children.append(player)
        time.sleep(seconds)
        stop.set()
        for p in (player, parec):
            p.terminate()
        for t in threads:
            t.join(5)

        # The pictures: where the timeline's bytes are in what the viewer got.
        stream = bytes(stream)
        got = bytes(viewer_bytes)
        now_frame = lambda t: (t - epoch) * RATE
        probe_time = viewer_stamps[0][1] + 2
        probe = next(i for i in range(len(frames)) if frames[i] >= now_frame(probe_time) % period)
        start = ends[probe - 1]
        delta = got.find(stream[start:start + 600]) - start
        if delta + start < 0:
            sys.exit("the viewer's bytes are not the timeline's")
        airing_start = epoch + (int(now_frame(probe_time)) // period) * period / RATE
        counts = np.array([c for c, _ in viewer_stamps])
        times = np.array([t for _, t in viewer_stamps])
        picture_time = {}
        for k in range(probe, len(frames)):
            at = np.searchsorted(counts, ends[k] + delta)
            if at >= len(counts):
                break
            picture_time[k] = times[at]
        picture_late = [picture_time[k] - (airing_start + frames[k] / RATE) for k in picture_time]

        # The sound: each block's playing time from the least delayed deliveries.
        pcm = np.frombuffer(bytes(recorded[: len(recorded) // 4 * 4]), dtype="<i2").reshape(-1, 2).astype(np.float32).mean(axis=1)
        frame_at = np.array([f for f, _ in stamps], dtype=np.float64)
        arrival = np.array([t for _, t in stamps])
        clock = np.min(arrival - frame_at / RATE)  # recorded frame f played at clock + f / RATE
        loud = np.nonzero(np.abs(pcm) > 200)[0]
        if len(loud) == 0:
            sys.exit("the sink heard nothing: " + open(os.path.join(work, "ffplay.err")).read())
        window = RATE // 5
        offsets, sound_late = [], []
        for r in range(int(loud[0]) + RATE, len(pcm) - window, RATE // 2):
            played = clock + r / RATE
            expected = int(now_frame(played)) % period
            lo, hi = max(0, expected - RATE), min(len(show), expected + RATE + window)
            if hi - lo <= window:
                continue
            seg = pcm[r:r + window]
            ref = show[lo:hi]
            n = 1 << int(np.ceil(np.log2(len(ref) + window)))
            corr = np.fft.irfft(np.fft.rfft(ref, n) * np.conj(np.fft.rfft(seg, n)), n)[: len(ref) - window]
            lag = int(np.argmax(corr))
            norms = np.sqrt(np.convolve(ref ** 2, np.ones(window), "valid")[: len(ref) - window] * np.sum(seg ** 2))
            if norms[lag] == 0 or corr[lag] / norms[lag] < 0.8:
                continue
            p = lo + lag  # the show frame heard at `played`
            airing = (int(now_frame(played)) - expected) // period
            sound_late.append(played - (epoch + (airing * period + p) / RATE))
            k = max(i for i in range(len(frames)) if frames[i] <= p)
            if k in picture_time:
                sound_of_picture = played - (p - frames[k]) / RATE
                offsets.append(sound_of_picture - picture_time[k])
        ms = lambda xs, q: 1000 * float(np.percentile(xs, q))
        print(f"{len(picture_late)} pictures, {len(offsets)} sound windows matched ({seconds} s, {os.uname().nodename})")
        print(f"pictures after their time: median {ms(picture_late, 50):.1f} ms, p95 {ms(picture_late, 95):.1f} ms")
        print(f"sound after its time: median {ms(sound_late, 50):.1f} ms, p95 {ms(sound_late, 95):.1f} ms")
        absolute = np.abs(offsets)
        print(f"sound minus picture: median {ms(offsets, 50):.1f} ms, p5 {ms(offsets, 5):.1f}, p95 {ms(offsets, 95):.1f}; "
              f"|offset| median {ms(absolute, 50):.1f} ms, p95 {ms(absolute, 95):.1f} ms, max {1000 * absolute.max():.1f} ms")
    finally:
        for p in reversed(children):
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        subprocess.run(["rm", "-rf", work])

main()
