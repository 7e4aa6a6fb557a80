// The recording on demand: play, pause and seek, the screen following the
// sound's own clock.
"use strict";
window.beertvPage = window.beertvPage || {};
beertvPage.recorded = (() => {
  const SEEK_STEP_SECONDS = 5;

  function start(show, beertv) {
    const view = beertvPage.view;
    const screens = beertvPage.screens;
    const captions = beertvPage.captions;
    const { player, screen, bigPlay, bigPlayText, playButton, seekBar, chapterMarks, chapterList, timeText, toSong,
            speed, sound } = view;
    const { clockText, setStatus } = view;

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
    chapterList.disabled = false;

    // The chapters: the intro, the song, every tenth count (the pattern
    // that says it first) and the ending, as marks on the seek bar and as a
    // list to go to. The marks stand where the bar's thumb stands at that
    // time: the thumb's centre runs from half its width to the bar's width
    // less half its width.
    const chapters = [{ name: "Intro", seconds: 0 }, { name: "Song", seconds: songSeconds }];
    (show.captions || []).forEach((cue, index) => {
      const number = Number(cue[2].split(" ")[0]);
      if (index % 3 === 0 && number % 10 === 0 && number > 0) chapters.push({ name: `${number}`, seconds: cue[0] / show.rate });
    });
    const lastScreenSeconds = show.frames[show.count - 1] / show.rate;
    chapters.push({ name: "Ending", seconds: Math.min(lastScreenSeconds, show.total) });
    for (const chapter of chapters) {
      const option = document.createElement("option");
      option.value = String(chapter.seconds);
      option.textContent = `${chapter.name} (${clockText(chapter.seconds)})`;
      chapterList.appendChild(option);
      const mark = document.createElement("span");
      mark.className = "chapter-mark";
      mark.style.left = `calc(var(--thumb-width) / 2 + (100% - var(--thumb-width)) * ${(chapter.seconds / show.total).toFixed(5)} - 1px)`;
      mark.title = chapter.name;
      chapterMarks.appendChild(mark);
    }
    chapterList.addEventListener("change", () => {
      if (chapterList.value === "") return;
      seek(Number(chapterList.value));
      chapterList.value = "";
    });

    // The speed: the sound's own rate, so the screen, which follows the
    // sound's time, keeps with it at every speed.
    const setSpeed = rate => {
      sound.defaultPlaybackRate = rate;
      sound.playbackRate = rate;
      speed.value = String(rate);
    };
    speed.addEventListener("change", () => setSpeed(Number(speed.value)));

    const now = () => (playing ? sound.currentTime : position);

    function region(seconds) {
      if (seconds >= show.total) return "The end: the ending stays on screen.";
      if (seconds < songSeconds) return "The intro: the television is being typed.";
      return "The song.";
    }

    function refresh() {
      const t = now();
      screens.draw(ended ? show.count - 1 : screens.atSeconds(t));
      captions.show(ended || t >= show.total ? null : Math.floor(t * show.rate + 0.5));
      const shown = ended ? show.total : Math.min(t, show.total);
      const text = `${clockText(shown)} / ${clockText(show.total)}`;
      if (timeText.textContent !== text) {
        timeText.textContent = text;
        seekBar.setAttribute("aria-valuetext", `${clockText(shown)} of ${clockText(show.total)}`);
      }
      if (document.activeElement !== seekBar || playing) seekBar.value = String(shown);
      const r = region(ended ? show.total : t);
      if (r !== lastRegion && soundReady) {
        lastRegion = r;
        setStatus(r);
      }
    }

    // The buttons say what they will do from where the show stands now.
    function showState() {
      player.dataset.state = playing ? "playing" : ended ? "ended" : "paused";
      playButton.classList.toggle("playing", playing);
      playButton.setAttribute("aria-label", playing ? "Pause" : ended ? "Play again" : "Play");
      playButton.title = playing ? "Pause (space)" : "Play (space)";
      if (!soundReady) return;
      bigPlayText.textContent = ended ? "Play again" : position > 0 ? "Go on" : "Play";
    }

    function setPlaying(value) {
      playing = value;
      showState();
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
      showState();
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
    view.onKeys({
      Space: toggle,
      k: toggle,
      ArrowLeft: () => seek(now() - SEEK_STEP_SECONDS),
      ArrowRight: () => seek(now() + SEEK_STEP_SECONDS),
      Home: () => seek(0),
      End: () => seek(show.total),
      c: captions.toggle,
      m: view.toggleMute,
      f: view.toggleFullscreen,
    });

    // The poster: the television as it stands when the song starts, until
    // the show is played or moved.
    screens.draw(screens.atFrame(show.songFrame));
    timeText.textContent = `0:00 / ${clockText(show.total)}`;
    setPlaying(false);
    bigPlayText.textContent = "Loading the sound";
    setStatus("Loading the sound…");

    beertv.play = play;
    beertv.pause = pause;
    beertv.seek = seek;
    beertv.position = () => (ended ? show.total : now());
    beertv.state = () => (playing ? "playing" : ended ? "ended" : "paused");
    beertv.chapters = chapters;
    beertv.setSpeed = setSpeed;
    // The sound's time and the screen drawn for it just now.
    beertv.moment = () => ({ sound: sound.currentTime, rate: sound.playbackRate, drawn: screens.drawnSpan(),
                             caption: view.caption.textContent });
    beertv.soundReady = view.fetchSound().then(() => {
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

  return { start };
})();
