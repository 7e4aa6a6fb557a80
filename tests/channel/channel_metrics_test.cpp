// What monitoring reads from the channel's --http listener, with curl as
// the scraper (through the balancers' gate): /metrics in the Prometheus text format (read by Prometheus's
// own Python client's parser as well) counting what the test did to the channel,
// and /healthz turning 503 as soon as the channel drains.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <map>
#include <memory>
#include <sstream>

#include "channel_session.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

// Once a viewer has read this it has been let in and is being sent the picture, so the test waits
// for it before the next connection relies on the count.
const std::string TOP_OF_FRAME = ".-----";

// The head also carries whatever curl wrote to stderr, so a failed transfer explains itself in the
// test's messages.
struct scrape {
    std::string head, body;
};

// Each call writes to the same file names in dir and reads them back before it returns, so two
// calls must not overlap. The exit status is not looked at: callers search the head for the status
// line they expect.
scrape curl(const std::string& url, const temp_directory& dir) {
    const std::string program = find_program("curl");
    child_setup setup;
    // From 127.0.0.1, a balancer's address here: curl sends the PROXY header.
    setup.argv = {program, "-s", "-S", "--haproxy-protocol", "-D", dir.file("head"), "-o", dir.file("body"), url};
    setup.stderr_path = dir.file("curl.err");
    run_to_end(setup, 30s);
    return {read_file(dir.file("head")) + read_file(dir.file("curl.err")), read_file(dir.file("body"))};
}

// NAME{label="value",...} VALUE, split; false when the line is not one.
bool sample_parts(const std::string& line, std::string& name, std::string& labels, std::string& value) {
    // For beertv_refused_total{reason="full"} 1 the name ends at 20, the labels become
    // {reason="full"} with their braces, and the value is "1".
    size_t at = 0;
    while (at < line.size() && (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '_' || line[at] == ':')) ++at;
    if (at == 0 || std::isdigit(static_cast<unsigned char>(line[0]))) return false;
    name = line.substr(0, at);
    labels.clear();
    if (at < line.size() && line[at] == '{') {
        const size_t close = line.find('}', at);
        if (close == std::string::npos) return false;
        labels = line.substr(at, close + 1 - at);
        // label="value" pairs, comma-separated.
        for (size_t pair = 1; pair < labels.size() - 1;) {
            // In {reason="full"} the search from 1 finds =" at 7 and the closing quote at 13; pair
            // becomes 14, the index of the closing brace, and the loop ends. After a closing quote
            // only a comma or that brace may follow.
            const size_t equals = labels.find("=\"", pair);
            const size_t end_quote = equals == std::string::npos ? std::string::npos : labels.find('"', equals + 2);
            if (end_quote == std::string::npos || equals == pair) return false;
            pair = end_quote + 1;
            if (labels[pair] == ',') ++pair;
            else if (pair != labels.size() - 1) return false;
        }
        at = close + 1;
    }
    if (at >= line.size() || line[at] != ' ') return false;
    value = line.substr(at + 1);
    // A second space makes the line fail, so a sample with a timestamp after its value is refused.
    return !value.empty() && value.find(' ') == std::string::npos;
}

// Every sample by its name and labels, after checking the lines' form: a
// family's HELP and TYPE once, before its samples.
std::map<std::string, double> samples_of(const std::string& text, std::string& problems) {
    // Problems are appended to the caller's string rather than stopping the parse, so one run
    // reports every bad line it meets.
    std::map<std::string, double> samples;
    std::map<std::string, std::string> types;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("# TYPE ")) {
            std::istringstream words(line.substr(7));
            std::string name, type;
            words >> name >> type;
            if (types.count(name) != 0) problems += "TYPE twice: " + line + "\n";
            types[name] = type;
        } else if (line.starts_with("# HELP ")) {
        } else if (std::string name, labels, value; sample_parts(line, name, labels, value)) {
            // A histogram declares its TYPE under the bare name while its samples carry a suffix:
            // beertv_picture_lateness_seconds_bucket is looked up as
            // beertv_picture_lateness_seconds. The suffix is cut only when the full name has no
            // TYPE of its own, so a family really named with such an ending keeps its name.
            std::string family = name;
            for (const char* suffix : {"_bucket", "_sum", "_count"})
                if (types.count(family) == 0 && family.ends_with(suffix))
                    family = family.substr(0, family.size() - std::strlen(suffix));
            if (types.count(family) == 0) problems += "no TYPE before " + line + "\n";
            // The key is the name with its labels in the order they were written, so lookups must
            // spell them exactly the same way.
            samples[name + labels] = std::stod(value);
        } else {
            problems += "not a metrics line: " + line + "\n";
        }
    }
    return samples;
}

// The test first makes a known set of joins, refusals and one leave, then scrapes once and
// compares exact counts, and last sends SIGTERM to see the drain. The viewers a, b and the ssh
// client stay open throughout, because the gauges count them.
TEST(ChannelMetrics, CountWhatHappenedInThePrometheusFormatAndHealthTurnsWhileDraining) {
    ASSERT_FALSE(find_program("curl").empty()) << "curl is not installed (tools/packages-test has it)";
    const std::string ssh = find_program("ssh");
    ASSERT_FALSE(ssh.empty()) << "ssh is not installed (tools/packages-test has openssh-client)";
    temp_directory dir("channel-metrics");
    channel_instance channel(dir.path(), {"--http", "127.0.0.1:0", "--ssh", "127.0.0.1:0", "--host-key",
                                          dir.file("host_key"), "--proxy-from", "127.0.0.1", "--per-address", "1",
                                          "--max-viewers", "4", "--drain", "3", "--epoch",
                                          std::to_string(epoch_for_position(SONG_POSITION_SECONDS))});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const std::string base = "http://127.0.0.1:" + std::to_string(channel.http_port());

    // Two telnet viewers and one over ssh; one refused for its address and
    // one for a full channel; a balancer's check and a broken header.
    raw_viewer a(channel.port(), 0, "127.0.0.2"), b(channel.port(), 0, "127.0.0.3");
    ASSERT_TRUE(a.read_until_text(TOP_OF_FRAME, 30s));
    ASSERT_TRUE(b.read_until_text(TOP_OF_FRAME, 30s));
    child_setup client;
    client.argv = {ssh, "-tt", "-p", std::to_string(channel.ssh_port()), "-b", "127.0.0.4", "-o", "BatchMode=yes",
                   "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR",
                   "anyone@127.0.0.1"};
    client.stdout_path = dir.file("ssh.out");
    child_process over_ssh(client);
    ASSERT_TRUE(wait_until([&] { return read_file(dir.file("ssh.out")).find(TOP_OF_FRAME) != std::string::npos; },
                           30s, 50ms));
    // This has to come before c joins; with four viewers in, the channel would be full as well and
    // the reason no longer certain.
    raw_viewer again(channel.port(), 0, "127.0.0.2");
    EXPECT_TRUE(again.read_until_closed(10s));
    raw_viewer c(channel.port(), 0, "127.0.0.5");
    ASSERT_TRUE(c.read_until_text(TOP_OF_FRAME, 30s));
    raw_viewer over(channel.port(), 0, "127.0.0.6");
    EXPECT_TRUE(over.read_until_closed(10s));
    // Leaving gives the one counted leave and brings the viewers back from four to three.
    c.send_bytes("q");
    EXPECT_TRUE(c.read_until_closed(10s));
    raw_viewer check(channel.port());
    // A version 2 PROXY header with the LOCAL command: a 12-byte signature and 4 bytes more. The
    // length 16 is given because the text holds zero bytes, and a std::string made without it
    // would end at the first.
    check.send_bytes(std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16));
    EXPECT_TRUE(check.read_until_closed(10s));
    raw_viewer forged(channel.port());
    // Five numbers do not make an IPv4 address, so this counts as a refusal for proxy_header.
    forged.send_bytes("PROXY TCP4 1.2.3.4.5 127.0.0.1 1 2\r\n");
    EXPECT_TRUE(forged.read_until_closed(10s));

    // A listener to the sound, once it is coded.
    std::unique_ptr<raw_viewer> listener;
    EXPECT_TRUE(wait_until(
        [&] {
            // Each try replaces the previous connection, which is closed with its object; the one
            // that gets a 200 stays open, so the scrape finds one listener.
            listener = std::make_unique<raw_viewer>(channel.http_port(), 0, "127.0.0.7");
            listener->send_bytes("GET /sound.ogg HTTP/1.1\r\nHost: x\r\n\r\n");
            return listener->read_until_text("HTTP/1.1 200", 2s);
        },
        30s, 200ms));

    const scrape metrics = curl(base + "/metrics", dir);
    EXPECT_NE(metrics.head.find("HTTP/1.1 200"), std::string::npos) << metrics.head;
    EXPECT_NE(metrics.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << metrics.head;
    std::string problems;
    std::map<std::string, double> s = samples_of(metrics.body, problems);
    EXPECT_EQ(problems, "") << metrics.body;
    ASSERT_TRUE(write_file(dir.file("metrics.txt"), metrics.body));
    // The families as Prometheus's parser reads them: name, type, samples.
    child_setup parse;
    // A second, independent reader, so that a mistake shared by samples_of and the channel does
    // not pass. Python exits with an error when the import or the parse raises.
    parse.argv = {"/usr/bin/python3", "-c",
                  "import sys\n"
                  "from prometheus_client.parser import text_string_to_metric_families as families\n"
                  "for f in families(open(sys.argv[1]).read()): print(f.name, f.type, len(f.samples))\n",
                  dir.file("metrics.txt")};
    parse.stdout_path = dir.file("families.txt");
    parse.stderr_path = dir.file("parse.err");
    const child_result parsed = run_to_end(parse, 30s);
    ASSERT_TRUE(parsed.exited && parsed.status == 0)
        << "python3-prometheus-client (tools/packages-test) would not read it: " << read_file(dir.file("parse.err"));
    const std::string families = read_file(dir.file("families.txt"));
    // The last number is how many samples the family has, not their value: viewers has 2, one for
    // telnet and one for ssh, and the histogram has 14, its 12 buckets with the sum and the count.
    // The parser drops _total from a counter's name.
    for (const char* family : {"beertv_viewers gauge 2\n", "beertv_listening_sockets gauge 3\n", "beertv_listeners gauge 1\n", "beertv_joins counter 1\n",
                               "beertv_leaves counter 1\n", "beertv_refused counter 6\n", "beertv_skips counter 1\n",
                               "beertv_bytes_sent counter 1\n", "beertv_picture_lateness_seconds histogram 14\n"})
        EXPECT_NE(families.find(family), std::string::npos) << family << " in\n" << families;

    // Joins are a, b, the ssh client and c, which makes 4; c's leave takes the viewers to 2 + 1.
    // The refused connections, the check and the sound listener add no joins.
    const std::map<std::string, double> expected = {
        {"beertv_viewers{transport=\"telnet\"}", 2},
        {"beertv_viewers{transport=\"ssh\"}", 1},
        {"beertv_listening_sockets{transport=\"telnet\"}", 1},
        {"beertv_listening_sockets{transport=\"ssh\"}", 1},
        {"beertv_listening_sockets{transport=\"http\"}", 1},
        {"beertv_listeners", 1},
        {"beertv_joins_total", 4},
        {"beertv_leaves_total", 1},
        {"beertv_refused_total{reason=\"per_address\"}", 1},
        {"beertv_refused_total{reason=\"full\"}", 1},
        {"beertv_refused_total{reason=\"proxy_header\"}", 1},
        {"beertv_refused_total{reason=\"proxy_timeout\"}", 0},
        {"beertv_balancer_checks_total", 1},
        {"beertv_draining", 0},
    };
    // A missing sample compares as -1, so it cannot pass for one that is expected to be 0.
    for (const auto& [name, value] : expected) EXPECT_EQ(s.count(name) ? s[name] : -1, value) << name;
    // These depend on how long the test has run, so they get bounds instead of exact values.
    EXPECT_GT(s["beertv_bytes_sent_total"], 0);
    EXPECT_GE(s["beertv_skips_total"], 0);
    // The histogram: cumulative buckets up to +Inf, which is the count of pictures aired.
    double previous = 0;
    // The bounds are strings because they are part of the sample's key, and they stand in rising
    // order for the comparison with the bucket before.
    for (const char* le : {"0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "+Inf"}) {
        const std::string name = std::string("beertv_picture_lateness_seconds_bucket{le=\"") + le + "\"}";
        ASSERT_EQ(s.count(name), 1u) << name;
        EXPECT_GE(s[name], previous) << name;
        previous = s[name];
    }
    // The loop ended on +Inf, so previous holds that bucket's count.
    EXPECT_EQ(previous, s["beertv_picture_lateness_seconds_count"]);
    EXPECT_GT(s["beertv_picture_lateness_seconds_count"], 10);
    EXPECT_GT(s["beertv_picture_lateness_seconds_sum"], 0);

    const scrape healthy = curl(base + "/healthz", dir);
    EXPECT_NE(healthy.head.find("HTTP/1.1 200"), std::string::npos) << healthy.head;
    // SIGTERM starts the drain, during which the channel still answers http. The 503 and the last
    // scrape must both come before the drain set by --drain ends.
    channel.process().send(SIGTERM);
    scrape draining;
    EXPECT_TRUE(wait_until(
        [&] {
            draining = curl(base + "/healthz", dir);
            return draining.head.find("HTTP/1.1 503") != std::string::npos;
        },
        2s, 50ms))
        << draining.head;
    EXPECT_NE(draining.head.find("Retry-After:"), std::string::npos) << draining.head;
    s = samples_of(curl(base + "/metrics", dir).body, problems);
    EXPECT_EQ(s["beertv_draining"], 1);
    EXPECT_EQ(s["beertv_viewers{transport=\"telnet\"}"], 2);  // still watching
}

}  // namespace
