// The captions: the number the voice says, under the television when they
// are on (the CC button, or c), and the count told to a screen reader as it
// changes, whichever way the captions are. The cues come with the screens,
// in sound frames, as the recorder wrote them to beertv.vtt.
"use strict";
window.beertvPage = window.beertvPage || {};
beertvPage.captions = (() => {
  let cues = [];  // [first frame, frame past the last, text], in order
  let on = false;
  let lastNumber = null;

  // The cue heard at a sound frame, or null.
  function cueAt(frame) {
    let low = 0, high = cues.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (cues[middle][0] <= frame) low = middle + 1; else high = middle;
    }
    const cue = cues[low - 1];
    return cue && frame < cue[1] ? cue : null;
  }

  function showButton() {
    const { captionsButton, caption } = beertvPage.view;
    captionsButton.setAttribute("aria-pressed", String(on));
    captionsButton.title = on ? "Captions off (c)" : "Captions (c)";
    caption.hidden = !on;
    beertvPage.screens.fit();
  }

  // At the sound frame the page shows; null for none (the ending, the break).
  function show(frame) {
    const { caption, countSaid } = beertvPage.view;
    const cue = frame === null ? null : cueAt(frame);
    const text = cue ? cue[2] : "";
    if (caption.textContent !== text) caption.textContent = text;
    // The count, not every picture: a screen reader hears each number once
    // as it is said.
    if (cue) {
      const number = cue[2].split(" ")[0];
      if (number !== lastNumber) {
        lastNumber = number;
        countSaid.textContent = `The count: ${cue[2]}`;
      }
    }
  }

  function toggle() {
    on = !on;
    showButton();
  }

  // Captions on from the start when the page opens muted.
  function setUp(show, startMuted) {
    cues = show.captions || [];
    on = startMuted;
    beertvPage.view.captionsButton.addEventListener("click", toggle);
    showButton();
  }

  return { setUp, show, toggle, cueAt, isOn: () => on };
})();
