// What the channel's web server serves, all from the channel's memory:
// /sound.ogg, the air's endless sound.
#pragma once

// After the server and the sound are set up; false when the table is full.
bool add_web_routes();
