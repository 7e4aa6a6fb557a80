// Restarting without dropping anyone (SIGUSR2): the channel starts its
// program file anew, so that an upgraded one takes over, and hands the new
// program every listening socket, every telnet connection and every
// listener to the sound over HTTP (which goes on in the same Ogg stream),
// over a socketpair (SCM_RIGHTS). The old program airs on while the new one
// records the show and codes its sound; once the new one says it is ready, the old one stops
// taking connections (they wait in the backlog), hands everything over and,
// when the new one has taken it all, tells its ssh viewers to connect again
// (an ssh session's keys cannot be carried), answers the HTTP requests it
// had begun, and leaves. A new program that
// does not start, or fails to take over, leaves the old one on the air,
// with a message.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct channel_listeners {
    std::vector<int> telnet, ssh, http;
};

// The environment variable naming the new program's end of the socketpair.
inline constexpr char HANDOVER_FD_VARIABLE[] = "BEERTV_CHANNEL_HANDOVER_FD";
// The new program's time to record the show and say it is ready, and then
// each step's time to hand over and take.
inline constexpr int64_t HANDOVER_START_MS = 60'000;
inline constexpr int HANDOVER_STEP_MS = 10'000;
// Once handed over, the old program answers the HTTP requests it has begun
// for at most this long before it leaves.
inline constexpr int64_t HANDOVER_LEAVING_MS = 3'000;
inline constexpr char RESTARTING_LINE[] = "beertv-channel: the channel is restarting; connect again in a moment\r\n";

// At start-up: the program file (as it is named now, so that a new file
// put in its place is the one started) and the arguments.
void keep_program_for_handover(char** argv);

// With the event loop: its handler and housekeeping, so that a restart
// later finds them there; false when the loop's tables are full.
bool open_handover();
// The old program, on SIGUSR2: starts the new one and watches it in the
// event loop; says so and does nothing when a handover is under way.
void begin_handover(const channel_listeners& listeners);
// True once the new program has taken everything; the event loop has then
// been stopped and the old program leaves.
bool handed_over();

// The new program: whether it was started to take over (the variable is
// then removed from the environment).
bool started_to_take_over();
// Says it is ready and takes the listeners, and the connections to adopt
// once the transports are open; false with the reason.
bool receive_handover(channel_listeners& listeners, std::string& error);
// With the transports open and every event loop started: adopts the
// connections, shared among the loops, and tells the old program it may leave.
bool finish_handover(std::string& error);
// The old program's process, for the service manager.
int handed_over_from_pid();
