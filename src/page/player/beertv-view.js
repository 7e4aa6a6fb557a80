// What both modes share: the page's elements, its status line, the time as
// text, the sound file loaded, full screen, and the keys.
"use strict";
window.beertvPage = window.beertvPage || {};
beertvPage.view = (() => {
  // Named by the recorder, as beertv-screens.js's SCREENS_SCRIPT.
  const SOUND_FILE = document.currentScript.dataset.sound;
  const $ = id => document.getElementById(id);
  const elements = {
    player: $("player"),
    stage: $("stage"),
    screen: $("screen"),
    bigPlay: $("big-play"),
    bigPlayText: $("big-play-text"),
    playButton: $("play"),
    seekBar: $("seek"),
    chapters: $("chapters"),
    songMark: $("song-mark"),
    timeText: $("time"),
    toSong: $("to-song"),
    fullscreenButton: $("fullscreen"),
    controlBar: $("controls"),
    statusText: $("status"),
    keysText: $("keys"),
    sound: $("sound"),
  };
  const { statusText } = elements;

  function clockText(seconds) {
    const whole = Math.max(0, Math.floor(seconds + 1e-6));
    const s = whole % 60;
    return `${Math.floor(whole / 60)}:${s < 10 ? "0" : ""}${s}`;
  }

  function setStatus(text) {
    if (statusText.textContent !== text) statusText.textContent = text;
  }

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
    const { sound } = elements;
    return new Promise((resolve, reject) => {
      sound.addEventListener("loadedmetadata", () => resolve(), { once: true });
      sound.addEventListener("error", () => reject(new Error(`the browser cannot play ${SOUND_FILE} (Ogg Opus)`)),
                             { once: true });
      sound.src = address;
      sound.load();
    });
  }

  // The sound fetched and loaded, with its progress on the big button.
  function fetchSound() {
    const { bigPlayText } = elements;
    return soundAddress(share => {
      bigPlayText.textContent = `Loading the sound ${Math.round(100 * share)}%`;
    }).then(loadSound);
  }

  function toggleFullscreen() {
    const { player } = elements;
    if (document.fullscreenElement) {
      document.exitFullscreen().catch(() => {});
    } else if (player.requestFullscreen) {
      player.requestFullscreen().catch(error => setStatus(`no full screen: ${error.message}`));
    }
  }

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

  return {
    ...elements,
    clockText,
    setStatus,
    fetchSound,
    toggleFullscreen,
    onKeys,
  };
})();
