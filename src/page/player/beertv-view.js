// What both modes share: the page's elements, its status line, the time as
// text, the sound file loaded, its volume, full screen, and the keys.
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
    chapterMarks: $("chapter-marks"),
    chapterList: $("chapter"),
    timeText: $("time"),
    toSong: $("to-song"),
    captionsButton: $("captions"),
    caption: $("caption"),
    countSaid: $("count-said"),
    muteButton: $("mute"),
    volume: $("volume"),
    speed: $("speed"),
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

  // The volume and mute are the viewer's, kept between visits (where the
  // browser keeps storage for the page: not every one does for a file).
  const VOLUME_KEY = "beertv.volume";
  const MUTED_KEY = "beertv.muted";
  function stored(key) {
    try { return localStorage.getItem(key); } catch { return null; }
  }
  function store(key, value) {
    try { localStorage.setItem(key, String(value)); } catch {}
  }

  function showVolume() {
    const { sound, muteButton, volume } = elements;
    const silent = sound.muted || sound.volume === 0;
    muteButton.setAttribute("aria-pressed", String(sound.muted));
    muteButton.title = sound.muted ? "Unmute (m)" : "Mute (m)";
    muteButton.classList.toggle("silent", silent);
    if (Number(volume.value) !== sound.volume) volume.value = String(sound.volume);
    volume.setAttribute("aria-valuetext", `${Math.round(100 * sound.volume)}%${sound.muted ? ", muted" : ""}`);
  }

  function toggleMute() {
    const { sound } = elements;
    sound.muted = !sound.muted;
    // Unmuting at no volume would still be silent.
    if (!sound.muted && sound.volume === 0) sound.volume = 0.5;
  }

  // Sets the sound's volume and mute from the last visit; true when the
  // page opens muted.
  function setUpVolume() {
    const { sound, muteButton, volume } = elements;
    const level = Number(stored(VOLUME_KEY));
    if (stored(VOLUME_KEY) !== null && Number.isFinite(level)) sound.volume = Math.min(1, Math.max(0, level));
    sound.muted = stored(MUTED_KEY) === "true";
    sound.addEventListener("volumechange", () => {
      store(VOLUME_KEY, sound.volume);
      store(MUTED_KEY, sound.muted);
      showVolume();
    });
    volume.addEventListener("input", () => {
      sound.volume = Number(volume.value);
      if (sound.volume > 0) sound.muted = false;
    });
    muteButton.addEventListener("click", toggleMute);
    showVolume();
    return sound.muted;
  }

  // Keys for the whole page; a focused slider or list keeps its own arrows.
  function onKeys(handlers) {
    document.addEventListener("keydown", event => {
      if (event.ctrlKey || event.altKey || event.metaKey) return;
      const name = event.key === " " ? "Space" : event.key.length === 1 ? event.key.toLowerCase() : event.key;
      const target = event.target;
      const ownKeys = target instanceof HTMLSelectElement ||
                      (target instanceof HTMLInputElement && target.id !== "seek");
      if (ownKeys && name !== "Space" && name.length > 1) return;
      const handler = handlers[name];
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
    toggleMute,
    setUpVolume,
    onKeys,
  };
})();
