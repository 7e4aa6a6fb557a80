// The channel's event loops, one a core. The first runs on the main thread
// and owns the listeners, ssh, http, the signals and the status line; each
// other one runs a whole loop of its own on its own thread (event_loop.h's
// state is the thread's), with its own viewers and its own air, made from
// the one timeline that nobody changes. Between loops go only connections
// handed over, through a small inbox of fixed size per loop, and calls that
// the first loop runs on all the others and waits for (the ending, the
// handover of every connection to a new program).
#pragma once
#include "channel/peer_address.h"

inline constexpr int MAX_EVENT_LOOPS = 64;
// --threads' default is the cores this process may run on, up to this many:
// beyond it the sends' own cost, not the loops, is what limits.
inline constexpr int DEFAULT_EVENT_LOOPS_AT_MOST = 4;
int default_event_loop_count();

// On the first loop, once it is set up: starts count - 1 more, each on its
// own thread, which runs set_up on its new loop and then the loop. False
// (and the loops that did start go on) when a thread or a set-up failed.
bool start_other_loops(int count, bool (*set_up)());
int event_loop_count();
// 0 on the first loop's thread (and on any thread that is no loop's).
int this_event_loop();

// On the first loop: the call runs on every other loop, one after the
// other, and this returns once all are through.
void run_on_other_loops(void (*call)());
// On the first loop: each other loop in turn runs the call and then holds,
// serving nothing, until they are released or stopped; returns once all hold.
void hold_other_loops(void (*call)());
void release_other_loops();
// On the first loop: each other loop (held or not) runs the call, then
// stops; returns once their threads have ended.
void stop_other_loops(void (*last_call)());

// Each loop that takes handed connections says once what takes them there.
void take_handed_connections(void (*take)(int fd, const peer_address& peer));
// The connection goes to that loop, which takes it at its next turn; false
// when its inbox is full (the caller keeps it).
bool hand_connection(int loop, int fd, const peer_address& peer);
