/*
 * Serves pages and endless streams from a fixed pool of connections, each moving through phases:
 * reading until the parser has a whole head, then replying or streaming, then lingering until the
 * client closes or time is up. on_connection drives these steps from epoll events, and
 * http_housekeeping ends those that take too long. A stream's bytes come from its owner, which
 * sends through the carrier's calls, is told by writable and gone, and ends the stream with close.
 * Open streams can also be carried to the next program and adopted there. All of it works on
 * shared globals without a lock, so it belongs on one event loop.
 */
#include "channel/http_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdio>

#include "channel/connection_listener.h"
#include "channel/event_loop.h"
#include "channel/peer_address.h"
#include "channel/proxy_gate.h"
#include "channel/socket_send.h"

namespace {

enum class phase { reading, replying, streaming, lingering };

struct http_connection {
    int fd = -1;
    uint32_t generation = 0;
    bool in_use = false;
    bool watching_output = false;
    phase state = phase::reading;
    std::string request;  // the head as it comes, at most HTTP_MAX_REQUEST_BYTES
    // The reply: its head, then the body (memory of the channel's or its own).
    std::string head;
    size_t head_sent = 0;
    std::string generated;
    std::string_view body;
    size_t body_sent = 0;
    int stream = -1;  // the owner's index while streaming
    uint64_t stream_id = 0;
    int64_t deadline_ms = 0;  // reading: the end of the request's time; lingering: of the linger
    int64_t progress_ms = 0;  // replying: when the client last took something
    bool carried_away = false;  // the next program has the connection
};

// A page has a handler and stream -1; a stream has a null handler and its index in streams.
struct page_path {
    std::string path;
    http_page_handler handler = nullptr;
    int stream = -1;
};

constexpr int ACCEPTS_PER_WAKE = 256;
constexpr size_t READ_CHUNK_BYTES = 4096;
constexpr char ERROR_CONTENT_TYPE[] = "text/plain; charset=utf-8";

// Sized once, in open_http_server. The slots never move after that, which keeps the pointers held
// by carriers and the views into a record's own strings valid.
slot_pool<http_connection> connections;
page_path paths[HTTP_MAX_PATHS];
int path_count = 0;
http_stream_owner streams[HTTP_MAX_PATHS];
int stream_count = 0;
int connection_handler = -1;
http_counts counts;

// Input stays watched in either case, so that a client going away is noticed. Output is watched
// only while something waits for room: a socket with room is always ready and would wake the loop
// without end.
void watch_output(http_connection& c, bool on) {
    if (c.watching_output == on) return;
    c.watching_output = on;
    change_watch(c.fd, uint32_t(EPOLLIN) | (on ? uint32_t(EPOLLOUT) : 0u), connection_handler, slot_tag(connections, c));
}

void release(http_connection& c) {
    // Closing alone is not enough when another process holds the same socket: epoll would go on
    // reporting it. The new generation from release_slot then turns away events already fetched.
    unwatch(c.fd);
    c.carried_away = false;
    close(c.fd);
    release_slot(connections, c);
    --counts.connections;
}

// The reply is out: what the client still sends is read for a moment, then
// the connection closes.
void linger(http_connection& c) {
    // A shutdown acts on the socket itself, not on this descriptor, and would end the stream for
    // the next program as well.
    if (c.carried_away) return release(c);  // the next program goes on with it
    // The client sees the end of the reply while its own bytes are still read. Closing with unread
    // input could reset the connection and lose the last of the reply.
    shutdown(c.fd, SHUT_WR);
    c.state = phase::lingering;
    c.deadline_ms = monotonic_ms() + HTTP_LINGER_MS;
    // Swapping with an empty string gives the memory back, where clear would keep it through the
    // linger.
    std::string().swap(c.head);
    std::string().swap(c.generated);
    // It may have pointed into the string just freed.
    c.body = {};
    watch_output(c, false);
}

// Sends what is left of the head and the body; false when the connection broke.
bool send_pending(http_connection& c) {
    for (;;) {
        // With 150 of 200 head bytes sent, this is the last 50; once the head is out, it is the
        // rest of the body. True therefore means either all sent or waiting for room, and
        // reply_done tells which.
        std::string_view left = c.head_sent < c.head.size() ? std::string_view(c.head).substr(c.head_sent)
                                                            : c.body.substr(c.body_sent);
        if (left.empty()) return true;
        // MSG_NOSIGNAL turns a broken connection into an error here instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = send(c.fd, left.data(), left.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            watch_output(c, true);
            return true;
        }
        if (n <= 0) return false;
        // Each accepted piece restarts the HTTP_STUCK_MS wait, so a slow client that keeps taking
        // bytes is not cut off.
        c.progress_ms = monotonic_ms();
        if (c.head_sent < c.head.size())
            c.head_sent += size_t(n);
        else
            c.body_sent += size_t(n);
    }
}

bool reply_done(const http_connection& c) { return c.head_sent == c.head.size() && c.body_sent == c.body.size(); }

std::string head_of(int status, std::string_view content_type, size_t length, bool endless, int retry_after) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(http_reason(status)) + "\r\n";
    head += "Content-Type: ";
    head += content_type;
    head += "\r\n";
    // A stream has no length to give: the close of the connection marks its end.
    if (!endless) head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (status == 405) head += "Allow: GET, HEAD\r\n";
    if (retry_after > 0) head += "Retry-After: " + std::to_string(retry_after) + "\r\n";
    // The page sets its clock by the Date of its own address.
    char date[64];
    const time_t now = time(nullptr);
    tm utc{};
    gmtime_r(&now, &utc);
    strftime(date, sizeof date, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &utc);
    head += date;
    head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    return head;
}

// The connection may be lingering or already released when this returns, so callers return
// straight after it. A body given as a view has to stay valid until it is sent, since only
// generated text is moved into the record.
void start_reply(http_connection& c, http_reply& reply, bool with_body) {
    c.state = phase::replying;
    std::string().swap(c.request);
    // An error without content of its own gets its status as text: 404 becomes "404 Not Found" and
    // a newline, 14 bytes.
    if (reply.status != 200 && reply.content_type.empty()) {
        reply.generated = std::to_string(reply.status) + " " + std::string(http_reason(reply.status)) + "\n";
        reply.content_type = ERROR_CONTENT_TYPE;
    }
    c.generated = std::move(reply.generated);
    // The view is taken after the move, because a short string's characters live inside the string
    // object and move with it.
    c.body = c.generated.empty() ? reply.body : std::string_view(c.generated);
    c.head = head_of(reply.status, reply.content_type, c.body.size(), reply.endless, reply.retry_after_seconds);
    // Emptied only after head_of took the size, so HEAD announces the same Content-Length as GET.
    if (!with_body) c.body = {};
    c.progress_ms = monotonic_ms();
    if (!send_pending(c)) return release(c);
    if (reply_done(c)) linger(c);
}

void reply_error(http_connection& c, int status) {
    http_reply reply;
    reply.status = status;
    start_reply(c, reply, true);
}

// The stream's carrier: the head goes out before anything of the owner's.
size_t stream_room(void* context) {
    auto& c = *static_cast<http_connection*>(context);
    if (c.head_sent < c.head.size()) return 0;
    int queued = 0;
    if (ioctl(c.fd, SIOCOUTQ, &queued) != 0) return 0;
    // With 1,000 bytes less than the limit queued, the room is 1,000. The comparison comes first
    // because a negative difference would turn into a huge size_t.
    return queued >= HTTP_STREAM_QUEUE_BYTES ? 0 : size_t(HTTP_STREAM_QUEUE_BYTES - queued);
}

ptrdiff_t stream_send(void* context, const char* bytes, size_t length) {
    auto& c = *static_cast<http_connection*>(context);
    // Zero tells the owner that nothing was taken; on_connection calls writable once the head is
    // out.
    if (c.head_sent < c.head.size()) return 0;
    bool short_of_room = false;
    const ptrdiff_t n = send_what_fits(c.fd, bytes, length, short_of_room);
    // The wake for output leads to writable, where the owner can go on with what did not fit.
    if (short_of_room) watch_output(c, true);
    return n;
}

// An owner may call this from inside writable or gone, so the code here does not go on with the
// stream after those calls.
void stream_close(void* context) {
    auto& c = *static_cast<http_connection*>(context);
    c.stream = -1;
    linger(c);
}

// The connection as the carrier of a stream, for a new stream or a carried one.
stream_transport carrier_of(http_connection& c) {
    stream_transport transport;
    // The context is the slot itself, so an owner must not use the carrier after close: the slot
    // may by then serve another client.
    transport.context = &c;
    transport.room = stream_room;
    transport.send = stream_send;
    transport.close = stream_close;
    return transport;
}

void start_stream(http_connection& c, int stream, bool with_body) {
    const http_stream_owner& owner = streams[stream];
    // HEAD gets the stream's head without opening a stream at the owner.
    if (!with_body) {
        http_reply reply;
        reply.content_type = owner.content_type;
        reply.endless = true;
        start_reply(c, reply, false);
        return;
    }
    http_reply refusal;
    uint64_t id = 0;
    // Opened before the head is made, so a refusal can still go out as an ordinary reply with its
    // own status. The owner's first send belongs in writable, as c.head is still empty while open
    // runs.
    if (!owner.open(carrier_of(c), id, refusal)) return start_reply(c, refusal, true);
    c.state = phase::streaming;
    std::string().swap(c.request);
    c.stream = stream;
    c.stream_id = id;
    c.head = head_of(200, owner.content_type, 0, true, 0);
    if (!send_pending(c)) {
        c.stream = -1;
        // The owner already has the stream, so it must hear of the end. The connection is not
        // released here; that is left to the carrier's close.
        owner.gone(id);
        return;
    }
    // If part of the head is still waiting, send_pending has asked for output and on_connection
    // makes this call later.
    if (c.head_sent == c.head.size()) owner.writable(id);
}

void answer(http_connection& c, const http_request& request) {
    ++counts.requests;
    const bool with_body = request.method == http_method::get;
    for (int i = 0; i < path_count; ++i) {
        if (paths[i].path != request.path) continue;
        if (paths[i].stream >= 0) return start_stream(c, paths[i].stream, with_body);
        http_reply reply;
        paths[i].handler(request, reply);
        return start_reply(c, reply, with_body);
    }
    reply_error(c, 404);
}

void read_request(http_connection& c) {
    char bytes[READ_CHUNK_BYTES];
    // With 6,000 bytes held, at most 2,192 more are read, so the buffer never outgrows the limit.
    const size_t room = HTTP_MAX_REQUEST_BYTES - c.request.size();
    const ssize_t n = recv(c.fd, bytes, room < sizeof bytes ? room : sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // The client left, or the connection broke, before its request was whole: there is nobody to
    // answer.
    if (n <= 0) return release(c);
    c.request.append(bytes, size_t(n));
    http_request request;
    switch (parse_http_request(c.request, request)) {
        case http_parse::incomplete: return;
        case http_parse::complete: {
            // The path points into the buffer, which the reply frees.
            std::string path(request.path);
            request.path = path;
            return answer(c, request);
        }
        case http_parse::bad_request: return reply_error(c, 400);
        case http_parse::too_large: return reply_error(c, 431);
        case http_parse::not_allowed: return reply_error(c, 405);
        case http_parse::version_unknown: return reply_error(c, 505);
    }
}

// Whatever a client sends after its request is read and dropped, a chunk a
// wake, so it can neither fill our buffers nor hide that it went away.
void drop_input(http_connection& c) {
    char bytes[READ_CHUNK_BYTES];
    const ssize_t n = recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n > 0) return;
    if (c.state == phase::streaming) {
        const int stream = c.stream;
        // Cleared before gone, so the record no longer counts as an open stream while the owner
        // cleans up; hence the copy of the index.
        c.stream = -1;
        streams[stream].gone(c.stream_id);
        return;
    }
    release(c);
}

void on_connection(uint64_t tag, uint32_t events) {
    http_connection* c = slot_of_tag(connections, tag);
    if (c == nullptr) return;
    const uint32_t generation = c->generation;
    // epoll reports these two even when not asked for. They take the reading path, where recv
    // returns the end or the error and the usual clean-up follows.
    const bool broken = (events & (EPOLLERR | EPOLLHUP)) != 0;
    if ((events & EPOLLIN) != 0 || broken) {
        if (c->state == phase::reading)
            read_request(*c);
        else
            drop_input(*c);
    }
    // The step above may have released the record, and its slot may even be in use again. The
    // pointer stays good, but only the same generation means the same client.
    if (!c->in_use || c->generation != generation) return;
    if ((events & EPOLLOUT) == 0) return;
    // Turned off first; whatever sends below turns it on again if the socket fills up.
    watch_output(*c, false);
    if (c->state == phase::replying) {
        if (!send_pending(*c)) return release(*c);
        if (reply_done(*c)) linger(*c);
    } else if (c->state == phase::streaming) {
        if (!send_pending(*c)) {
            const int stream = c->stream;
            c->stream = -1;
            return streams[stream].gone(c->stream_id);
        }
        if (c->head_sent == c->head.size()) streams[c->stream].writable(c->stream_id);
    }
}

void set_up_connection(int fd) {
    const int send_buffer = HTTP_SEND_BUFFER_BYTES;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // take_slot returns null on a full pool, so callers check slot_pool_full first.
    http_connection& c = *take_slot(connections);
    c.fd = fd;
    c.state = phase::reading;
    // Set once and not moved by arriving bytes: a request sent a byte at a time has to be whole by
    // then too.
    c.deadline_ms = monotonic_ms() + HTTP_REQUEST_TIMEOUT_MS;
    ++counts.connections;
    if (!watch(fd, EPOLLIN, connection_handler, slot_tag(connections, c))) return release(c);
}

void take_connection(int fd, const peer_address&) {
    if (slot_pool_full(connections)) {
        // No room to read a request: a plain refusal, sent blind.
        static const std::string full = head_of(503, ERROR_CONTENT_TYPE, 0, false, 10);
        send(fd, full.data(), full.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        ++counts.turned_away;
        return;
    }
    set_up_connection(fd);
}

void http_housekeeping(int64_t now_ms) {
    // Releasing inside the loop is fine, as it empties the slot in place and changes only the free
    // list. Streaming connections have no time limit here.
    for (http_connection& c : connections.slots) {
        if (!c.in_use) continue;
        if (c.state == phase::reading && now_ms >= c.deadline_ms) {
            ++counts.timed_out;
            // The connection moves on to replying, and from there the other two limits apply to
            // it.
            reply_error(c, 408);
        } else if (c.state == phase::replying && now_ms - c.progress_ms >= HTTP_STUCK_MS) {
            ++counts.timed_out;
            release(c);
        } else if (c.state == phase::lingering && now_ms >= c.deadline_ms) {
            release(c);
        }
    }
}

}  // namespace

// answer takes the first entry that matches, so a path added twice keeps its first page. The
// handler is called without a null check.
bool add_http_page(std::string_view path, http_page_handler handler) {
    if (path_count == HTTP_MAX_PATHS) return false;
    paths[path_count++] = {std::string(path), handler, -1};
    return true;
}

bool add_http_stream(std::string_view path, const http_stream_owner& owner) {
    if (path_count == HTTP_MAX_PATHS) return false;
    // Each stream also takes a path entry, so stream_count never passes path_count and the check
    // above covers both arrays.
    streams[stream_count] = owner;
    paths[path_count++] = {std::string(path), nullptr, stream_count++};
    return true;
}

bool open_http_server(const std::vector<int>& listeners, uint32_t max_connections) {
    // The pool and the handler must be ready before the accept loop opens, since take_connection
    // uses both. The handler goes into this thread's table, so its event loop has to be open
    // already.
    open_slot_pool(connections, max_connections);
    connection_handler = add_ready_handler(on_connection);
    if (connection_handler < 0 || !add_housekeeping(http_housekeeping)) return false;
    accept_settings settings;
    settings.accepts_per_wake = ACCEPTS_PER_WAKE;
    settings.take = take_connection;
    return open_accept_loop(listeners, settings);
}

http_counts current_http_counts() { return counts; }

// A stream whose head is out, of an owner that carries its streams.
bool carriable(const http_connection& c) {
    // A half-sent head rules a stream out: only the owner's state travels, and the rest of the
    // head would be lost.
    return c.in_use && c.state == phase::streaming && c.stream >= 0 && c.head_sent == c.head.size() &&
           streams[c.stream].carry != nullptr;
}

bool carry_http_streams(bool (*give)(int fd, const carried_http_stream& carried)) {
    for (http_connection& c : connections.slots) {
        if (!carriable(c)) continue;
        const http_stream_owner& owner = streams[c.stream];
        carried_http_stream carried;
        // The path travels rather than the index, which depends on the order in which a program
        // adds its streams.
        for (int i = 0; i < path_count; ++i)
            if (paths[i].stream == c.stream) paths[i].path.copy(carried.path, sizeof carried.path - 1);
        carried.state_length = uint16_t(owner.carry(c.stream_id, carried.state, sizeof carried.state));
        // The owner has nothing to carry for this stream, so it stays here and the others go on.
        if (carried.state_length == 0) continue;
        if (!give(c.fd, carried)) return false;
    }
    return true;
}

// The same streams as carry_http_streams gave, nothing having run between.
void forget_http_streams() {
    char state[HTTP_CARRIED_STATE_BYTES];
    for (http_connection& c : connections.slots) {
        if (!carriable(c) || streams[c.stream].carry(c.stream_id, state, sizeof state) == 0) continue;
        // Set before gone, so that the owner's call to close releases the descriptor without
        // shutting the socket down.
        c.carried_away = true;
        streams[c.stream].gone(c.stream_id);
    }
}

// Takes over the descriptor: when the stream cannot go on here, it is closed.
void adopt_http_stream(int fd, const carried_http_stream& carried) {
    const std::string_view path(carried.path, strnlen(carried.path, sizeof carried.path));
    int stream = -1;
    for (int i = 0; i < path_count; ++i)
        if (paths[i].path == path) stream = paths[i].stream;
    // An unknown path and a plain page both leave stream at -1.
    if (stream < 0 || streams[stream].adopt == nullptr || slot_pool_full(connections)) {
        close(fd);
        return;
    }
    http_connection& c = *take_slot(connections);
    c.fd = fd;
    // The client had its head from the program before. Here head stays empty, which counts as
    // fully sent, so the owner's bytes pass at once.
    c.state = phase::streaming;
    ++counts.connections;
    // Watched before the owner adopts it, so a failure here needs no call to gone.
    if (!watch(fd, EPOLLIN, connection_handler, slot_tag(connections, c))) return release(c);
    uint64_t id = 0;
    // The length came from outside this program's own arrays, so it is cut to what state can hold.
    if (!streams[stream].adopt(carrier_of(c), carried.state, std::min<size_t>(carried.state_length, sizeof carried.state), id))
        return release(c);
    c.stream = stream;
    c.stream_id = id;
    // Only input is watched so far, so this call is what gets the owner sending again.
    streams[stream].writable(id);
}
