/*
 * Serves the channel's numbers as two web pages, one in the Prometheus text format and one for
 * health checks. add_metrics_pages stores the listener numbers and registers both page functions,
 * which fill in a reply when a request calls them. Viewer, ssh, gate, http and sound counts are
 * fetched from their own modules at that moment. Picture lateness is kept here instead: event
 * loops add to atomic counters through record_picture_lateness, and metrics_page turns them into a
 * histogram. Both pages read the draining flag, so set_metrics_draining changes the gauge and the
 * health status together.
 */
#include "channel/channel_metrics.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "channel/http_server.h"
#include "channel/proxy_gate.h"
#include "channel/sound_air.h"
#include "channel/ssh_transport.h"
#include "channel/viewer_pool.h"

namespace {

// Taken from the header's array, so a new bound resizes the counters and both loops with it.
constexpr size_t BUCKETS = sizeof LATENESS_BUCKETS_SECONDS / sizeof LATENESS_BUCKETS_SECONDS[0];
constexpr char METRICS_TYPE[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char HEALTH_TYPE[] = "text/plain; charset=utf-8";
constexpr int DRAINING_RETRY_SECONDS = 5;

listener_numbers listening;
bool draining = false;
// Every event loop adds its own pictures' lateness.
std::atomic<uint64_t> lateness_counts[BUCKETS + 1] = {};  // per bucket, not cumulative; the last is +Inf
std::atomic<uint64_t> lateness_total{0};
// Whole nanoseconds let each thread add with an integer fetch_add; the page divides by 1e9.
std::atomic<uint64_t> lateness_sum_ns{0};

// HELP and TYPE come once per metric, ahead of its samples. The help text is written as it stands,
// so it must hold no newline.
void family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// 17 significant digits are enough for a double to be read back exactly.
void sample(std::string& out, const char* name, const char* labels, double value) {
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", value);
    out += name;
    out += labels;
    out += ' ';
    out += number;
    out += '\n';
}

// Counters are written as whole digits, since a double would round above 2^53. Callers cast
// smaller integers to uint64_t because a uint32_t converts equally well to either overload, which
// makes the call ambiguous.
void sample(std::string& out, const char* name, const char* labels, uint64_t value) {
    out += name;
    out += labels;
    out += ' ';
    out += std::to_string(value);
    out += '\n';
}

void metrics_page(const http_request&, http_reply& reply) {
    const viewer_counts viewers = current_viewer_counts();
    // With no ssh listener the transport is not asked and zeros stand in, so the ssh series stay
    // on the page.
    const ssh_counts ssh = listening.ssh > 0 ? current_ssh_counts() : ssh_counts{};
    const proxy_gate_counts gate = current_proxy_gate_counts();
    const http_counts http = current_http_counts();
    const sound_counts sound = current_sound_counts();
    std::string& out = reply.generated;
    family(out, "beertv_viewers", "gauge", "Viewers watching now.");
    // The pool's count covers both transports, so telnet is the remainder: 10 viewers with 3 over
    // ssh give 7.
    sample(out, "beertv_viewers", "{transport=\"telnet\"}", uint64_t(viewers.viewers - ssh.viewers));
    sample(out, "beertv_viewers", "{transport=\"ssh\"}", uint64_t(ssh.viewers));
    family(out, "beertv_listeners", "gauge", "Listeners to the air's sound now.");
    sample(out, "beertv_listeners", "", uint64_t(sound.listeners));
    family(out, "beertv_sound_bytes_sent_total", "counter", "Bytes of the sound sent to listeners.");
    sample(out, "beertv_sound_bytes_sent_total", "", sound.bytes_sent);
    family(out, "beertv_listening_sockets", "gauge", "Sockets the channel listens on.");
    sample(out, "beertv_listening_sockets", "{transport=\"telnet\"}", uint64_t(listening.telnet));
    sample(out, "beertv_listening_sockets", "{transport=\"ssh\"}", uint64_t(listening.ssh));
    sample(out, "beertv_listening_sockets", "{transport=\"http\"}", uint64_t(listening.http));
    family(out, "beertv_joins_total", "counter", "Viewers that joined.");
    sample(out, "beertv_joins_total", "", viewers.joins);
    family(out, "beertv_leaves_total", "counter", "Viewers that left or were closed.");
    sample(out, "beertv_leaves_total", "", viewers.leaves);
    family(out, "beertv_refused_total", "counter", "Connections turned away, by reason.");
    sample(out, "beertv_refused_total", "{reason=\"full\"}", viewers.refused_full);
    sample(out, "beertv_refused_total", "{reason=\"per_address\"}", viewers.refused_per_address);
    sample(out, "beertv_refused_total", "{reason=\"proxy_header\"}", gate.refused);
    sample(out, "beertv_refused_total", "{reason=\"proxy_timeout\"}", gate.expired + gate.pushed_out);
    sample(out, "beertv_refused_total", "{reason=\"ssh_handshake\"}",
           ssh.handshakes_expired + ssh.handshakes_pushed_out + ssh.turned_away);
    sample(out, "beertv_refused_total", "{reason=\"http_full\"}", http.turned_away);
    family(out, "beertv_skips_total", "counter", "Times a viewer's full connection made it skip ahead.");
    sample(out, "beertv_skips_total", "", viewers.skips);
    family(out, "beertv_bytes_sent_total", "counter", "Bytes of the show sent to viewers.");
    sample(out, "beertv_bytes_sent_total", "", viewers.bytes_sent);
    family(out, "beertv_balancer_checks_total", "counter", "Balancers' own connections (no client named) answered.");
    sample(out, "beertv_balancer_checks_total", "", gate.checks);
    family(out, "beertv_http_connections", "gauge", "HTTP connections open now.");
    sample(out, "beertv_http_connections", "", uint64_t(http.connections));
    family(out, "beertv_http_requests_total", "counter", "HTTP requests read.");
    sample(out, "beertv_http_requests_total", "", http.requests);
    family(out, "beertv_draining", "gauge", "1 after SIGTERM, until the channel closes.");
    sample(out, "beertv_draining", "", uint64_t(draining ? 1 : 0));
    family(out, "beertv_picture_lateness_seconds", "histogram",
           "From a picture's time to its last send to the viewers.");
    // Each le bucket must count everything up to its bound, while the stored counts are separate:
    // 4, 2, 1 go out as 4, 6, 7.
    uint64_t cumulative = 0;
    for (size_t i = 0; i < BUCKETS; ++i) {
        cumulative += lateness_counts[i].load(std::memory_order_relaxed);
        char labels[32];
        std::snprintf(labels, sizeof labels, "{le=\"%g\"}", LATENESS_BUCKETS_SECONDS[i]);
        sample(out, "beertv_picture_lateness_seconds_bucket", labels, cumulative);
    }
    // The total read after the buckets is never below their sum.
    const uint64_t total = std::max(cumulative + lateness_counts[BUCKETS].load(std::memory_order_relaxed),
                                    lateness_total.load(std::memory_order_relaxed));
    // The same value serves +Inf and the count below, as the format needs the two to agree.
    sample(out, "beertv_picture_lateness_seconds_bucket", "{le=\"+Inf\"}", total);
    sample(out, "beertv_picture_lateness_seconds_sum", "", double(lateness_sum_ns.load(std::memory_order_relaxed)) / 1e9);
    sample(out, "beertv_picture_lateness_seconds_count", "", total);
    reply.content_type = METRICS_TYPE;
}

void health_page(const http_request&, http_reply& reply) {
    reply.content_type = HEALTH_TYPE;
    if (draining) {
        reply.status = 503;
        reply.body = "draining\n";
        reply.retry_after_seconds = DRAINING_RETRY_SECONDS;
    } else {
        reply.body = "on the air\n";
    }
}

}  // namespace

bool add_metrics_pages(const listener_numbers& listeners) {
    listening = listeners;
    // && stops at the first failure: when /metrics is not added, /healthz is not tried.
    return add_http_page("/metrics", metrics_page) && add_http_page("/healthz", health_page);
}

void record_picture_lateness(int64_t nanoseconds) {
    const double seconds = double(nanoseconds) / 1e9;
    // Looks for the first bound not below the value: 3,000,000 ns is 0.003 s, which passes 0.001
    // and 0.0025 and stops at 0.005, index 2. Exactly 0.001 s stays at index 0, since le includes
    // its bound, and 3 s passes all 11 bounds into the +Inf slot.
    size_t bucket = 0;
    while (bucket < BUCKETS && seconds > LATENESS_BUCKETS_SECONDS[bucket]) ++bucket;
    // Relaxed order will do, as these counters guard no other data; a page may see one of the
    // three updated before the others.
    lateness_counts[bucket].fetch_add(1, std::memory_order_relaxed);
    lateness_total.fetch_add(1, std::memory_order_relaxed);
    lateness_sum_ns.fetch_add(uint64_t(nanoseconds), std::memory_order_relaxed);
}

void set_metrics_draining(bool now_draining) { draining = now_draining; }
