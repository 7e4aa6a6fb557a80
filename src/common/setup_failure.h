// The exit status of a show that could not start: no sound output, no
// memory for the recordings.
#pragma once

inline constexpr int SETUP_FAILURE_STATUS = 255;
