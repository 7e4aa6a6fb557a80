// Opens a recording's web page in headless Chromium, served from a local
// HTTP server that answers range requests, and reports what the page shows:
//   node check_page.mjs OUTDIR SECONDS...
// For each time it seeks the sound there; then it plays for a while and
// pauses. Each check prints "CHECK name currentTime", the screen's rows, and
// "END". Chromium is driven over its DevTools pipe; nothing but Node is needed.
import { spawn } from "node:child_process";
import { createReadStream, mkdtempSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";

const [directory, ...times] = process.argv.slice(2);
const TYPES = { ".html": "text/html; charset=utf-8", ".gz": "application/gzip", ".ogg": "audio/ogg" };
let rangeAnswers = 0;

function serve(request, response) {
  const path = join(directory, normalize(decodeURIComponent(new URL(request.url, "http://x").pathname)));
  let size;
  try { size = statSync(path).size; } catch { response.writeHead(404).end(); return; }
  const headers = { "Content-Type": TYPES[extname(path)] || "application/octet-stream", "Accept-Ranges": "bytes" };
  const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range || "");
  if (range && (range[1] || range[2])) {
    let start = range[1] ? Number(range[1]) : size - Number(range[2]);
    let end = range[1] && range[2] ? Math.min(Number(range[2]), size - 1) : size - 1;
    if (start >= size || start > end) {
      response.writeHead(416, { "Content-Range": `bytes */${size}` }).end();
      return;
    }
    rangeAnswers++;
    response.writeHead(206, { ...headers, "Content-Range": `bytes ${start}-${end}/${size}`, "Content-Length": end - start + 1 });
    createReadStream(path, { start, end }).pipe(response);
    return;
  }
  response.writeHead(200, { ...headers, "Content-Length": size });
  createReadStream(path).pipe(response);
}

function findChromium() {
  for (const dir of (process.env.PATH || "").split(":"))
    for (const name of ["chromium", "chromium-browser", "google-chrome"]) {
      try { if (statSync(join(dir, name)).isFile()) return join(dir, name); } catch {}
    }
  throw new Error("no chromium on PATH");
}

class DevTools {
  constructor(child) {
    this.input = child.stdio[3];
    this.pending = new Map();
    this.nextId = 1;
    let buffer = "";
    child.stdio[4].on("data", chunk => {
      buffer += chunk.toString();
      let end;
      while ((end = buffer.indexOf("\0")) >= 0) {
        const message = JSON.parse(buffer.slice(0, end));
        buffer = buffer.slice(end + 1);
        const waiting = this.pending.get(message.id);
        if (!waiting) continue;
        this.pending.delete(message.id);
        if (message.error) waiting.reject(new Error(JSON.stringify(message.error)));
        else waiting.resolve(message.result);
      }
    });
  }
  send(method, params = {}, sessionId = undefined) {
    const id = this.nextId++;
    this.input.write(JSON.stringify({ id, method, params, sessionId }) + "\0");
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }
}

async function evaluate(tools, session, expression) {
  const result = await tools.send("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true }, session);
  if (result.exceptionDetails) throw new Error("page: " + JSON.stringify(result.exceptionDetails));
  return result.result.value;
}

function report(name, state) {
  console.log(`CHECK ${name} ${state.time}`);
  console.log(state.text);
  console.log("END");
}

const SETTLE = "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))";

async function main() {
  const server = createServer(serve);
  await new Promise(r => server.listen(0, "127.0.0.1", r));
  const profile = mkdtempSync(join(tmpdir(), "beertv-chromium-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
                `--user-data-dir=${profile}`, "--remote-debugging-pipe", "about:blank"];
  if (process.getuid && process.getuid() === 0) args.unshift("--no-sandbox");
  const chromium = spawn(findChromium(), args, { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
  const exited = new Promise(r => chromium.on("exit", r));
  let tools;
  const deadline = setTimeout(() => { console.error("timed out"); chromium.kill("SIGKILL"); process.exit(2); }, 90000);
  try {
    tools = new DevTools(chromium);
    const { targetId } = await tools.send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await tools.send("Target.attachToTarget", { targetId, flatten: true });
    await tools.send("Runtime.enable", {}, sessionId);
    await tools.send("Page.enable", {}, sessionId);
    await tools.send("Page.navigate", { url: `http://127.0.0.1:${server.address().port}/index.html` }, sessionId);
    for (let i = 0; i < 100; i++) {
      if (await evaluate(tools, sessionId, "typeof window.beertv === 'object' && !!window.beertv.ready")) break;
      await new Promise(r => setTimeout(r, 100));
    }
    await evaluate(tools, sessionId, "window.beertv.ready");
    await evaluate(tools, sessionId, `new Promise(r => { const a = document.getElementById("sound");
      if (a.readyState >= 1) r(); else a.addEventListener("loadedmetadata", r, { once: true }); })`);
    const state = `({ time: document.getElementById("sound").currentTime, text: window.beertv.screenText() })`;
    for (const time of times) {
      const seeked = await evaluate(tools, sessionId, `(async () => {
        const a = document.getElementById("sound");
        const done = new Promise(r => a.addEventListener("seeked", r, { once: true }));
        a.currentTime = ${Number(time)};
        await done;
        await ${SETTLE};
        return ${state};
      })()`);
      report(`seek-${time}`, seeked);
    }
    const played = await evaluate(tools, sessionId, `(async () => {
      const a = document.getElementById("sound");
      const start = a.currentTime;
      await a.play();
      await new Promise(r => setTimeout(r, 1500));
      const during = { time: a.currentTime, text: window.beertv.screenText() };
      a.pause();
      await ${SETTLE};
      return { start, during, after: ${state} };
    })()`);
    console.log(`PLAYED ${played.start} ${played.after.time}`);
    report("paused", played.after);
    console.log(`RANGES ${rangeAnswers}`);
  } finally {
    // Closed from inside, so its helper processes are gone before the profile is.
    const closing = tools ? tools.send("Browser.close").catch(() => {}) : Promise.resolve();
    await Promise.race([closing.then(() => exited), new Promise(r => setTimeout(r, 5000))]);
    chromium.kill("SIGKILL");
    await Promise.race([exited, new Promise(r => setTimeout(r, 2000))]);
    clearTimeout(deadline);
    server.close();
    try { rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 }); } catch {}
  }
}

main().then(() => process.exit(0), error => { console.error(error.stack || String(error)); process.exit(1); });
