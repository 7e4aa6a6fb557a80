// A program started with standard input, output or error closed would hand
// the first file it opens (rada.wav, a pipe) one of those numbers, and then
// write pictures or messages into it. Called first thing in main.
#pragma once

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. False
// only when one could not be opened (then the program should not go on).
bool open_closed_standard_descriptors();
