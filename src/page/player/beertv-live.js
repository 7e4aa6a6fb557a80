// The live mode (the recorder's --live): the show aired on the channel's
// schedule, in step with the terminals watching the channel.
"use strict";
window.beertvPage = window.beertvPage || {};
beertvPage.live = (() => {
  function start(show, beertv) {
    const view = beertvPage.view;
    const screens = beertvPage.screens;
    const clock = beertvPage.clock;
    const { player, screen, bigPlay, bigPlayText, playButton, timeText, controlBar, keysText, sound } = view;
    const { clockText, setStatus } = view;
    const period = show.soundFrames + show.air.break_frames;  // air_period_frames, replay/air_schedule.h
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

    player.classList.add("live");
    keysText.textContent = "Keys: space tunes in or out, f full screen.";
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
      const target = frame / rateHz + lead;
      sound.playbackRate = 1;
      sound.currentTime = Math.min(target, sound.duration || target);
      pendingStart = sound.play().then(() => new Promise(resolve => {
        const settle = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
        if (sound.seeking) sound.addEventListener("seeked", settle, { once: true }); else settle();
      })).then(() => {
        if (!tunedIn) return;
        const drift = sound.currentTime - airFrame(clock.hostNow()) / rateHz;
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
      screens.draw(inShow ? screens.atFrame(shownFrame) : show.count - 1);
      lastShownFrame = inShow ? shownFrame : show.soundFrames;
      const showSeconds = Math.min(frame, show.soundFrames) / rateHz;
      const text = inShow
        ? `${clockText(showSeconds)} / ${clockText(show.total)}`
        : `break, next airing in ${clockText((period - frame) / rateHz + 0.999)}`;
      if (timeText.textContent !== text) timeText.textContent = text;
      const host = clock.host;
      const precision = Number.isFinite(host.error) ? `, within ${Math.max(1, Math.round(host.error))} ms` : "";
      const what = !inShow ? "The break: the ending stays on screen." : frame < show.songFrame ? "The intro." : "The song.";
      setStatus(`On the air. ${what} Clock: ${host.source}${precision}.` +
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
    view.onKeys({ Space: tune, f: view.toggleFullscreen });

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
               playing: !sound.paused, starting, restarts, text: screen.textContent };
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
