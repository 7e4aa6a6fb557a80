// The live mode (the recorder's --live): the show aired on the channel's
// schedule, in step with the terminals watching the channel.
"use strict";
window.beertvPage = window.beertvPage || {};
beertvPage.live = (() => {
  function start(show, beertv) {
    const view = beertvPage.view;
    const screens = beertvPage.screens;
    const clock = beertvPage.clock;
    const captions = beertvPage.captions;
    const { player, screen, bigPlay, bigPlayText, playButton, timeText, controlBar, keysText, sound } = view;
    const { clockText, setStatus } = view;
    const period = show.soundFrames + show.air.break_frames;  // air_period_frames, schedule/air_schedule.h
    const rateHz = show.rate;
    const airFrame = ms => clock.airFrame(ms, show.air.epoch, rateHz, period);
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
    // What the sound's way out adds before it is heard, in seconds, where the
    // browser reports it (an AudioContext's outputLatency, for the same
    // output); the sound plays that much ahead, so that it is heard on the air.
    let outputLatency = 0;
    let latencyReported = false;
    let latencyProbe = null;
    function measureLatency() {
      const Context = window.AudioContext || window.webkitAudioContext;
      if (!Context) return;
      try {
        if (!latencyProbe) latencyProbe = new Context();
        if (latencyProbe.state === "suspended") latencyProbe.resume().catch(() => {});
        const reported = latencyProbe.outputLatency;
        if (typeof reported === "number" && Number.isFinite(reported) && reported >= 0 && reported < 1) {
          latencyReported = true;
          outputLatency = reported;
        }
      } catch {}
    }
    // The sound's time as heard now.
    const heardTime = () => sound.currentTime - outputLatency;

    player.classList.add("live");
    keysText.textContent = "Keys: space tunes in or out, c captions, m mute, f full screen.";
    bigPlayText.textContent = "Tune in";
    bigPlay.setAttribute("aria-label", "Tune in to the channel, with sound");
    playButton.setAttribute("aria-label", "Tune in");
    playButton.title = "Tune in (space)";
    const onAir = document.createElement("span");
    onAir.className = "on-air";
    onAir.textContent = "ON AIR";
    controlBar.querySelector(".seek").appendChild(onAir);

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
      const target = frame / rateHz + lead + outputLatency;
      sound.playbackRate = 1;
      sound.currentTime = Math.min(target, sound.duration || target);
      pendingStart = sound.play().then(() => new Promise(resolve => {
        const settle = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
        if (sound.seeking) sound.addEventListener("seeked", settle, { once: true }); else settle();
      })).then(() => {
        if (!tunedIn) return;
        const drift = heardTime() - airFrame(clock.hostNow()) / rateHz;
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

    function follow(ms = clock.hostNow()) {
      const frame = airFrame(ms);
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
            drift = heardTime() - frame / rateHz;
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
        if (inShow && !sound.paused && !sound.seeking) shownFrame = Math.max(0, Math.floor(heardTime() * rateHz + 0.5));
      }
      screens.draw(inShow ? screens.atFrame(shownFrame) : show.count - 1);
      captions.show(inShow ? shownFrame : null);
      lastShownFrame = inShow ? shownFrame : show.soundFrames;
      const showSeconds = Math.min(frame, show.soundFrames) / rateHz;
      const text = inShow
        ? `${clockText(showSeconds)} / ${clockText(show.total)}`
        : `break, next airing in ${clockText((period - frame) / rateHz + 0.999)}`;
      if (timeText.textContent !== text) timeText.textContent = text;
      const host = clock.host;
      const precision = Number.isFinite(host.error) ? `, within ${Math.max(1, Math.round(host.error))} ms` : "";
      const what = !inShow ? "The break: the ending stays on screen." : frame < show.songFrame ? "The intro." : "The song.";
      let heard = "";
      if (!tunedIn) heard = soundReady ? " Tune in for the sound." : "";
      else if (inShow && !starting && !sound.paused) {
        heard = ` The sound plays ${Math.round(1000 * Math.abs(smoothedDrift))} ms from the air` +
                 (latencyReported ? `, ${Math.round(1000 * outputLatency)} ms of output latency allowed for.` : ".");
      }
      setStatus(`On the air. ${what} Clock: ${host.source}${precision}.${heard}`);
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
      if (!tunedIn) measureLatency();
      setTuned(!tunedIn);
      follow();
    };
    bigPlay.addEventListener("click", tune);
    playButton.addEventListener("click", tune);
    screen.addEventListener("click", () => { if (tunedIn) tune(); });
    view.onKeys({ Space: tune, c: captions.toggle, m: view.toggleMute, f: view.toggleFullscreen });
    // The latency may change with the output device, and is known only once
    // the context runs.
    setInterval(() => { if (tunedIn) measureLatency(); }, 2000);

    beertv.clock = clock.host;
    beertv.hostNow = clock.hostNow;
    beertv.airFrame = () => airFrame(clock.hostNow());
    beertv.period = period;
    beertv.tunedIn = () => tunedIn;
    beertv.tuneIn = () => { if (!tunedIn) tune(); };
    // The moment as the page sees it: the schedule, the sound, and the
    // screen drawn for them just now.
    beertv.sample = () => {
      const ms = clock.hostNow();
      follow(ms);
      return { ms, frame: airFrame(ms), shown: lastShownFrame, sound: sound.currentTime,
               playing: !sound.paused, starting, restarts, latency: outputLatency, latencyReported,
               caption: view.caption.textContent, text: screen.textContent };
    };
    beertv.maxDrift = () => maxDrift;
    beertv.clockSet = clock.settle(() => follow());
    beertv.soundReady = view.fetchSound().then(() => {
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

  return { start };
})();
