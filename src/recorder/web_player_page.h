// The page that plays a recording in a browser: the terminal is drawn from
// the sound's own clock (the audio element's current time), so picture and
// sound cannot drift apart, and seeking the sound seeks the picture. The
// terminal is the same small one as the recorder's, in JavaScript; snapshots
// every few hundred events make a seek cheap. The recording is fetched
// gzip-compressed and unpacked in the page.
#pragma once

// The whole page is one raw string, so its backslashes reach the browser untouched. On load the
// script fetches the recording, reads the first line as the header and each later line as a timed
// event, and turns seconds into sound frames. Player feeds every event through a Terminal once,
// storing a copy before each 256th. Sound events then call follow, and moveTo finds by binary
// search, which needs events in time order, how many are due. Small forward steps feed the live
// terminal; a backward or longer jump restarts from a snapshot: from 0 to 600 it copies snapshot 2
// and feeds events 512 to 599.
inline constexpr char WEB_PLAYER_PAGE[] = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>beertv</title>
<style>
  body { background: #101010; color: #e0e0e0; font-family: sans-serif; margin: 0; padding: 1.5em; }
  main { max-width: 60em; margin: 0 auto; }
  pre#screen { background: #101010; color: #e0e0e0; font: 16px/1.2 "Terminus", "DejaVu Sans Mono", monospace;
               margin: 0 0 1em 0; padding: 0.5em; border: 1px solid #333; display: inline-block; }
  audio { width: 100%; }
  button { background: #222; color: #e0e0e0; border: 1px solid #444; padding: 0.3em 0.8em; margin-top: 0.5em; }
  #status { color: #888; font-size: 0.9em; }
</style>
</head>
<body>
<main>
<pre id="screen" aria-label="the show's terminal"></pre>
<audio id="sound" controls preload="auto" src="beertv.ogg"></audio>
<div><button id="to-song" type="button">To the song</button> <span id="status">loading the recording&hellip;</span></div>
</main>
<script>
"use strict";
const FRAMES_PER_SECOND = 44100;
const SNAPSHOT_EVERY = 256;

// The recorder's terminal: printable ASCII, CR, LF, relative moves, erase to
// end of line, cursor save and restore, and the deferred wrap at the last column.
class Terminal {
  constructor(columns, rows) {
    this.columns = columns;
    this.rows = rows;
    this.cells = new Uint8Array(columns * rows).fill(32);
    this.row = 0; this.column = 0; this.wrapPending = false;
    this.savedRow = 0; this.savedColumn = 0;
    this.state = 0; this.params = []; // 0 ground, 1 escape, 2 CSI
  }
  copy() {
    const t = new Terminal(this.columns, this.rows);
    t.cells.set(this.cells);
    Object.assign(t, { row: this.row, column: this.column, wrapPending: this.wrapPending,
                       savedRow: this.savedRow, savedColumn: this.savedColumn,
                       state: this.state, params: this.params.slice() });
    return t;
  }
  lineFeed() {
    this.wrapPending = false;
    if (this.row === this.rows - 1) {
      this.cells.copyWithin(0, this.columns);
      this.cells.fill(32, (this.rows - 1) * this.columns);
    } else {
      this.row++;
    }
  }
  count() { const n = this.params.length ? this.params[0] : 0; return n === 0 ? 1 : n; }
  csi(final) {
    switch (final) {
      case "A": this.row = Math.max(0, this.row - this.count()); break;
      case "B": this.row = Math.min(this.rows - 1, this.row + this.count()); break;
      case "C": this.column = Math.min(this.columns - 1, this.column + this.count()); break;
      case "D": this.column = Math.max(0, this.column - this.count()); break;
      case "K": {
        const mode = this.params.length ? this.params[0] : 0;
        const line = this.row * this.columns;
        if (mode === 0) this.cells.fill(32, line + this.column, line + this.columns);
        if (mode === 1) this.cells.fill(32, line, line + this.column + 1);
        if (mode === 2) this.cells.fill(32, line, line + this.columns);
        return;
      }
      case "s": this.savedRow = this.row; this.savedColumn = this.column; return;
      case "u": this.row = this.savedRow; this.column = this.savedColumn; break;
      default: return;
    }
    this.wrapPending = false;
  }
  feed(text) {
    for (let i = 0; i < text.length; i++) {
      const c = text.charCodeAt(i);
      if (this.state === 0) {
        if (c === 27) this.state = 1;
        else if (c === 13) { this.column = 0; this.wrapPending = false; }
        else if (c === 10) this.lineFeed();
        else if (c >= 32 && c < 127) {
          if (this.wrapPending) { this.column = 0; this.lineFeed(); }
          this.cells[this.row * this.columns + this.column] = c;
          if (this.column === this.columns - 1) this.wrapPending = true; else this.column++;
        }
      } else if (this.state === 1) {
        this.state = 0;
        if (c === 91) { this.state = 2; this.params = []; }
        else if (c === 55) { this.savedRow = this.row; this.savedColumn = this.column; }
        else if (c === 56) { this.row = this.savedRow; this.column = this.savedColumn; this.wrapPending = false; }
      } else {
        if (c >= 48 && c <= 57) {
          if (!this.params.length) this.params.push(0);
          this.params[this.params.length - 1] = Math.min(this.params[this.params.length - 1] * 10 + (c - 48), 9999);
        } else if (c === 59) {
          if (!this.params.length) this.params.push(0);
          if (this.params.length < 4) this.params.push(0);
        } else if (c >= 64 && c <= 126) {
          this.csi(String.fromCharCode(c));
          this.state = 0;
        }
      }
    }
  }
  text() {
    const lines = [];
    for (let r = 0; r < this.rows; r++)
      lines.push(String.fromCharCode.apply(null, this.cells.subarray(r * this.columns, (r + 1) * this.columns)));
    return lines.join("\n");
  }
}

async function fetchRecording(url) {
  const response = await fetch(url);
  if (!response.ok) throw new Error(url + ": " + response.status);
  let bytes = new Uint8Array(await response.arrayBuffer());
  // A server may already have undone the compression on the way.
  if (bytes[0] === 0x1f && bytes[1] === 0x8b) {
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
    bytes = new Uint8Array(await new Response(stream).arrayBuffer());
  }
  return new TextDecoder().decode(bytes);
}

function parseRecording(text) {
  const lines = text.split("\n");
  const header = JSON.parse(lines[0]);
  const events = [];
  const markers = [];
  for (let i = 1; i < lines.length; i++) {
    if (!lines[i]) continue;
    const [time, code, data] = JSON.parse(lines[i]);
    const frames = Math.round(time * FRAMES_PER_SECOND);
    if (code === "o") events.push({ frames, data });
    else if (code === "m") markers.push({ frames, label: data });
  }
  return { header, events, markers };
}

class Player {
  constructor(recording, screen, sound) {
    this.recording = recording;
    this.screen = screen;
    this.sound = sound;
    this.snapshots = [];
    // Snapshot i holds the terminal after the first i * SNAPSHOT_EVERY events.
    let terminal = new Terminal(recording.header.width, recording.header.height);
    recording.events.forEach((e, i) => {
      if (i % SNAPSHOT_EVERY === 0) this.snapshots.push(terminal.copy());
      terminal.feed(e.data);
    });
    this.terminal = new Terminal(recording.header.width, recording.header.height);
    this.applied = 0;
    this.show();
  }
  // The number of events at or before a time: an event stamped N shows from N / 44100 s.
  eventsUntil(seconds) {
    const frames = seconds * FRAMES_PER_SECOND + 0.5;
    const events = this.recording.events;
    let low = 0, high = events.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (events[middle].frames <= frames) low = middle + 1; else high = middle;
    }
    return low;
  }
  moveTo(seconds) {
    const target = this.eventsUntil(seconds);
    if (target === this.applied) return;
    if (target < this.applied || target - this.applied > SNAPSHOT_EVERY) {
      const index = Math.floor(target / SNAPSHOT_EVERY);
      this.terminal = this.snapshots[Math.min(index, this.snapshots.length - 1)].copy();
      this.applied = Math.min(index, this.snapshots.length - 1) * SNAPSHOT_EVERY;
    }
    for (; this.applied < target; this.applied++) this.terminal.feed(this.recording.events[this.applied].data);
    this.show();
  }
  show() { this.screen.textContent = this.terminal.text(); }
  follow() { this.moveTo(this.sound.currentTime); }
}

const beertv = {};
window.beertv = beertv;
beertv.ready = (async () => {
  const screen = document.getElementById("screen");
  const sound = document.getElementById("sound");
  const status = document.getElementById("status");
  const recording = parseRecording(await fetchRecording("beertv.cast.gz"));
  const player = new Player(recording, screen, sound);
  beertv.player = player;
  beertv.screenText = () => player.terminal.text();
  // While the sound plays, the picture follows it at the display's rate.
  let ticking = false;
  const tick = () => {
    player.follow();
    ticking = !sound.paused;
    if (ticking) requestAnimationFrame(tick);
  };
  for (const name of ["play", "seeked", "seeking", "timeupdate", "pause", "ended"])
    sound.addEventListener(name, () => {
      player.follow();
      if (name === "play" && !ticking) { ticking = true; requestAnimationFrame(tick); }
    });
  const song = recording.markers.find(m => m.label === "song");
  document.getElementById("to-song").onclick = () => { if (song) sound.currentTime = song.frames / FRAMES_PER_SECOND; };
  status.textContent = "ready: play the sound to start the show";
  return true;
})();
beertv.ready.catch(error => { document.getElementById("status").textContent = "cannot play: " + error.message; });
</script>
</body>
</html>
)PAGE";
