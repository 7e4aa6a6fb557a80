// The beertv player. The recorder has already run its terminal over the
// show: beertv-show.js holds every screen with the sound frame from which it
// shows, so the picture is the screen for the sound's clock and cannot drift
// from the sound. Everything loads as plain files, so the page plays opened
// from the disk as from any static host, with or without range requests.
// In the live mode (the recorder's --live) it airs the show on the channel's
// schedule instead, in step with the terminals watching the channel.
"use strict";
(() => {
  const SEEK_STEP_SECONDS = 5;
  // The names of the files beside the page, as the recorder gave them to
  // this script's element (output_files.h names them).
  const SCREENS_SCRIPT = document.currentScript.dataset.screens;
  const SOUND_FILE = document.currentScript.dataset.sound;

  const $ = id => document.getElementById(id);
  const player = $("player");
  const stage = $("stage");
  const screen = $("screen");
  const bigPlay = $("big-play");
  const bigPlayText = $("big-play-text");
  const playButton = $("play");
  const seekBar = $("seek");
  const chapters = $("chapters");
  const songMark = $("song-mark");
  const timeText = $("time");
  const toSong = $("to-song");
  const fullscreenButton = $("fullscreen");
  const statusText = $("status");
  const keysText = $("keys");
  const sound = $("sound");

  // What the tests (and the curious) can reach from outside.
  const beertv = {};
  window.beertv = beertv;

  function clock(seconds) {
    const whole = Math.max(0, Math.floor(seconds + 1e-6));
    const s = whole % 60;
    return `${Math.floor(whole / 60)}:${s < 10 ? "0" : ""}${s}`;
  }

  function setStatus(text) {
    if (statusText.textContent !== text) statusText.textContent = text;
  }

  // --- the screens ---------------------------------------------------------

  // beertv-show.js calls beertvShow(...) when it has loaded: a script, not a
  // fetch, because a page opened from a file may not fetch its neighbours.
  function loadShowScript() {
    return new Promise((resolve, reject) => {
      window.beertvShow = resolve;
      const script = document.createElement("script");
      script.src = SCREENS_SCRIPT;
      script.onerror = () => reject(new Error(`${SCREENS_SCRIPT} is missing beside the page`));
      document.head.appendChild(script);
    });
  }

  async function unpackShow(data) {
    const packed = atob(data.screens);
    const bytes = new Uint8Array(packed.length);
    for (let i = 0; i < packed.length; i++) bytes[i] = packed.charCodeAt(i);
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
    const payload = new Uint8Array(await new Response(stream).arrayBuffer());
    const count = data.screen_count;
    const cellsPerScreen = data.columns * data.rows;
    if (payload.length !== count * (4 + cellsPerScreen)) throw new Error(`${SCREENS_SCRIPT} is damaged`);
    const frames = new Uint32Array(count);
    const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
    for (let i = 0; i < count; i++) frames[i] = view.getUint32(4 * i, true);
    return {
      columns: data.columns,
      rows: data.rows,
      rate: data.frame_rate,
      soundFrames: data.sound_frames,
      songFrame: data.song_frame,
      total: data.sound_frames / data.frame_rate,
      count,
      frames,
      cells: payload.subarray(4 * count),
      air: data.air,
    };
  }

  let show = null;
  let shownScreen = -1;

  // The screen shown at a sound frame: the last one stamped at or before it.
  function screenAtFrame(frame) {
    let low = 0, high = show.count;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (show.frames[middle] <= frame) low = middle + 1; else high = middle;
    }
    return Math.max(0, low - 1);
  }

  function screenAtSeconds(seconds) {
    if (seconds >= show.total) return show.count - 1;
    return screenAtFrame(Math.floor(seconds * show.rate + 0.5));
  }

  function screenRows(index) {
    const size = show.columns * show.rows;
    const lines = [];
    for (let row = 0; row < show.rows; row++) {
      const start = index * size + row * show.columns;
      lines.push(String.fromCharCode.apply(null, show.cells.subarray(start, start + show.columns)));
    }
    return lines.join("\n");
  }

  function drawScreen(index) {
    if (index === shownScreen) return;
    shownScreen = index;
    screen.textContent = screenRows(index);
  }

  // --- the size: the whole television in the window ------------------------

  let cellWidthRatio = 0.6;
  function measureCellWidth() {
    const probe = document.createElement("span");
    probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre;font-size:100px;font-family:inherit";
    probe.textContent = "M".repeat(20);
    screen.appendChild(probe);
    const width = probe.getBoundingClientRect().width;
    screen.removeChild(probe);
    if (width > 0) cellWidthRatio = width / 2000;
  }

  function fitScreen() {
    const columns = show ? show.columns : 65;
    const rows = show ? show.rows : 19;
    const style = getComputedStyle(player);
    const roomWidth = player.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const below = $("controls").offsetHeight + statusText.offsetHeight + (keysText.offsetHeight || 0) + 24;
    const roomHeight = window.innerHeight - below - 2 * parseFloat(style.paddingTop);
    // The screen's own padding and border are about 1.2 cells wide and 0.8 high.
    const byWidth = roomWidth / ((columns + 1.2) * cellWidthRatio);
    const byHeight = roomHeight / ((rows + 0.7) * 1.15);
    // Beyond about 28 px a window's page looks blown up; full screen takes all there is.
    const largest = document.fullscreenElement ? Infinity : 28;
    const size = Math.max(4, Math.min(byWidth, byHeight, largest));
    player.style.setProperty("--cell-size", `${size.toFixed(2)}px`);
  }

  // --- the sound -----------------------------------------------------------

  // From a web host the whole sound is fetched first and played from memory:
  // a host that answers no range requests (python3 -m http.server) leaves
  // the audio element unable to seek or to know its length. From a file the
  // browser seeks in the file itself.
  async function soundAddress(progress) {
    if (location.protocol === "file:") return SOUND_FILE;
    const response = await fetch(SOUND_FILE);
    if (!response.ok) throw new Error(`${SOUND_FILE}: ${response.status} ${response.statusText}`);
    const expected = Number(response.headers.get("Content-Length")) || 0;
    const reader = response.body.getReader();
    const chunks = [];
    let received = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      received += value.length;
      if (expected > 0) progress(Math.min(1, received / expected));
    }
    return URL.createObjectURL(new Blob(chunks, { type: "audio/ogg" }));
  }

  function loadSound(address) {
    return new Promise((resolve, reject) => {
      sound.addEventListener("loadedmetadata", () => resolve(), { once: true });
      sound.addEventListener("error", () => reject(new Error(`the browser cannot play ${SOUND_FILE} (Ogg Opus)`)),
                             { once: true });
      sound.src = address;
      sound.load();
    });
  }

  // --- fullscreen and keys, for both modes ---------------------------------

  function toggleFullscreen() {
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (player.requestFullscreen) {
      player.requestFullscreen().catch(error => setStatus(`no full screen: ${error.message}`));
    }
  }

  document.addEventListener("fullscreenchange", () => {
    const full = document.fullscreenElement === player;
    fullscreenButton.setAttribute("aria-label", full ? "Leave full screen" : "Full screen");
    fullscreenButton.title = full ? "Leave full screen (f)" : "Full screen (f)";
    requestAnimationFrame(fitScreen);
  });
  fullscreenButton.addEventListener("click", toggleFullscreen);

  function onKeys(handlers) {
    document.addEventListener("keydown", event => {
      if (event.ctrlKey || event.altKey || event.metaKey) return;
      const handler = handlers[event.key === " " ? "Space" : event.key.length === 1 ? event.key.toLowerCase() : event.key];
      if (!handler) return;
      event.preventDefault();
      handler();
    });
    // Space plays and pauses wherever the focus is, so it must not also
    // click the focused button when the key comes up.
    document.addEventListener("keyup", event => {
      if (event.key === " " && event.target instanceof HTMLButtonElement) event.preventDefault();
    });
  }

  // --- on demand: play, pause, seek ----------------------------------------

  function startPlayer() {
    // position: where the show stands when the sound is not playing; while
    // it plays, the sound's own clock.
    let position = 0;
    let playing = false;
    let ended = false;
    let soundReady = false;
    let wantPlay = false;
    let lastRegion = "";

    const songSeconds = show.songFrame / show.rate;
    seekBar.max = String(show.total);
    seekBar.disabled = false;
    toSong.disabled = false;
    const option = document.createElement("option");
    option.value = String(songSeconds);
    option.label = "Song";
    chapters.appendChild(option);
    songMark.hidden = false;
    songMark.style.left = `calc(${(100 * songSeconds / show.total).toFixed(3)}% - 1px)`;

    const now = () => (playing ? sound.currentTime : position);

    function region(seconds) {
      if (seconds >= show.total) return "The end: the ending stays on screen.";
      if (seconds < songSeconds) return "The intro: the television is being typed.";
      return "The song.";
    }

    function refresh() {
      const t = now();
      drawScreen(ended ? show.count - 1 : screenAtSeconds(t));
      const shown = ended ? show.total : Math.min(t, show.total);
      const text = `${clock(shown)} / ${clock(show.total)}`;
      if (timeText.textContent !== text) {
        timeText.textContent = text;
        seekBar.setAttribute("aria-valuetext", `${clock(shown)} of ${clock(show.total)}`);
      }
      if (document.activeElement !== seekBar || playing) seekBar.value = String(shown);
      const r = region(ended ? show.total : t);
      if (r !== lastRegion && soundReady) {
        lastRegion = r;
        setStatus(r);
      }
    }

    function setPlaying(value) {
      playing = value;
      player.dataset.state = value ? "playing" : ended ? "ended" : "paused";
      playButton.classList.toggle("playing", value);
      playButton.setAttribute("aria-label", value ? "Pause" : "Play");
      playButton.title = value ? "Pause (space)" : "Play (space)";
      bigPlayText.textContent = ended ? "Play again" : position > 0 ? "Go on" : "Play";
      bigPlay.setAttribute("aria-label", ended ? "Play the show again" : "Play the show");
    }

    let ticking = false;
    function tick() {
      refresh();
      if (playing) requestAnimationFrame(tick); else ticking = false;
    }

    function play() {
      if (!soundReady) {
        wantPlay = true;
        setStatus("The sound is still loading; the show starts when it is here.");
        return;
      }
      if (ended || position >= show.total) seek(0);
      sound.currentTime = Math.min(position, sound.duration || position);
      sound.play().catch(error => setStatus(`cannot play the sound: ${error.message}`));
    }

    function pause() {
      wantPlay = false;
      if (playing) position = sound.currentTime;
      sound.pause();
      setPlaying(false);
      refresh();
    }

    function toggle() {
      if (playing || wantPlay) pause(); else play();
    }

    function seek(seconds) {
      const t = Math.min(Math.max(0, seconds), show.total);
      ended = t >= show.total;
      position = t;
      if (ended) {
        if (playing) sound.pause();
        setPlaying(false);
      }
      if (soundReady) sound.currentTime = Math.min(t, sound.duration || t);
      refresh();
    }

    sound.addEventListener("playing", () => {
      ended = false;
      setPlaying(true);
      if (!ticking) {
        ticking = true;
        requestAnimationFrame(tick);
      }
    });
    sound.addEventListener("pause", () => {
      if (!playing) return;
      position = sound.currentTime;
      setPlaying(false);
      refresh();
    });
    // The sound may end a few milliseconds before the last screen's stamp:
    // its end is the show's end, and the ending stays.
    sound.addEventListener("ended", () => {
      ended = true;
      position = show.total;
      setPlaying(false);
      refresh();
    });
    sound.addEventListener("seeked", () => { if (!playing) refresh(); });

    seekBar.addEventListener("input", () => seek(Number(seekBar.value)));
    toSong.addEventListener("click", () => seek(songSeconds));
    bigPlay.addEventListener("click", play);
    playButton.addEventListener("click", toggle);
    screen.addEventListener("click", toggle);
    onKeys({
      Space: toggle,
      k: toggle,
      ArrowLeft: () => seek(now() - SEEK_STEP_SECONDS),
      ArrowRight: () => seek(now() + SEEK_STEP_SECONDS),
      Home: () => seek(0),
      End: () => seek(show.total),
      f: toggleFullscreen,
    });

    // The poster: the television as it stands when the song starts, until
    // the show is played or moved.
    drawScreen(screenAtFrame(show.songFrame));
    timeText.textContent = `0:00 / ${clock(show.total)}`;
    setPlaying(false);
    bigPlayText.textContent = "Loading the sound";
    setStatus("Loading the sound…");

    beertv.play = play;
    beertv.pause = pause;
    beertv.seek = seek;
    beertv.position = () => (ended ? show.total : now());
    beertv.state = () => (playing ? "playing" : ended ? "ended" : "paused");
    beertv.soundReady = soundAddress(share => {
      bigPlayText.textContent = `Loading the sound ${Math.round(100 * share)}%`;
    }).then(loadSound).then(() => {
      soundReady = true;
      bigPlay.disabled = false;
      playButton.disabled = false;
      setPlaying(false);
      lastRegion = "";
      if (position > 0) sound.currentTime = Math.min(position, sound.duration);
      setStatus("Ready: press play, or space.");
      if (wantPlay) play();
      return true;
    });
    beertv.soundReady.catch(error => {
      bigPlayText.textContent = "No sound";
      setStatus(`cannot load the sound: ${error.message}`);
    });
  }

  // --- live: the channel's schedule ----------------------------------------

  // The host's clock, read from the Date header of its answers: each answer
  // says the host's time was within one whole second when it was made, at a
  // local time between the question and the answer, which bounds the offset
  // between the two clocks. Questions timed at the host's second boundaries
  // narrow the bounds to about the round trip; the page says how close it is.
  const hostClock = { offset: 0, error: Infinity, source: "this computer's clock", settled: false };
  const localNow = () => performance.timeOrigin + performance.now();
  const hostNow = () => localNow() + hostClock.offset;

  async function askHostTime() {
    const sent = localNow();
    const response = await fetch(location.href.split("#")[0], { method: "HEAD", cache: "no-store" });
    const received = localNow();
    const date = Date.parse(response.headers.get("Date") || "");
    // A cached answer carries the time it was first made.
    if (!Number.isFinite(date) || Number(response.headers.get("Age") || 0) > 0) return null;
    return { low: date - received, high: date + 1000 - sent, trip: received - sent };
  }

  async function setHostClock(onChange) {
    const ROUNDS = 5, QUESTIONS = 5, WANTED_MS = 2;
    let low = -Infinity, high = Infinity, trip = 0;
    const take = answer => {
      if (!answer) return;
      trip = answer.trip;
      if (answer.low > high || answer.high < low) {
        // The host's clock moved (or another host answered): start again from this answer.
        low = answer.low;
        high = answer.high;
      } else {
        low = Math.max(low, answer.low);
        high = Math.min(high, answer.high);
      }
      hostClock.offset = (low + high) / 2;
      hostClock.error = (high - low) / 2;
      hostClock.source = "the web host's clock";
      onChange();
    };
    take(await askHostTime());
    if (!Number.isFinite(high)) return;
    for (let round = 0; round < ROUNDS && high - low > WANTED_MS; round++) {
      // The next host second boundary far enough ahead, and questions aimed
      // at it for offsets spread over what is still possible.
      const boundary = Math.ceil((localNow() + high + trip + 50) / 1000) * 1000;
      const questions = [];
      for (let k = 1; k <= QUESTIONS; k++) {
        const candidate = low + (k * (high - low)) / (QUESTIONS + 1);
        const sendAt = boundary - candidate - trip / 2;
        questions.push(new Promise(resolve => setTimeout(resolve, Math.max(0, sendAt - localNow())))
          .then(askHostTime).then(take, () => {}));
      }
      await Promise.all(questions);
    }
  }

  // The position in the period, in sound frames, at a host time in
  // milliseconds: a copy of air_position in src/replay/air_schedule.h, whole
  // seconds and the fraction apart as there, so that no rounding differs.
  function airFrame(ms, period) {
    const seconds = Math.floor(ms / 1000);
    const fractionMs = ms - seconds * 1000;
    const whole = (((seconds - show.air.epoch) % period) * show.rate) % period;
    const part = Math.floor((fractionMs * show.rate) / 1000);
    let position = (whole + part) % period;
    if (position < 0) position += period;
    return position;
  }

  function startLive() {
    // air_period_frames in src/replay/air_schedule.h.
    const period = show.soundFrames + show.air.break_frames;
    const rateHz = show.rate;
    let tunedIn = false;
    let soundReady = false;
    let starting = false;
    let lead = 0.05;  // seconds a seek-and-play takes, learnt from the last one
    let pendingStart = null;
    let maxDrift = 0;
    let lastShownFrame = 0;
    let farReadings = 0;
    let smoothedDrift = 0;
    let restarts = 0;

    player.classList.add("live");
    keysText.textContent = "Keys: space tunes in or out, f full screen.";
    bigPlayText.textContent = "Tune in";
    bigPlay.setAttribute("aria-label", "Tune in to the channel, with sound");
    playButton.setAttribute("aria-label", "Tune in");
    playButton.title = "Tune in (space)";
    const onAir = document.createElement("span");
    onAir.className = "on-air";
    onAir.textContent = "ON AIR";
    $("controls").querySelector(".seek").appendChild(onAir);

    function setTuned(value) {
      tunedIn = value;
      player.dataset.state = value ? "playing" : "paused";
      playButton.classList.toggle("playing", value);
      playButton.setAttribute("aria-label", value ? "Tune out" : "Tune in");
      playButton.title = value ? "Tune out (space)" : "Tune in (space)";
      if (!value) {
        sound.pause();
        pendingStart = null;
        starting = false;
      }
    }

    // Starts the sound at the air position, a little ahead by what the last
    // start took, then measures how far off it came out.
    function startSoundAt(frame) {
      starting = true;
      const target = frame / rateHz + lead;
      sound.playbackRate = 1;
      sound.currentTime = Math.min(target, sound.duration || target);
      pendingStart = sound.play().then(() => new Promise(resolve => {
        const settle = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
        if (sound.seeking) sound.addEventListener("seeked", settle, { once: true }); else settle();
      })).then(() => {
        if (!tunedIn) return;
        const drift = sound.currentTime - airFrame(hostNow(), period) / rateHz;
        lead = Math.min(1, Math.max(0, lead - drift));
        smoothedDrift = drift;
        starting = false;
      }, error => {
        starting = false;
        // A pause (the break, or tuning out) cut the start short: nothing wrong.
        if (error.name === "AbortError") return;
        setTuned(false);
        setStatus(`cannot play the sound: ${error.message}`);
      });
    }

    function follow(ms = hostNow()) {
      const frame = airFrame(ms, period);
      const inShow = frame < show.soundFrames;
      let shownFrame = Math.min(frame, show.soundFrames);
      let drift = null;
      if (tunedIn && soundReady) {
        if (!inShow) {
          if (!sound.paused) sound.pause();
          starting = false;
        } else if (frame / rateHz + lead > show.total - 0.25) {
          // Too close to the airing's end to start the sound: the picture
          // goes on by the schedule, and the sound comes with the next airing.
        } else if (!starting) {
          if (sound.paused || sound.ended) {
            startSoundAt(frame);
          } else {
            drift = sound.currentTime - frame / rateHz;
            // A single odd reading of the sound's clock is no reason to jump.
            farReadings = Math.abs(drift) > 0.1 ? farReadings + 1 : 0;
            if (farReadings >= 3) {
              farReadings = 0;
              restarts++;
              startSoundAt(frame);
            } else if (Math.abs(drift) <= 0.1) {
              // Small drifts are taken up within about a second by playing a
              // little faster or slower; the sound's clock reads unevenly in
              // some browsers, so the drift is smoothed first.
              smoothedDrift += (drift - smoothedDrift) * 0.2;
              const rate = 1 - Math.max(-0.03, Math.min(0.03, smoothedDrift));
              if (Math.abs(sound.playbackRate - rate) > 0.002) sound.playbackRate = rate;
              maxDrift = Math.max(maxDrift, Math.abs(drift));
            }
          }
        }
        // While the sound plays, the picture is the sound's.
        if (inShow && !sound.paused && !sound.seeking) shownFrame = Math.floor(sound.currentTime * rateHz + 0.5);
      }
      drawScreen(inShow ? screenAtFrame(shownFrame) : show.count - 1);
      lastShownFrame = inShow ? shownFrame : show.soundFrames;
      const showSeconds = Math.min(frame, show.soundFrames) / rateHz;
      const text = inShow
        ? `${clock(showSeconds)} / ${clock(show.total)}`
        : `break, next airing in ${clock((period - frame) / rateHz + 0.999)}`;
      if (timeText.textContent !== text) timeText.textContent = text;
      const precision = Number.isFinite(hostClock.error) ? `, within ${Math.max(1, Math.round(hostClock.error))} ms` : "";
      const what = !inShow ? "The break: the ending stays on screen." : frame < show.songFrame ? "The intro." : "The song.";
      setStatus(`On the air. ${what} Clock: ${hostClock.source}${precision}.` +
                (tunedIn ? "" : soundReady ? " Tune in for the sound." : ""));
      return { frame, drift };
    }

    function tick() {
      follow();
      requestAnimationFrame(tick);
    }
    requestAnimationFrame(tick);
    // Also when hidden, where animation frames stop, the sound keeps in step.
    setInterval(() => follow(), 250);

    const tune = () => {
      if (!soundReady) return;
      setTuned(!tunedIn);
      follow();
    };
    bigPlay.addEventListener("click", tune);
    playButton.addEventListener("click", tune);
    screen.addEventListener("click", () => { if (tunedIn) tune(); });
    onKeys({ Space: tune, f: toggleFullscreen });

    beertv.clock = hostClock;
    beertv.hostNow = hostNow;
    beertv.airFrame = () => airFrame(hostNow(), period);
    beertv.period = period;
    beertv.tunedIn = () => tunedIn;
    beertv.tuneIn = () => { if (!tunedIn) tune(); };
    // The moment as the page sees it: the schedule, the sound, and the
    // screen drawn for them just now.
    beertv.sample = () => {
      const ms = hostNow();
      follow(ms);
      return { ms, frame: airFrame(ms, period), shown: lastShownFrame, sound: sound.currentTime,
               playing: !sound.paused, starting, restarts, text: screen.textContent };
    };
    beertv.maxDrift = () => maxDrift;
    beertv.clockSet = location.protocol === "file:"
      ? Promise.resolve(false)
      : setHostClock(() => follow()).then(() => { hostClock.settled = true; return true; }, () => false);
    beertv.soundReady = soundAddress(share => {
      bigPlayText.textContent = `Loading the sound ${Math.round(100 * share)}%`;
    }).then(loadSound).then(() => {
      soundReady = true;
      bigPlay.disabled = false;
      playButton.disabled = false;
      bigPlayText.textContent = "Tune in";
      return true;
    });
    beertv.soundReady.catch(error => {
      bigPlayText.textContent = "No sound";
      setStatus(`cannot load the sound: ${error.message}`);
    });
  }

  // --- start ----------------------------------------------------------------

  window.addEventListener("resize", fitScreen);
  measureCellWidth();
  fitScreen();
  beertv.screenText = () => screen.textContent;
  beertv.ready = loadShowScript().then(unpackShow).then(unpacked => {
    show = unpacked;
    beertv.show = { columns: show.columns, rows: show.rows, total: show.total, soundFrames: show.soundFrames,
                    songFrame: show.songFrame, live: !!show.air };
    if (show.air) startLive(); else startPlayer();
    fitScreen();
    return true;
  });
  beertv.ready.catch(error => {
    bigPlayText.textContent = "Cannot play";
    setStatus(`cannot play: ${error.message}`);
  });
})();
