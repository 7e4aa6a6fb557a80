// The viewers of the channel, whatever carries them: joining with the whole
// television as it stands, the live output, skipping ahead when a viewer's
// connection is full, keys that end the viewing, the limits, the ending.
//
// How a transport plugs in (telnet_transport.cpp is one):
//  1. It accepts a connection on its own descriptors, watched in an event
//     loop (event_loop.h), and calls open_viewer with the peer's address and
//     a viewer_transport: its context and three calls. Every call for that
//     viewer is then made on that loop's thread. open_viewer may
//     refuse (channel full, too many from one address): it then writes the
//     line saying so through the transport and closes it at once.
//  2. It decodes what the peer sends and passes on the window size
//     (viewer_window), the keys (viewer_keys; an interrupt such as telnet's IP
//     is passed as Ctrl-C) and, once the peer is ready or has had long enough
//     to say its window size, viewer_start. Nothing is shown before that.
//  3. When send took less than it was offered, the transport watches for room
//     and calls viewer_writable when there is some again.
//  4. When the peer goes away, it calls viewer_gone.
//  The machinery calls transport.close exactly once per opened viewer (after
//  refusing it, at the end of a viewing, for a gone or stuck peer, at the
//  channel's end); the transport then closes its connection, and the
//  viewer_id it held is stale: calls with it are ignored.
#pragma once
#include <cstddef>
#include <cstdint>

#include "channel/peer_address.h"

// Said to a viewer turned away because the channel has no room, whether the
// viewers' limit or the descriptors ran out.
inline constexpr char CHANNEL_FULL_LINE[] = "beertv-channel: the channel is full; try again later\r\n";

struct viewer_transport {
    void* context = nullptr;
    // Bytes the connection would take now without blocking, at least; used
    // before a whole redraw, which must not be cut for lack of room.
    size_t (*room)(void* context) = nullptr;
    // Takes up to length bytes and returns how many it took (0 when full);
    // -1 when the connection is broken.
    ptrdiff_t (*send)(void* context, const char* bytes, size_t length) = nullptr;
    // After the last bytes: close the connection and forget the viewer.
    void (*close)(void* context) = nullptr;
};

struct viewer_id {
    uint32_t index = UINT32_MAX;
    uint32_t generation = 0;
};

// Refused viewers get an invalid id (index UINT32_MAX).
viewer_id open_viewer(const viewer_transport& transport, const peer_address& address);
// A transport that turns a connection away itself, before open_viewer (no
// connection slot or descriptor left), says so here: it counts as refused.
void count_refused_viewer();
bool viewer_id_valid(viewer_id id);

// Columns and rows of the viewer's window; 0 x 0 when unknown. A window
// smaller than the television gets one line saying the size needed, and the
// television once it is big enough.
void viewer_window(viewer_id id, int columns, int rows);
void viewer_start(viewer_id id);
// Keys from the viewer: ESC, q and Ctrl-C end the viewing; c turns the
// caption line (the number said, below the television, in a window with
// room for it) on and off; the rest is dropped.
void viewer_keys(viewer_id id, const unsigned char* bytes, size_t length);
void viewer_writable(viewer_id id);
void viewer_gone(viewer_id id);

// Carrying a viewer over to the channel's next program (a restart without
// dropping anyone): its window, whether it has started, and the bytes owed
// to it before anything new (the rest of a redraw, or of an event begun:
// at most VIEWER_OWED_BYTES of it). The next program sends those, then the
// television afresh, so the picture goes on whatever the programs' streams.
inline constexpr size_t VIEWER_OWED_BYTES = 2048;
struct carried_viewer {
    int32_t columns = 0, rows = 0;
    bool started = false;
    uint16_t owed_length = 0;
    char owed[VIEWER_OWED_BYTES] = {};
};
// False for an id that is no longer a viewer.
bool carry_viewer(viewer_id id, carried_viewer& carried);
// As open_viewer, for a viewer carried over.
viewer_id adopt_viewer(const viewer_transport& transport, const peer_address& address, const carried_viewer& carried);
// The viewer went to the next program: forgotten here without a byte (its
// transport's close must leave the connection to the next program).
void forget_viewer(viewer_id id);
