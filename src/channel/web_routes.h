// What the channel's web server serves, all from the channel's memory:
// /sound.ogg, the air's endless sound, and the live page for this channel's
// epoch (/, with /beertv-show.js and /beertv.ogg beside it).
#pragma once

// After the server and the sound are set up; false when the table is full.
bool add_web_routes();
