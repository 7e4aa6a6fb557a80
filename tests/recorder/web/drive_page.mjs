// Opens a recording's web page in a real browser and reports, as JSON lines
// on standard output, what the page shows at chosen moments:
//   node --experimental-websocket drive_page.mjs chromium|firefox player|live|channel OUTDIR|URL [SHOTS]
// The page is opened from file:// and from a local HTTP server that answers
// no range requests (like python3 -m http.server); in the channel scenario
// from the server alone, whose clock is then the real one. Chromium is driven over
// its DevTools pipe, Firefox ESR over WebDriver BiDi on its own websocket;
// nothing but Node is needed. With SHOTS, screenshots are written there.
// Given an http:// URL instead of OUTDIR, the page is the one served there
// (by the channel itself), in the channel scenario only.
// In the live scenario the server's Date header runs ahead of the real clock
// by a chosen offset, so the page must read the host's clock to be in step.
import { spawn } from "node:child_process";
import { createReadStream, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { pathToFileURL } from "node:url";

const [browserName, scenario, directory, shots] = process.argv.slice(2);
const servedAt = directory.startsWith("http://") ? directory.replace(/\/$/, "") : "";
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".ogg": "audio/ogg" };
const sleep = ms => new Promise(r => setTimeout(r, ms));
let dateOffsetMs = 0;

// One check: "CHECK name key=value...", the screen's rows if it has one, "END".
function emit(record) {
  const { check, text, ...fields } = record;
  const values = Object.entries(fields).map(([key, value]) => `${key}=${String(value).replace(/\s/g, "_")}`);
  console.log(["CHECK", check.replace(/ /g, "_"), ...values].join(" "));
  if (text !== undefined) console.log(text);
  console.log("END");
}

// A plain static server: whole files only, whatever Range asks.
function serve(request, response) {
  const path = join(directory, normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)));
  let size;
  try { size = statSync(path).size; } catch { response.writeHead(404).end(); return; }
  response.writeHead(200, { "Content-Type": TYPES[extname(path)] || "application/octet-stream", "Content-Length": size,
                            "Date": new Date(Date.now() + dateOffsetMs).toUTCString() });
  if (request.method === "HEAD") response.end(); else createReadStream(path).pipe(response);
}

function findProgram(names) {
  for (const dir of (process.env.PATH || "").split(":"))
    for (const name of names) {
      try { if (statSync(join(dir, name)).isFile()) return join(dir, name); } catch {}
    }
  throw new Error(`none of ${names.join(", ")} on PATH`);
}

// --- Chromium over the DevTools protocol ------------------------------------

async function startChromium(profile) {
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--allow-file-access-from-files",
                "--window-size=1280,800", `--user-data-dir=${profile}`, "--remote-debugging-pipe", "about:blank"];
  if (process.getuid && process.getuid() === 0) args.unshift("--no-sandbox");
  const child = spawn(findProgram(["chromium", "chromium-browser"]), args, { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
  const pending = new Map();
  let nextId = 1, buffer = "";
  child.stdio[4].on("data", chunk => {
    buffer += chunk.toString();
    let end;
    while ((end = buffer.indexOf("\0")) >= 0) {
      const message = JSON.parse(buffer.slice(0, end));
      buffer = buffer.slice(end + 1);
      const waiting = pending.get(message.id);
      if (!waiting) continue;
      pending.delete(message.id);
      if (message.error) waiting.reject(new Error(JSON.stringify(message.error))); else waiting.resolve(message.result);
    }
  });
  const send = (method, params = {}, sessionId = undefined) => {
    const id = nextId++;
    child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + "\0");
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  };
  const { targetId } = await send("Target.createTarget", { url: "about:blank" });
  const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
  await send("Page.enable", {}, sessionId);
  const keyCodes = { " ": [32, "Space"], f: [70, "KeyF"], c: [67, "KeyC"], m: [77, "KeyM"], ArrowLeft: [37, "ArrowLeft"],
                     ArrowRight: [39, "ArrowRight"], Home: [36, "Home"], End: [35, "End"], Tab: [9, "Tab"] };
  return {
    child,
    async open(url) {
      await send("Page.navigate", { url }, sessionId);
    },
    async evaluate(expression) {
      const r = await send("Runtime.evaluate", { expression: `(async () => JSON.stringify(await (${expression})))()`,
                                                 awaitPromise: true, returnByValue: true, userGesture: false }, sessionId);
      if (r.exceptionDetails) throw new Error("page: " + JSON.stringify(r.exceptionDetails.exception || r.exceptionDetails));
      return r.result.value === undefined ? undefined : JSON.parse(r.result.value);
    },
    async key(key) {
      const [code, name] = keyCodes[key];
      const text = key.length === 1 ? key : key === "Tab" ? "\t" : undefined;
      await send("Input.dispatchKeyEvent", { type: "keyDown", key, code: name, windowsVirtualKeyCode: code, text }, sessionId);
      await send("Input.dispatchKeyEvent", { type: "keyUp", key, code: name, windowsVirtualKeyCode: code }, sessionId);
    },
    async click(x, y) {
      for (const type of ["mousePressed", "mouseReleased"])
        await send("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 }, sessionId);
    },
    async viewport(width, height) {
      await send("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: width < 600 }, sessionId);
    },
    async screenshot(path) {
      const { data } = await send("Page.captureScreenshot", { format: "png" }, sessionId);
      writeFileSync(path, Buffer.from(data, "base64"));
    },
    async close() { await send("Browser.close").catch(() => {}); },
  };
}

// --- Firefox over WebDriver BiDi ---------------------------------------------

async function startFirefox(profile) {
  writeFileSync(join(profile, "user.js"), [
    ["media.autoplay.default", 0], ["full-screen-api.transition-duration.enter", "\"0 0\""],
    ["full-screen-api.transition-duration.leave", "\"0 0\""], ["full-screen-api.warning.timeout", 0], ["focusmanager.testmode", true],
    ["browser.shell.checkDefaultBrowser", false], ["datareporting.policy.dataSubmissionEnabled", false],
    ["toolkit.telemetry.reportingpolicy.firstRun", false], ["app.normandy.enabled", false],
    ["browser.safebrowsing.malware.enabled", false], ["browser.safebrowsing.phishing.enabled", false],
    ["network.captive-portal-service.enabled", false], ["network.connectivity-service.enabled", false],
    ["messaging-system.rsexperimentloader.enabled", false], ["services.settings.server", "\"http://127.0.0.1:1/\""],
    ["security.fileuri.strict_origin_policy", true],
  ].map(([k, v]) => `user_pref("${k}", ${v});`).join("\n") + "\n");
  const child = spawn(findProgram(["firefox-esr", "firefox"]),
                      ["--headless", "--window-size=1280,800", "--no-remote", "--remote-debugging-port=0", "--profile", profile, "about:blank"],
                      { stdio: ["ignore", "ignore", "pipe"], env: { ...process.env, MOZ_CRASHREPORTER_DISABLE: "1" } });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("Firefox did not start its WebDriver BiDi")), 30000);
    child.stderr.on("data", chunk => {
      text += chunk.toString();
      const found = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(text);
      if (found) { clearTimeout(timer); resolve(found[1]); }
      if (text.length > 100000) text = text.slice(-1000);
    });
  });
  const socket = new WebSocket(`${address}/session`);
  await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = () => reject(new Error("BiDi socket")); });
  const pending = new Map();
  let nextId = 1;
  socket.onmessage = event => {
    const message = JSON.parse(event.data);
    const waiting = pending.get(message.id);
    if (!waiting) return;
    pending.delete(message.id);
    if (message.type === "error") waiting.reject(new Error(`${message.error}: ${message.message}`));
    else waiting.resolve(message.result);
  };
  const send = (method, params = {}) => {
    const id = nextId++;
    socket.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
  };
  await send("session.new", { capabilities: {} });
  // A window of its own, brought to the front: only a focused page may go full screen.
  const { context } = await send("browsingContext.create", { type: "window" });
  await send("browsingContext.activate", { context });

  const keyValues = { " ": " ", f: "f", c: "c", m: "m", ArrowLeft: "\uE012", ArrowRight: "\uE014", Home: "\uE011",
                      End: "\uE010", Tab: "\uE004" };
  return {
    child,
    async open(url) {
      await send("browsingContext.navigate", { context, url, wait: "complete" });
    },
    async evaluate(expression) {
      const r = await send("script.evaluate", { expression: `(async () => JSON.stringify(await (${expression})))()`,
                                                target: { context }, awaitPromise: true, resultOwnership: "none" });
      if (r.type === "exception") throw new Error("page: " + JSON.stringify(r.exceptionDetails.text));
      return r.result.type === "string" ? JSON.parse(r.result.value) : undefined;
    },
    async key(key) {
      const value = keyValues[key];
      await send("input.performActions", { context, actions: [{ type: "key", id: "keyboard",
        actions: [{ type: "keyDown", value }, { type: "keyUp", value }] }] });
    },
    async click(x, y) {
      await send("input.performActions", { context, actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" },
        actions: [{ type: "pointerMove", x: Math.round(x), y: Math.round(y) }, { type: "pointerDown", button: 0 },
                  { type: "pointerUp", button: 0 }] }] });
    },
    async viewport(width, height) {
      await send("browsingContext.setViewport", { context, viewport: { width, height } });
    },
    async screenshot(path) {
      const { data } = await send("browsingContext.captureScreenshot", { context });
      writeFileSync(path, Buffer.from(data, "base64"));
    },
    async close() {
      await send("browser.close", {}).catch(() => {});
      socket.close();
    },
  };
}

// --- what a viewer does -----------------------------------------------------

const SETTLE = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))";

async function waitFor(browser, expression, what, ms = 20000) {
  const until = Date.now() + ms;
  for (;;) {
    try { if (await browser.evaluate(expression)) return; } catch {}
    if (Date.now() > until) {
      const status = await browser.evaluate("document.getElementById('status').textContent").catch(() => "");
      throw new Error(`timed out waiting for ${what} (the page says: ${status})`);
    }
    await sleep(50);
  }
}

async function shot(browser, name) {
  if (shots) await browser.screenshot(join(shots, `${browserName}-${name}.png`));
}

async function clickElement(browser, id) {
  const rect = await browser.evaluate(`(() => { const r = document.getElementById("${id}").getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
  await browser.click(rect.x, rect.y);
}

const VIEW = `({ position: beertv.position(), sound: document.getElementById("sound").currentTime, state: beertv.state(),
  text: beertv.screenText(), time: document.getElementById("time").textContent,
  bigPlay: document.getElementById("big-play-text").textContent, caption: document.getElementById("caption").textContent })`;

// axe-core, from tests/recorder/web/node_modules (the set-up runs npm ci
// there): its findings on the page as it stands.
const AXE_SOURCE = (() => {
  const path = join(import.meta.dirname || new URL(".", import.meta.url).pathname, "node_modules", "axe-core", "axe.min.js");
  try { return readFileSync(path, "utf8"); } catch {
    throw new Error(`axe-core is missing (${path}): run npm ci in tests/recorder/web, as ./test does`);
  }
})();

async function accessibility(browser, name) {
  await browser.evaluate(SETTLE);
  const found = await browser.evaluate(`(async () => {
    if (!window.axe) {
      const script = document.createElement("script");
      script.textContent = ${JSON.stringify(AXE_SOURCE)};
      document.head.appendChild(script);
    }
    const result = await axe.run(document, { resultTypes: ["violations"] });
    return { violations: result.violations.length, version: axe.version,
             rules: result.violations.map(v => v.id + ":" + v.nodes.map(n => n.target.join(" ")).join("|")).join(",") || "none" };
  })()`);
  emit({ check: name, ...found });
}

// Changes a form control as a hand would, with the events it fires.
async function setControl(browser, id, value) {
  await browser.evaluate(`(() => { const c = document.getElementById("${id}"); c.value = "${value}";
    c.dispatchEvent(new Event("input", { bubbles: true })); c.dispatchEvent(new Event("change", { bubbles: true })); })()`);
}

async function view(browser, name, extra = {}) {
  await browser.evaluate(SETTLE);
  emit({ check: name, ...extra, ...(await browser.evaluate(VIEW)) });
}

async function openPage(browser, url) {
  await browser.open(url);
  await waitFor(browser, "typeof window.beertv === 'object' && !!window.beertv.ready", "the player's script");
  await browser.evaluate("window.beertv.ready");
}

async function player(browser, source, url) {
  await openPage(browser, url);
  // Before anything is played: the poster, and the whole length known.
  const poster = await browser.evaluate(`({ text: beertv.screenText(), state: beertv.state(), time: document.getElementById("time").textContent,
    bigPlay: getComputedStyle(document.getElementById("big-play")).display, total: beertv.show.total, song: beertv.show.songFrame })`);
  emit({ check: `${source} poster`, ...poster });
  await browser.evaluate("beertv.soundReady");
  await shot(browser, `${source}-poster`);
  const http = source === "http";
  if (http) await accessibility(browser, `${source} axe poster`);
  emit({ check: `${source} chapters`, ...(await browser.evaluate(`({ marks: document.querySelectorAll(".chapter-mark").length,
    listed: document.getElementById("chapter").options.length - 1, chapters: beertv.chapters.map(c => c.name).join(","),
    barList: document.getElementById("seek").list === null ? "none" : "some" })`)) });

  // The seek bar, as a hand drags it.
  for (const t of [3, 12, 16.509388, 17.25, 19.5, 8]) {
    await browser.evaluate(`(async () => { const bar = document.getElementById("seek"); const a = document.getElementById("sound");
      const seeked = new Promise(r => a.addEventListener("seeked", r, { once: true }));
      bar.value = "${t}"; bar.dispatchEvent(new Event("input", { bubbles: true })); await seeked; })()`);
    await view(browser, `${source} seek ${t}`, { asked: t });
  }
  // Keys and the chapter: End, the song, five seconds back and forth, Home.
  await browser.key("End");
  await view(browser, `${source} key End`);
  await clickElement(browser, "to-song");
  await view(browser, `${source} chapter song`);
  await browser.key("ArrowRight");
  await view(browser, `${source} key ArrowRight`);
  await browser.key("ArrowLeft");
  await browser.key("ArrowLeft");
  await view(browser, `${source} key ArrowLeft twice`);
  await browser.key("Home");
  await view(browser, `${source} key Home`);
  await browser.key("End");
  await browser.key("ArrowLeft");
  await view(browser, `${source} key End then ArrowLeft`);

  if (http) {
    // Keyboard alone: Tab goes from the big button through every control
    // (and no further, so that the focus stays in the page).
    await browser.evaluate(`document.getElementById("big-play").focus()`);
    const reached = ["big-play"];
    for (let i = 0; i < 9; i++) {
      await browser.key("Tab");
      reached.push(await browser.evaluate("document.activeElement ? document.activeElement.id || document.activeElement.tagName : 'none'"));
    }
    await browser.evaluate("document.activeElement && document.activeElement.blur()");
    emit({ check: `${source} tab order`, reached: reached.join(",") });

    // The captions with c at six moments, and off again with the CC button.
    await browser.key("c");
    for (const t of [16.2, 16.9, 18.0, 19.0, 22.0, 22.2]) {
      await browser.evaluate(`beertv.seek(${t})`);
      await browser.evaluate(SETTLE);
      emit({ check: `${source} caption ${t}`, at: t, ...(await browser.evaluate(`({ caption: document.getElementById("caption").textContent || "none",
        shown: !document.getElementById("caption").hidden, pressed: document.getElementById("captions").getAttribute("aria-pressed"),
        said: document.getElementById("count-said").textContent || "none" })`)) });
      if (t === 19.0) await shot(browser, `${source}-captions`);
    }
    await clickElement(browser, "captions");
    await browser.evaluate(SETTLE);
    emit({ check: `${source} captions off`, ...(await browser.evaluate(`({ shown: !document.getElementById("caption").hidden,
      pressed: document.getElementById("captions").getAttribute("aria-pressed") })`)) });

    // The browser's own WebVTT parser: the recording's file and a whole
    // song's beside the page's folder, each loaded by a <track>.
    for (const file of ["beertv.vtt", "whole-song.vtt"]) {
      const cues = await browser.evaluate(`new Promise((resolve, reject) => {
        const video = document.createElement("video");
        const track = document.createElement("track");
        track.kind = "captions"; track.srclang = "en"; track.src = "../${file}";
        track.addEventListener("load", () => {
          const list = Array.from(track.track.cues);
          resolve({ cues: list.length, first: list[0].startTime + "~" + list[0].endTime + "~" + list[0].text,
                    last: list[list.length - 1].startTime + "~" + list[list.length - 1].endTime + "~" + list[list.length - 1].text });
        });
        track.addEventListener("error", () => reject(new Error("the track ${file} did not load")));
        video.appendChild(track);
        document.body.appendChild(video);
        track.track.mode = "hidden";
      })`);
      emit({ check: `${source} track ${file}`, ...cues });
    }
    await browser.evaluate(`document.querySelectorAll("body > video").forEach(v => v.remove())`);
  }

  // Space plays from the song's start, space again pauses.
  await clickElement(browser, "to-song");
  await browser.key(" ");

  await waitFor(browser, "beertv.state() === 'playing'", "playing after space", 10000);
  await sleep(1500);
  await shot(browser, `${source}-playing`);
  if (http) await accessibility(browser, `${source} axe playing`);
  await browser.key(" ");
  await waitFor(browser, "beertv.state() === 'paused'", "paused after space", 5000);
  await view(browser, `${source} played`, { from: (await browser.evaluate("beertv.show.songFrame")) / 44100 });
  if (http) await accessibility(browser, `${source} axe paused`);

  if (http) {
    // Half and double speed: the screen stays on the sound's time, which
    // runs at that speed.
    for (const [rate, from] of [[0.5, 3], [2, 16]]) {
      await setControl(browser, "speed", rate);
      await browser.evaluate(`beertv.seek(${from})`);
      await browser.evaluate("beertv.play()");
      await waitFor(browser, "beertv.state() === 'playing'", `playing at ${rate}x`, 10000);
      await sleep(300);
      for (let i = 0; i < 6; i++) {
        const wall = performance.now();
        const m = await browser.evaluate("beertv.moment()");
        emit({ check: `${source} speed ${rate}`, speed: rate, wall: wall / 1000, sound: m.sound, rate: m.rate,
               drawnFrom: m.drawn.from, drawnUntil: m.drawn.until });
        await sleep(150 + 37 * i);
      }
      await browser.evaluate("beertv.pause()");
    }
    await setControl(browser, "speed", 1);

    // Volume and mute: the sound's gain, not its time; kept for the next visit.
    await setControl(browser, "volume", 0.3);
    await browser.key("m");
    await browser.evaluate("beertv.seek(5)");
    await browser.evaluate("beertv.play()");
    await waitFor(browser, "beertv.state() === 'playing'", "playing muted", 10000);
    const start = { wall: performance.now() / 1000, sound: await browser.evaluate("document.getElementById('sound').currentTime") };
    await sleep(1000);
    const end = { wall: performance.now() / 1000, sound: await browser.evaluate("document.getElementById('sound').currentTime") };
    await browser.evaluate("beertv.pause()");
    const gain = await browser.evaluate(`({ volume: document.getElementById("sound").volume, muted: document.getElementById("sound").muted,
      pressed: document.getElementById("mute").getAttribute("aria-pressed") })`);
    emit({ check: `${source} muted`, ...gain, played: end.sound - start.sound, wall: end.wall - start.wall });
  }

  // Played to the end with the big button: the ending stays.
  await browser.evaluate("beertv.seek(beertv.show.total - 1.5)");
  await clickElement(browser, "big-play");
  await waitFor(browser, "beertv.state() === 'ended'", "the end of the sound", 15000);
  await sleep(300);
  await view(browser, `${source} ended`);
  await shot(browser, `${source}-ended`);
  if (http) await accessibility(browser, `${source} axe ended`);

  // Full screen with f and back.
  await browser.key("f");
  await waitFor(browser, "document.fullscreenElement && document.fullscreenElement.id === 'player'", "full screen", 5000);
  await browser.evaluate(SETTLE);
  emit({ check: `${source} fullscreen`, ...(await browser.evaluate(`(() => { const s = document.getElementById("screen").getBoundingClientRect();
    return { full: document.fullscreenElement.id, screenWidth: s.width, windowWidth: innerWidth }; })()`)) });
  await shot(browser, `${source}-fullscreen`);
  await browser.key("f");
  await waitFor(browser, "!document.fullscreenElement", "leaving full screen", 5000);
  emit({ check: `${source} fullscreen left` });

  // A phone's window: the whole television still fits, every control big
  // enough for a finger.
  await browser.viewport(360, 740);
  await sleep(300);
  emit({ check: `${source} phone`, ...(await browser.evaluate(PHONE_VIEW)) });
  await shot(browser, `${source}-phone`);
  await browser.viewport(1280, 800);

  if (http) {
    // The next visit: the volume and mute as they were left, and so the
    // captions on from the start.
    await openPage(browser, url);
    await browser.evaluate("beertv.soundReady");
    emit({ check: `${source} next visit`, ...(await browser.evaluate(`({ volume: document.getElementById("sound").volume,
      muted: document.getElementById("sound").muted, slider: document.getElementById("volume").value,
      captions: document.getElementById("captions").getAttribute("aria-pressed") })`)) });
    await browser.evaluate("localStorage.clear()");
  }
}

const PHONE_VIEW = `(() => { const s = document.getElementById("screen").getBoundingClientRect();
  const c = document.getElementById("controls").getBoundingClientRect();
  let smallest = Infinity, smallestId = "none";
  for (const e of document.querySelectorAll("button, select, input")) {
    const r = e.getBoundingClientRect();
    if (r.width === 0 || getComputedStyle(e).display === "none" || e.closest("[hidden]")) continue;
    if (Math.min(r.width, r.height) < smallest) { smallest = Math.min(r.width, r.height); smallestId = e.id; }
  }
  return { left: s.left, right: s.right, controlsLeft: c.left, controlsRight: c.right, windowWidth: innerWidth,
           pageWidth: document.documentElement.scrollWidth, smallest, smallestId, cell: parseFloat(getComputedStyle(document.getElementById("screen")).fontSize) }; })()`;

async function showFacts() {
  const text = servedAt ? Buffer.from(await (await fetch(`${servedAt}/beertv-show.js`)).arrayBuffer()).toString("latin1")
                        : readFileSync(join(directory, "page", "beertv-show.js"), "latin1");
  const facts = JSON.parse(/beertvShow\((\{[^]*?), *\n"screens"/.exec(text)[1] + "}");
  return facts;
}

const SAMPLE = "beertv.sample()";

async function sampleInStep(browser, name) {
  const before = Date.now();
  const s = await browser.evaluate(SAMPLE);
  const after = Date.now();
  emit({ check: name, ...s, hostBefore: before + dateOffsetMs, hostAfter: after + dateOffsetMs });
}

async function live(browser, source, url) {
  const facts = await showFacts();
  const period = facts.sound_frames + facts.air.break_frames;
  if (source === "http") {
    // The host's clock runs about an hour ahead, 15 s before the end of an
    // airing and off the real clock by a fraction of a second, so the page
    // must read it from the Date header, closer than its whole seconds.
    const periodMs = (period / 44100) * 1000;
    const now = Date.now();
    const airingAhead = facts.air.epoch * 1000 + (Math.floor((now - facts.air.epoch * 1000) / periodMs) + 100) * periodMs;
    dateOffsetMs = airingAhead + (facts.sound_frames / 44100 - 15) * 1000 - now;
  }
  await openPage(browser, url);
  const settled = await browser.evaluate("beertv.clockSet");
  const clock = await browser.evaluate("({ error: beertv.clock.error, source: beertv.clock.source })");
  const before = Date.now();
  const pageHost = await browser.evaluate("beertv.hostNow()");
  const after = Date.now();
  emit({ check: `${source} clock`, settled, ...clock, pageHost, hostBefore: before + dateOffsetMs, hostAfter: after + dateOffsetMs });
  await browser.evaluate(SETTLE);
  await sampleInStep(browser, `${source} before tuning in`);
  await shot(browser, `${source}-live-before`);
  if (source !== "http") return;

  await browser.evaluate("beertv.soundReady");
  await clickElement(browser, "big-play");
  await waitFor(browser, "beertv.tunedIn() && beertv.sample().playing", "the sound after Tune in", 10000);
  await browser.key("c");
  await sleep(2500);
  // From just before the song's second number is said, so that the
  // samples see its caption come.
  const said = facts.captions.length > 1 ? facts.captions[1][0] - 0.3 * 44100 : 0;
  await waitFor(browser, `beertv.airFrame() >= ${said}`, "the song's second number", 20000);
  for (let i = 0; i < 8; i++) {
    await sampleInStep(browser, `${source} tuned in`);
    await sleep(120);
  }
  await shot(browser, `${source}-live-tuned`);
  await accessibility(browser, `${source} axe live`);
  await browser.viewport(360, 740);
  await sleep(300);
  emit({ check: `${source} live phone`, ...(await browser.evaluate(PHONE_VIEW)) });
  await shot(browser, `${source}-live-phone`);
  await browser.viewport(1280, 800);
  // The break: the ending stands, the sound rests.
  await waitFor(browser, `beertv.airFrame() >= ${facts.sound_frames} + 44100`, "the break", 20000);
  await sampleInStep(browser, `${source} break`);
  await shot(browser, `${source}-live-break`);
  // The next airing, with its sound, in step again.
  await waitFor(browser, `beertv.airFrame() > 3 * 44100 && beertv.airFrame() < ${facts.sound_frames}`, "the next airing", 20000);
  await sleep(1000);
  for (let i = 0; i < 4; i++) {
    await sampleInStep(browser, `${source} next airing`);
    await sleep(120);
  }
  await shot(browser, `${source}-live-next`);
}

// Tuned in beside a channel on the same schedule (the caller watches the
// channel): samples from two seconds before the song starts, irregularly
// spaced so that they fall at every phase of the pictures, while at least
// two seconds of the airing are left.
async function channel(browser, source, url) {
  const facts = await showFacts();
  await openPage(browser, url);
  const settled = await browser.evaluate("beertv.clockSet");
  const clock = await browser.evaluate("({ error: beertv.clock.error, source: beertv.clock.source })");
  emit({ check: `${source} clock`, settled, ...clock });
  await browser.evaluate("beertv.soundReady");
  await clickElement(browser, "big-play");
  await waitFor(browser, "beertv.tunedIn() && beertv.sample().playing", "the sound after Tune in", 10000);
  await sleep(2500);
  const last = facts.sound_frames - 2 * 44100;
  await waitFor(browser, `beertv.airFrame() >= ${facts.song_frame - 2 * 44100}`, "the end of the intro", 30000);
  for (let i = 0; i < 40 && (await browser.evaluate("beertv.airFrame()")) < last; i++) {
    await sampleInStep(browser, `${source} beside the channel`);
    await sleep(60 + (i % 7) * 13);
  }
}

async function main() {
  const server = createServer(serve);
  await new Promise(r => server.listen(0, "127.0.0.1", r));
  const profile = mkdtempSync(join(tmpdir(), `beertv-${browserName}-`));
  let browser;
  const deadline = setTimeout(() => {
    console.error("timed out");
    if (browser) browser.child.kill("SIGKILL");
    process.exit(2);
  }, 150000);
  try {
    browser = browserName === "firefox" ? await startFirefox(profile) : await startChromium(profile);
    const run = { live, channel }[scenario] || player;
    if (scenario !== "channel") await run(browser, "file", pathToFileURL(join(directory, "page", "index.html")).href);
    await run(browser, "http", servedAt ? `${servedAt}/` : `http://127.0.0.1:${server.address().port}/page/index.html`);
  } finally {
    const exited = browser ? new Promise(r => browser.child.on("exit", r)) : Promise.resolve();
    if (browser) await Promise.race([browser.close().then(() => exited), sleep(5000)]);
    if (browser) browser.child.kill("SIGKILL");
    await Promise.race([exited, sleep(2000)]);
    clearTimeout(deadline);
    server.close();
    try { rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }); } catch {}
  }
}

main().then(() => process.exit(0), error => { console.error(error.stack || String(error)); process.exit(1); });
