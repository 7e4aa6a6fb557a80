// The beertv player: loads the show's screens, then plays the recording on
// demand or, for a page made with the recorder's --live, airs it on the
// channel's schedule. Everything loads as plain files, so the page plays
// opened from the disk as from any static host, with or without range
// requests. Its parts, loaded before this one: beertv-view.js (the elements
// both modes share), beertv-screens.js, beertv-captions.js, beertv-clock.js
// (the host's clock and the air position), beertv-recorded.js and
// beertv-live.js.
"use strict";
(() => {
  const { view, screens, captions, recorded, live } = beertvPage;
  const { fullscreenButton, bigPlayText, screen } = view;

  // What the tests (and the curious) can reach from outside.
  const beertv = {};
  window.beertv = beertv;

  document.addEventListener("fullscreenchange", () => {
    const full = document.fullscreenElement === view.player;
    fullscreenButton.setAttribute("aria-label", full ? "Leave full screen" : "Full screen");
    fullscreenButton.title = full ? "Leave full screen (f)" : "Full screen (f)";
    requestAnimationFrame(screens.fit);
  });
  fullscreenButton.addEventListener("click", view.toggleFullscreen);

  window.addEventListener("resize", screens.fit);
  screens.measureCellWidth();
  screens.fit();
  beertv.screenText = () => screen.textContent;
  beertv.ready = screens.load().then(show => {
    beertv.show = { columns: show.columns, rows: show.rows, total: show.total, soundFrames: show.soundFrames,
                    songFrame: show.songFrame, live: !!show.air };
    captions.setUp(show, view.setUpVolume());
    (show.air ? live : recorded).start(show, beertv);
    screens.fit();
    return true;
  });
  beertv.ready.catch(error => {
    bigPlayText.textContent = "Cannot play";
    view.setStatus(`cannot play: ${error.message}`);
  });
})();
