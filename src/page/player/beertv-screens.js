// The screens: beertv-show.js, unpacked, looked up by sound frame, drawn
// into the page's text screen and sized to the window. The recorder has
// already run its terminal over the show, so each screen is shown from the
// sound frame stamped on it and cannot drift from the sound.
"use strict";
window.beertvPage = window.beertvPage || {};
beertvPage.screens = (() => {
  // The recorder hands each part the names of the files beside the page
  // (page/page_text.h names them).
  const SCREENS_SCRIPT = document.currentScript.dataset.screens;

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
      captions: data.captions,
    };
  }

  // The unpacked show, once load() is done.
  let show = null;

  async function load() {
    show = await unpackShow(await loadShowScript());
    return show;
  }

  // The screen shown at a sound frame: the last one stamped at or before it.
  function atFrame(frame) {
    let low = 0, high = show.count;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (show.frames[middle] <= frame) low = middle + 1; else high = middle;
    }
    return Math.max(0, low - 1);
  }

  function atSeconds(seconds) {
    if (seconds >= show.total) return show.count - 1;
    return atFrame(Math.floor(seconds * show.rate + 0.5));
  }

  function rows(index) {
    const size = show.columns * show.rows;
    const lines = [];
    for (let row = 0; row < show.rows; row++) {
      const start = index * size + row * show.columns;
      lines.push(String.fromCharCode.apply(null, show.cells.subarray(start, start + show.columns)));
    }
    return lines.join("\n");
  }

  let shown = -1;
  function draw(index) {
    if (index === shown) return;
    shown = index;
    beertvPage.view.screen.textContent = rows(index);
  }

  // --- the size: the whole television in the window --------------------------

  let cellWidthRatio = 0.6;
  function measureCellWidth() {
    const { screen } = beertvPage.view;
    const probe = document.createElement("span");
    probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre;font-size:100px;font-family:inherit";
    probe.textContent = "M".repeat(20);
    screen.appendChild(probe);
    const width = probe.getBoundingClientRect().width;
    screen.removeChild(probe);
    if (width > 0) cellWidthRatio = width / 2000;
  }

  function fit() {
    const { player, controlBar, statusText, keysText, caption } = beertvPage.view;
    const columns = show ? show.columns : 65;
    const rowCount = show ? show.rows : 19;
    const style = getComputedStyle(player);
    const roomWidth = player.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const below = controlBar.offsetHeight + statusText.offsetHeight + (keysText.offsetHeight || 0) +
                  (caption.offsetHeight || 0) + 24;
    const roomHeight = window.innerHeight - below - 2 * parseFloat(style.paddingTop);
    // The screen's own padding and border are about 1.2 cells wide and 0.8 high.
    const byWidth = roomWidth / ((columns + 1.2) * cellWidthRatio);
    const byHeight = roomHeight / ((rowCount + 0.7) * 1.15);
    // Beyond about 28 px a window's page looks blown up; full screen takes all there is.
    const largest = document.fullscreenElement ? Infinity : 28;
    const size = Math.max(4, Math.min(byWidth, byHeight, largest));
    player.style.setProperty("--cell-size", `${size.toFixed(2)}px`);
  }

  // The frame from which the screen drawn last shows, and the next one's
  // (Infinity after the last): what the tests hold against the sound.
  const drawnSpan = () => ({ from: show.frames[shown], until: shown + 1 < show.count ? show.frames[shown + 1] : Infinity });

  return { load, atFrame, atSeconds, draw, drawnSpan, measureCellWidth, fit };
})();
