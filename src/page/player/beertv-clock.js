// The live page's clock: the web host's time, and the air position it gives
// on the channel's schedule.
"use strict";
window.beertvPage = window.beertvPage || {};
beertvPage.clock = (() => {
  // The host's clock, read from the Date header of its answers: each answer
  // says the host's time was within one whole second when it was made, at a
  // local time between the question and the answer, which bounds the offset
  // between the two clocks. Questions timed at the host's second boundaries
  // narrow the bounds to about the round trip; the page says how close it is.
  const host = { offset: 0, error: Infinity, source: "this computer's clock", settled: false };
  const localNow = () => performance.timeOrigin + performance.now();
  const hostNow = () => localNow() + host.offset;

  async function askHostTime() {
    const sent = localNow();
    const response = await fetch(location.href.split("#")[0], { method: "HEAD", cache: "no-store" });
    const received = localNow();
    const date = Date.parse(response.headers.get("Date") || "");
    // A cached answer carries the time it was first made.
    if (!Number.isFinite(date) || Number(response.headers.get("Age") || 0) > 0) return null;
    return { low: date - received, high: date + 1000 - sent, trip: received - sent };
  }

  // Narrows the offset to the host's clock; onChange after every answer.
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
      host.offset = (low + high) / 2;
      host.error = (high - low) / 2;
      host.source = "the web host's clock";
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

  // Settles the host clock where there is a host; true when it did.
  function settle(onChange) {
    if (location.protocol === "file:") return Promise.resolve(false);
    return setHostClock(onChange).then(() => { host.settled = true; return true; }, () => false);
  }

  // The position in the period, in sound frames, at a host time in
  // milliseconds: a copy of air_moment_at's position in
  // src/schedule/air_schedule.h, whole periods of seconds taken out first and
  // the fraction apart as there, so that no rounding differs.
  function airFrame(ms, epoch, rate, period) {
    const unixSeconds = Math.floor(ms / 1000);
    const fractionMs = ms - unixSeconds * 1000;
    const seconds = (((unixSeconds - epoch) % period) + period) % period;
    const frames = seconds * rate + Math.floor((fractionMs * rate) / 1000);
    return frames % period;
  }

  return { host, hostNow, settle, airFrame };
})();
