// beertv-channel as viewers meet it on loopback: plain sockets that never
// negotiate, small windows, the keys that end a viewing, the limits, a
// stalled viewer, hundreds at once, input abuse, two instances in step, the
// end by SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <thread>

#include <fcntl.h>

#include "channel/telnet_protocol.h"
#include "channel_session.h"
#include "common/television_layout.h"
#include "common/time_grid.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

// Seconds into the air's period, handed to epoch_for_position by the tests that compare pictures;
// the telnet test joins its song case at the same 300.
constexpr double SONG_SECONDS = 300;
// Looked for in the raw bytes a viewer received, not on its screen. Finding it shows that a
// television has begun to arrive, not that it is complete, so the comparisons with the air read on
// for a while first.
const std::string TOP_OF_FRAME = ".-----";

// The viewer's screen is one the air showed while it was reading (allowing
// for the picture on its way when the reading began).
void expect_on_air(const raw_viewer& viewer, int64_t epoch, const timespec& from, const timespec& to) {
    // Taking off a whole second leaves tv_nsec alone, so no borrow is needed: a reading begun at
    // 100.2 s is compared with the air from 99.2 s on.
    timespec early = from;
    early.tv_sec -= 1;
    const std::vector<std::string> screens = air_screens_between(epoch, early, to);
    EXPECT_TRUE(is_one_of(screen_text(viewer.screen()), screens))
        << "viewer shows:\n" << screen_text(viewer.screen()) << "the air showed at last:\n" << screens.back();
}

TEST(ChannelViewers, ASocketThatNegotiatesNothingGetsTheOpeningThenTheTelevision) {
    temp_directory dir("channel");
    // The epoch has to be worked out just before the channel starts, because epoch_for_position
    // counts the start-up time from the moment of its call.
    const int64_t epoch = epoch_for_position(SONG_SECONDS);
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    raw_viewer viewer(channel.port());
    ASSERT_TRUE(viewer.connected());
    ASSERT_TRUE(viewer.read_until_text(TOP_OF_FRAME, 30s));
    // Equality, not a prefix: a viewer that answers nothing must get the opening commands and no
    // further ones.
    EXPECT_EQ(viewer.telnet_bytes(),
              std::string(reinterpret_cast<const char*>(TELNET_OPENING), sizeof TELNET_OPENING));
    // The join clears the screen and places everything absolutely.
    EXPECT_TRUE(viewer.shown_bytes().starts_with("\x1b[H\x1b[2J")) << viewer.shown_bytes().substr(0, 40);
    // The clock is read before the reading starts and again after it ends, so the picture left on
    // the screen falls between the two.
    const timespec from = realtime_now();
    viewer.read_for(1500ms);
    expect_on_air(viewer, epoch, from, realtime_now());
}

// From the break into the next airing: a viewer watching the ending gets
// the new airing's television drawn afresh, then its typing.
TEST(ChannelViewers, TheNextAiringFollowsTheBreakOnTheSameConnection) {
    temp_directory dir("channel");
    // The period is the show plus a break of 10 seconds. Joining 6 seconds before its end lands 4
    // seconds into the break, which leaves time to see the ending before the next airing starts.
    const double period_seconds = double(recorded_timeline().show_frames) / SAMPLE_RATE + 10;
    const int64_t epoch = epoch_for_position(period_seconds - 6);
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    raw_viewer viewer(channel.port());
    ASSERT_TRUE(viewer.send_bytes(naws(80, 24)));
    ASSERT_TRUE(viewer.read_until_text("Holy-Shit", 30s)) << viewer.shown_bytes();
    // The join itself began with a clear screen, so the search for the next one has to start
    // behind everything received so far.
    const size_t ending_at = viewer.shown_bytes().size();
    // The next airing begins with a redraw, which clears the screen.
    ASSERT_TRUE(wait_until(
        [&] {
            // The predicate must read the socket itself: shown_bytes grows only while the viewer
            // reads, so waiting alone would never find the redraw.
            viewer.read_for(50ms);
            return viewer.shown_bytes().find("\x1b[H\x1b[2J", ending_at) != std::string::npos;
        },
        30s));
    const timespec from = realtime_now();
    viewer.read_for(1500ms);
    expect_on_air(viewer, epoch, from, realtime_now());
    // The top left cell holds the first character of the frame, so the television stands in the
    // corner again after the redraw.
    EXPECT_EQ(viewer.screen().cells[0], '.') << screen_text(viewer.screen());
}

// The lines after the screen's clear, each no wider than a window of 40 columns.
void expect_lines_fit_40_columns(const std::string& shown) {
    const size_t clear = shown.rfind("\x1b[2J");
    ASSERT_NE(clear, std::string::npos) << shown;
    size_t from = clear + 4;
    for (size_t end; (end = shown.find("\r\n", from)) != std::string::npos; from = end + 2)
        EXPECT_LE(end - from, 40u) << shown.substr(from, end - from);
}

TEST(ChannelViewers, ASmallWindowIsToldTheSizeAndGetsTheTelevisionOnceBigEnough) {
    temp_directory dir("channel");
    const int64_t epoch = epoch_for_position(SONG_SECONDS);
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    // The widest windows that are still too small say so in lines that fit 40 columns too.
    for (const auto& [columns, rows] : {std::pair{65535, 17}, std::pair{64, 65535}}) {
        raw_viewer wide(channel.port());
        ASSERT_TRUE(wide.send_bytes("\xff\xfb\x1f" + naws(columns, rows)));
        ASSERT_TRUE(wide.read_until_text("the television needs 65x18\r\n", 30s)) << wide.shown_bytes();
        expect_lines_fit_40_columns(wide.shown_bytes());
    }
    raw_viewer viewer(channel.port());
    ASSERT_TRUE(viewer.send_bytes("\xff\xfb\x1f" + naws(40, 10)));
    ASSERT_TRUE(viewer.read_until_text("the television needs 65x18\r\n", 30s)) << viewer.shown_bytes();
    EXPECT_NE(viewer.shown_bytes().find("the window is 40x10"), std::string::npos);
    expect_lines_fit_40_columns(viewer.shown_bytes());
    viewer.read_for(500ms);
    EXPECT_EQ(viewer.shown_bytes().find(TOP_OF_FRAME), std::string::npos) << "a television in a window too small";
    ASSERT_TRUE(viewer.send_bytes(naws(TELEVISION_COLUMNS, TELEVISION_ROWS)));
    ASSERT_TRUE(viewer.read_until_text(TOP_OF_FRAME, 30s));
    const timespec from = realtime_now();
    viewer.read_for(1000ms);
    expect_on_air(viewer, epoch, from, realtime_now());
}

TEST(ChannelViewers, EscQCtrlCAndTelnetInterruptEndTheViewingWithAGoodbye) {
    temp_directory dir("channel");
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch_for_position(SONG_SECONDS))});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    // Escape, the letter q, Ctrl-C as byte 3, and telnet's IAC IP. Each ends its connection, so
    // each gets a viewer of its own.
    for (const std::string& key : {std::string("\x1b"), std::string("q"), std::string("\x03"), std::string("\xff\xf4")}) {
        raw_viewer viewer(channel.port());
        ASSERT_TRUE(viewer.read_until_text(TOP_OF_FRAME, 30s));
        // Three keys without a meaning go ahead in the same send, so the ending key has to be
        // found behind other input and not just as the first byte.
        ASSERT_TRUE(viewer.send_bytes("xyz" + key));
        EXPECT_TRUE(viewer.read_until_closed(10s)) << "key " << int(uint8_t(key[0]));
        EXPECT_TRUE(viewer.shown_bytes().ends_with("beertv-channel: thanks for watching\r\n"))
            << "key " << int(uint8_t(key[0]));
    }
}

// The status line asked for with SIGUSR1 counts this many refusals in its minute.
void expect_refusals_counted(channel_instance& channel, int refusals) {
    channel.process().send(SIGUSR1);
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, " %d refused,", refusals);
    EXPECT_TRUE(wait_until([&] { return channel.log().find(wanted) != std::string::npos; }, 10s)) << channel.log();
}

// The limits and the counts hold across the event loops: with several, the
// viewers that one address or the channel may have are spread over loops
// that count them together.
class ChannelLimits : public testing::TestWithParam<const char*> {};

TEST_P(ChannelLimits, OverTheLimitsALineSaysSoAndTheConnectionCloses) {
    temp_directory dir("channel");
    const std::string threads = GetParam();
    {
        channel_instance channel(dir.path(), {"--max-viewers", "2", "--threads", threads});
        ASSERT_TRUE(channel.on_air()) << channel.log();
        raw_viewer first(channel.port()), second(channel.port());
        ASSERT_TRUE(first.read_until_text(TOP_OF_FRAME, 30s));
        ASSERT_TRUE(second.read_until_text(TOP_OF_FRAME, 30s));
        raw_viewer third(channel.port());
        EXPECT_TRUE(third.read_until_closed(10s));
        EXPECT_EQ(third.shown_bytes(), "beertv-channel: the channel is full; try again later\r\n");
        expect_refusals_counted(channel, 1);
        EXPECT_TRUE(channel.status_line().starts_with("beertv-channel: 2 viewers;")) << channel.status_line();
        // A place that comes free is taken again.
        first.send_bytes("q");
        EXPECT_TRUE(first.read_until_closed(10s));
        raw_viewer fourth(channel.port());
        EXPECT_TRUE(fourth.read_until_text(TOP_OF_FRAME, 30s));
    }
    {
        channel_instance channel(dir.path(), {"--per-address", "2", "--threads", threads});
        ASSERT_TRUE(channel.on_air()) << channel.log();
        raw_viewer first(channel.port()), second(channel.port()), other(channel.port(), 0, "127.0.0.2");
        for (raw_viewer* v : {&first, &second, &other}) ASSERT_TRUE(v->read_until_text(TOP_OF_FRAME, 30s));
        raw_viewer third(channel.port());
        EXPECT_TRUE(third.read_until_closed(10s));
        EXPECT_EQ(third.shown_bytes(), "beertv-channel: too many viewers from your address\r\n");
        expect_refusals_counted(channel, 1);
        EXPECT_TRUE(channel.status_line().starts_with("beertv-channel: 3 viewers;")) << channel.status_line();
        other.read_available();
        EXPECT_FALSE(other.closed());
    }
}

INSTANTIATE_TEST_SUITE_P(EventLoops, ChannelLimits, testing::Values("1", "4"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) + "_loops";
                         });

// A descriptor limit the channel cannot raise: it says how many viewers
// that allows, takes that many and turns the next away with the usual line.
TEST(ChannelViewers, AHardDescriptorLimitIsMetWithFewerViewers) {
    // prlimit sets the limits and then becomes the channel by exec, so the child process started
    // here is the channel itself. With soft and hard limit both at 100 it cannot raise its own.
    const std::string prlimit = find_program("prlimit");
    ASSERT_FALSE(prlimit.empty()) << "prlimit (util-linux) is missing";
    temp_directory dir("channel");
    child_setup setup;
    setup.argv = {prlimit, "--nofile=100:100", BEERTV_CHANNEL_BINARY, "--listen", "127.0.0.1:0", "--max-viewers",
                  "1000", "--per-address", "1000"};
    setup.stderr_path = dir.file("channel.log");
    child_process channel(setup);
    int port = 0;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string log = read_file(dir.file("channel.log"));
            const size_t at = log.find("on the air at 127.0.0.1:");
            // The mark is 24 characters long, so the number starts right behind it. While the line
            // is missing the port stays 0 and the wait goes on.
            if (at != std::string::npos) port = std::atoi(log.c_str() + at + 24);
            return port > 0;
        },
        60s));
    const std::string log = read_file(dir.file("channel.log"));
    ASSERT_NE(log.find("the descriptor limit (100) allows 36 viewers, not 1000"), std::string::npos) << log;
    // Held by pointer because a raw_viewer can be neither copied nor moved, which a vector of the
    // objects themselves would need when it grows.
    std::vector<std::unique_ptr<raw_viewer>> viewers;
    for (int i = 0; i < 36; ++i) {
        viewers.push_back(std::make_unique<raw_viewer>(port));
        ASSERT_TRUE(viewers.back()->send_bytes(naws(80, 24)));
        // Each viewer is watching before the next one connects, so after the loop exactly the 36
        // allowed places are taken.
        ASSERT_TRUE(viewers.back()->read_until_text(TOP_OF_FRAME, 30s)) << i;
    }
    raw_viewer one_more(port);
    EXPECT_TRUE(one_more.read_until_closed(30s));
    EXPECT_EQ(one_more.shown_bytes(), "beertv-channel: the channel is full; try again later\r\n");
    // closed() reports only what a read has found, so the first viewer reads once more before it
    // is asked whether it is still connected.
    viewers.front()->read_available();
    EXPECT_FALSE(viewers.front()->closed());
}

// A viewer that stops reading holds only what its small buffers take; when
// it reads again it is back on the air within a couple of seconds, and a
// viewer beside it never waited for it.
TEST(ChannelViewers, AStalledViewerResumesOnTheAirAndHoldsNobodyBack) {
    temp_directory dir("channel");
    const int64_t epoch = epoch_for_position(SONG_SECONDS);
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    // The stalled viewer's own receive buffer is kept small, so what it holds
    // when it reads again is mostly what the channel kept for it.
    raw_viewer stalled(channel.port(), 4096), reading(channel.port());
    ASSERT_TRUE(stalled.send_bytes(naws(80, 24)));
    ASSERT_TRUE(stalled.read_until_text(TOP_OF_FRAME, 30s));
    // What the stalled viewer receives beyond this count, in its first read after the pause, is
    // what waited for it.
    const size_t before_stall = stalled.received();
    ASSERT_TRUE(reading.read_until_text(TOP_OF_FRAME, 30s));
    const size_t reading_before = reading.received();
    // Everything runs in one thread, so the stall is simply that only the other viewer is read
    // during these six seconds.
    reading.read_for(6s);
    {
        // Checked while the stalled viewer is still not being read, so a channel that waited for
        // it would be caught here.
        const timespec now = realtime_now();
        reading.read_for(500ms);
        expect_on_air(reading, epoch, now, realtime_now());
    }
    // Six seconds of the song are some 130 pictures, 120 KB; far less waited for the stalled viewer.
    stalled.read_available();
    // Taken before the long read below, which would add fresh pictures. The bound is half of what
    // the reading viewer got in about 6.5 seconds: at 120 KB in six seconds that is some 65 KB.
    const size_t kept = stalled.received() - before_stall;
    const timespec from = realtime_now();
    stalled.read_for(3s);
    expect_on_air(stalled, epoch, from, realtime_now());
    EXPECT_LT(kept, (reading.received() - reading_before) / 2) << "the stalled viewer was sent everything";
    EXPECT_FALSE(stalled.closed());
}

// The channel itself stopped (SIGSTOP) and continued: its viewers get the
// picture of the air position at once, then the pace, not the pictures they missed.
TEST(ChannelViewers, AfterTheChannelWasStoppedViewersGoStraightToTheAirPosition) {
    temp_directory dir("channel");
    const int64_t epoch = epoch_for_position(SONG_SECONDS);
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    raw_viewer viewer(channel.port());
    ASSERT_TRUE(viewer.send_bytes(naws(80, 24)));
    ASSERT_TRUE(viewer.read_until_text(TOP_OF_FRAME, 30s));
    viewer.read_for(500ms);
    channel.process().send(SIGSTOP);
    std::this_thread::sleep_for(3s);  // some 65 pictures missed
    viewer.read_available();
    const size_t from = viewer.shown_bytes().size();
    channel.process().send(SIGCONT);
    viewer.read_for(250ms);
    // A song picture's paint starts from the saved corner, four columns right and two rows down.
    const std::string paint = "\x1b[u\x1b[4C\x1b[2B";
    int pictures = 0;
    for (size_t at = viewer.shown_bytes().find(paint, from); at != std::string::npos;
         at = viewer.shown_bytes().find(paint, at + 1))
        ++pictures;
    // One picture for the air position, then some five in 250 ms at the pace.
    EXPECT_GE(pictures, 1);
    EXPECT_LE(pictures, 9);
    const timespec reading_from = realtime_now();
    viewer.read_for(1000ms);
    expect_on_air(viewer, epoch, reading_from, realtime_now());
}

TEST(ChannelViewers, HundredsOfViewersAtOnceAllSeeTheAir) {
    temp_directory dir("channel");
    const int64_t epoch = epoch_for_position(SONG_SECONDS);
    // The 300 viewers share one loopback address, so the limit per address is set above their
    // number.
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch), "--per-address", "500"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    constexpr int VIEWERS = 300;
    std::vector<std::unique_ptr<raw_viewer>> viewers;
    for (int i = 0; i < VIEWERS; ++i) {
        viewers.push_back(std::make_unique<raw_viewer>(channel.port()));
        ASSERT_TRUE(viewers.back()->connected()) << i;
        // Half of the viewers tell a window larger than the television, the other half never say
        // anything; both kinds must end up with the same screen.
        if (i % 2 == 0) viewers.back()->send_bytes(naws(100, 30));
    }
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end)
        for (auto& v : viewers) v->read_available();
    const timespec from = realtime_now();
    // Twenty rounds with a pause of 10 ms keep every viewer read for at least 200 ms, so that none
    // is left with an old picture when the screens are compared.
    for (int round = 0; round < 20; ++round) {
        for (auto& v : viewers) v->read_available();
        std::this_thread::sleep_for(10ms);
    }
    const timespec to = realtime_now();
    timespec early = from;
    early.tv_sec -= 1;
    // The air is replayed once and all viewers are compared with the same list, instead of once
    // for each of the 300.
    const std::vector<std::string> screens = air_screens_between(epoch, early, to);
    int on_air = 0;
    // A connection that closed keeps its last screen, which might still match, so it counts only
    // while open.
    for (auto& v : viewers) on_air += is_one_of(screen_text(v->screen()), screens) && !v->closed();
    EXPECT_EQ(on_air, VIEWERS);
}

// Random bytes, floods of telnet commands and a subnegotiation without end
// change nothing but the channel's patience: the viewer keeps watching.
TEST(ChannelViewers, InputAbuseIsReadAndDropped) {
    temp_directory dir("channel");
    const int64_t epoch = epoch_for_position(SONG_SECONDS);
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    // The fixed seed makes the noise the same in every run, so a failure can be repeated.
    std::mt19937 random(21);
    std::string noise;
    while (noise.size() < 300000) {
        const char c = char(random() % 256);
        // Escape, q and Ctrl-C would end the viewing and byte 255 would begin a telnet command, so
        // they are left out of the noise; the other 252 values stay in.
        if (c != 27 && c != 'q' && c != 3 && c != char(255)) noise += c;
    }
    std::string commands;
    // Every option is offered, requested and refused both ways (WILL, DO, WONT, DONT), each
    // command followed by IAC NOP. 40 rounds of 256 options and 4 verbs at 5 bytes make 204,800
    // bytes.
    for (int round = 0; round < 40; ++round)
        for (int option = 0; option < 256; ++option)
            for (char verb : {'\xfb', '\xfd', '\xfc', '\xfe'}) commands += std::string("\xff") + verb + char(option) + "\xff\xf1";
    // A window size subnegotiation that never gets its closing IAC SE: a mebibyte of data follows,
    // so the channel must not keep waiting for the end or store it all.
    std::string endless = "\xff\xfa\x1f";
    endless += std::string(1 << 20, 'A');

    for (const std::string* abuse : {&noise, &commands, &endless}) {
        raw_viewer viewer(channel.port());
        ASSERT_TRUE(viewer.read_until_text(TOP_OF_FRAME, 30s));
        for (size_t at = 0; at < abuse->size(); at += 8192) {
            // Reading between the pieces keeps the viewer's own pictures from piling up during the
            // flood. The last piece may be short: 300,000 bytes are 36 full pieces and 5,088
            // bytes.
            ASSERT_TRUE(viewer.send_bytes(abuse->substr(at, 8192)));
            viewer.read_available();
        }
        const timespec from = realtime_now();
        viewer.read_for(1500ms);
        expect_on_air(viewer, epoch, from, realtime_now());
        EXPECT_FALSE(viewer.closed());
        // Beyond the opening there is room for one answer of 3 bytes for each of 256 options in
        // each direction, 1,536 bytes. Answering each of the 40,960 commands would take 122,880.
        EXPECT_LE(viewer.telnet_bytes().size(), sizeof TELNET_OPENING + 2 * 256 * 3);
    }
    raw_viewer after(channel.port());
    EXPECT_TRUE(after.read_until_text(TOP_OF_FRAME, 30s));
}

TEST(ChannelViewers, TwoInstancesStartedApartShowTheSameMoment) {
    temp_directory dir("channel");
    // The epoch is all the two channels share. The second starts later, so a picture counted from
    // its own start would be behind the first one's.
    const int64_t epoch = epoch_for_position(SONG_SECONDS);
    channel_instance first(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(first.on_air()) << first.log();
    std::this_thread::sleep_for(2s);
    channel_instance second(dir.path(), {"--epoch", std::to_string(epoch)});
    ASSERT_TRUE(second.on_air()) << second.log();
    raw_viewer a(first.port()), b(second.port());
    ASSERT_TRUE(a.read_until_text(TOP_OF_FRAME, 30s));
    ASSERT_TRUE(b.read_until_text(TOP_OF_FRAME, 30s));
    // Both viewers are read in turn so that neither falls behind while the other catches up.
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        a.read_available();
        b.read_available();
    }
    // Both at the same picture, or one apart when a new one was on its way.
    const timespec from = realtime_now();
    a.read_available();
    b.read_available();
    const timespec to = realtime_now();
    timespec early = from;
    // A narrower margin than elsewhere, 200 ms, since the two must agree. With 100 ms on the clock
    // the subtraction gives -100 ms, which the borrow turns into 900 ms of the second before.
    early.tv_nsec -= 200'000'000;
    if (early.tv_nsec < 0) early.tv_nsec += 1'000'000'000, --early.tv_sec;
    const std::vector<std::string> screens = air_screens_between(epoch, early, to);
    EXPECT_TRUE(is_one_of(screen_text(a.screen()), screens)) << screen_text(a.screen());
    EXPECT_TRUE(is_one_of(screen_text(b.screen()), screens)) << screen_text(b.screen());
}

TEST(ChannelViewers, SigtermGivesEveryViewerAnEndingLineAndExitsZero) {
    temp_directory dir("channel");
    channel_instance channel(dir.path(), {});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    raw_viewer a(channel.port()), b(channel.port());
    ASSERT_TRUE(a.read_until_text(TOP_OF_FRAME, 30s));
    ASSERT_TRUE(b.read_until_text(TOP_OF_FRAME, 30s));
    // Sent while both viewers are known to be watching, so both goodbyes come from the channel's
    // closing.
    channel.process().send(SIGTERM);
    for (raw_viewer* v : {&a, &b}) {
        EXPECT_TRUE(v->read_until_closed(10s));
        // The line comes behind all the television bytes, so only the end of what was received is
        // compared.
        EXPECT_TRUE(v->shown_bytes().ends_with("beertv-channel: the channel is closing; goodbye\r\n"));
    }
    const child_result result = channel.process().wait(10s);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.status, 0);
}

// Socket activation as systemd does it: the listening socket is descriptor
// 3, LISTEN_FDS says one, LISTEN_PID names the channel.
TEST(ChannelViewers, TakesItsListeningSocketFromTheServiceManager) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left 0, so the kernel picks a free one; getsockname below puts it into the
    // address for the viewer to use.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // dup2 onto the same number does nothing and would leave close-on-exec set, so a listener
        // that is already 3 has the flag cleared instead. A copy made by dup2 starts without it.
        if (listener == 3)
            fcntl(3, F_SETFD, 0);
        else
            dup2(listener, 3);
        setenv("LISTEN_FDS", "1", 1);
        // Set in the child because its process id is known only after the fork; exec keeps that
        // id, so it is still the channel's.
        setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        execl(BEERTV_CHANNEL_BINARY, BEERTV_CHANNEL_BINARY, static_cast<char*>(nullptr));
        // Reached only when exec fails. Leaving by _exit keeps the child from running on as a
        // second copy of the test program, and 127 fails the status check at the end.
        _exit(127);
    }
    // The child holds its own copy, so the socket goes on listening. A connection made before the
    // channel is ready waits in the backlog, which is why no log line is awaited here.
    close(listener);
    raw_viewer viewer(ntohs(address.sin_port));
    EXPECT_TRUE(viewer.connected());
    EXPECT_TRUE(viewer.read_until_text(TOP_OF_FRAME, 30s));
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
