// The captions in the MP4 are to be shown only when asked, but its muxer
// marks the first text track of a file enabled whatever it is told, and
// players show an enabled track. Clearing the "enabled" flag of the text
// tracks' headers in place puts that right: one byte each, nothing moves.
#pragma once
#include <string>

// The moov box is read whole: far more than a recording's tables need.
inline constexpr long long MP4_MOVIE_BOX_LIMIT = 64ll << 20;

// Clears the enabled flag of every text track (handler "sbtl" or "text") of
// the MP4 at path. False, with the reason in error and the file untouched,
// when its boxes are not whole or it has no text track.
bool turn_text_tracks_off(const std::string& path, std::string& error);
