// How the show's float samples map to 16-bit ones: a decoded recording is
// divided by it, and every output frame is multiplied by it.
#pragma once

inline constexpr float SAMPLE_SCALE = 20000.0f;
