// The channel's small web server: HTTP/1.1 on its own listening sockets,
// in the one event loop. GET and HEAD only, one request per connection
// (every reply closes it), a request's head bounded (http_request.h) and
// timed, and at most a fixed number of connections. What it serves comes
// from the channel's memory through a table of paths: pages (a whole body)
// and streams (an endless body written by the stream's owner); every other
// path is 404, so nothing on the machine's disk is ever served.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channel/http_request.h"
#include "channel/stream_transport.h"

struct http_reply {
    int status = 200;
    std::string_view content_type;
    std::string_view body;   // memory that lives as long as the channel
    std::string generated;   // or a body made for this one request
    int retry_after_seconds = 0;  // sent with a 503
    bool endless = false;         // a stream's head: no length
};

using http_page_handler = void (*)(const http_request& request, http_reply& reply);

// A stream's owner: open takes the connection (the reply's head goes out
// first, then whatever the owner sends) or refuses it by setting the reply
// (and returning false); writable and gone carry the id open gave.
struct http_stream_owner {
    bool (*open)(const stream_transport& transport, uint64_t& id, http_reply& refusal) = nullptr;
    void (*writable)(uint64_t id) = nullptr;
    void (*gone)(uint64_t id) = nullptr;
    std::string_view content_type;
    // Carrying a stream over to the channel's next program (a restart):
    // carry writes where the stream stands, at most HTTP_CARRIED_STATE_BYTES,
    // and returns how many (0: it cannot be carried); adopt takes it up in
    // the next program on the same connection. Null: never carried.
    size_t (*carry)(uint64_t id, char* state, size_t capacity) = nullptr;
    bool (*adopt)(const stream_transport& transport, const char* state, size_t length, uint64_t& id) = nullptr;
};
inline constexpr size_t HTTP_CARRIED_STATE_BYTES = 64;

inline constexpr int HTTP_MAX_PATHS = 16;
// From the connection to the end of the request's head.
inline constexpr int64_t HTTP_REQUEST_TIMEOUT_MS = 10'000;
// A reply the client takes nothing of for this long is dropped.
inline constexpr int64_t HTTP_STUCK_MS = 60'000;
// After the reply, what the client still sends is read and dropped for
// this long, so closing does not reset the connection under the reply.
inline constexpr int64_t HTTP_LINGER_MS = 2'000;
inline constexpr int HTTP_SEND_BUFFER_BYTES = 32768;
// A stream's connection holds at most this unsent (about a second of the
// sound), so a listener that stalls holds little and, reading again, is
// soon back on the air.
inline constexpr int HTTP_STREAM_QUEUE_BYTES = 16384;

// Paths are exact ("/", "/sound.ogg"); false when the table is full.
bool add_http_page(std::string_view path, http_page_handler handler);
bool add_http_stream(std::string_view path, const http_stream_owner& owner);

// Takes the listening sockets (already bound); false when the event loop
// would not take them.
bool open_http_server(const std::vector<int>& listeners, uint32_t max_connections);

struct http_counts {
    uint32_t connections = 0;  // open now
    uint64_t requests = 0;
    uint64_t turned_away = 0;  // no connection left
    uint64_t timed_out = 0;
};
http_counts current_http_counts();

// A stream's connection carried over to the channel's next program, beside
// its descriptor: its path and where its owner's stream stands.
struct carried_http_stream {
    char path[64] = {};
    uint16_t state_length = 0;
    char state[HTTP_CARRIED_STATE_BYTES] = {};
};
// Gives each stream whose reply's head is out and whose owner can carry it;
// false as soon as give fails. Other connections stay, and close with the program.
bool carry_http_streams(bool (*give)(int fd, const carried_http_stream& carried));
// Once the next program has them: forgotten here, the connections left open.
void forget_http_streams();
// In the next program, after open_http_server and the paths: takes one up.
void adopt_http_stream(int fd, const carried_http_stream& carried);
