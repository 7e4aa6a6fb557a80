// The channel's sound over HTTP as listeners get it: the stream's pages,
// where in the show its sound lies against the air position, the players
// people have as clients, and a listener that stalls and comes back.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "channel/viewer_pool.h"
#include "channel_session.h"
#include "common/time_grid.h"
#include "recorder/output_files.h"
#include "sound_match.h"
#include "sound_stream.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"
#include "terminal_pane.h"

namespace {

constexpr long FRAME_TOLERANCE = 60 * SAMPLE_RATE / 1000;  // one codec frame at most

class ChannelSound : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The recordings first: their child processes end with exit(), which
        // would run this process's static destructors, the folder's too.
        epoch_ = epoch_for_position(SONG_POSITION_SECONDS);
        recorded_show_sound();
        dir_ = std::make_unique<temp_directory>("channel-sound");
        channel_ = std::make_unique<channel_instance>(
            dir_->path(), std::vector<std::string>{"--epoch", std::to_string(epoch_), "--http", "127.0.0.1:0", "--ssh",
                                                   "127.0.0.1:0", "--host-key", dir_->file("host_key")});
        early_reply_ = http_exchange(channel_->http_port(), "GET /sound.ogg HTTP/1.1\r\n\r\n", 5s);
        early_log_ = channel_->log();
        wait_until([] { return channel_->log().find("the sound and the page are ready") != std::string::npos; }, 60s, 50ms);
    }
    static void TearDownTestSuite() {
        channel_.reset();
        dir_.reset();
    }
    static std::unique_ptr<temp_directory> dir_;
    static std::unique_ptr<channel_instance> channel_;
    static int64_t epoch_;
    static std::string early_reply_, early_log_;
};
std::unique_ptr<temp_directory> ChannelSound::dir_;
std::unique_ptr<channel_instance> ChannelSound::channel_;
int64_t ChannelSound::epoch_ = 0;
std::string ChannelSound::early_reply_, ChannelSound::early_log_;

// A listener on a raw socket, its bytes timed.
struct listener {
    int fd = -1;
    timespec asked{}, first_byte{};
    std::string bytes;
    explicit listener(int port, int receive_buffer = 0) {
        fd = connect_loopback(port, receive_buffer);
        asked = realtime_now();
        const std::string request = "GET /sound.ogg HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (fd >= 0) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~listener() {
        if (fd >= 0) close(fd);
    }
    void read_for(std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) continue;
            char chunk[65536];
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            if (bytes.empty()) first_byte = realtime_now();
            bytes.append(chunk, size_t(n));
        }
    }
    std::string head() const { return bytes.substr(0, bytes.find("\r\n\r\n") + 4); }
    std::string body() const { return bytes.substr(bytes.find("\r\n\r\n") + 4); }
};

long seconds_to_frames(double s) { return long(s * SAMPLE_RATE); }

// Checks the pages: whole, checksums right, numbered without a gap, the
// granule growing by one packet a page; their count.
size_t expect_whole_pages(const std::string& body, const char* who) {
    size_t rest = 0;
    const std::vector<ogg_page_view> pages = ogg_pages_of(body, rest);
    EXPECT_GE(pages.size(), 3u) << who;
    if (pages.size() < 3) return 0;
    EXPECT_EQ(body.compare(pages[0].offset + 28, 8, "OpusHead"), 0) << who;
    EXPECT_EQ(body.compare(pages[1].offset + 28, 8, "OpusTags"), 0) << who;
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_TRUE(pages[i].crc_right) << who << " page " << i;
        EXPECT_EQ(pages[i].sequence, i) << who;
        EXPECT_EQ(pages[i].granule, i < 2 ? 0 : (i - 1) * 960) << who << " page " << i;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_LT(body.size() - rest, size_t(2000)) << who << ": only the last page may be cut (by the end of reading)";
    return pages.size();
}

TEST_F(ChannelSound, BeforeItIsCodedTheSoundIsAskedToWait) {
    ASSERT_TRUE(channel_->on_air()) << channel_->log();
    if (early_log_.find("the sound and the page are ready") != std::string::npos)
        GTEST_SKIP() << "the sound was coded before the first request could be made";
    EXPECT_EQ(early_reply_.substr(0, early_reply_.find("\r\n")), "HTTP/1.1 503 Service Unavailable") << early_reply_;
    EXPECT_NE(early_reply_.find("Retry-After: 5\r\n"), std::string::npos) << early_reply_;
}

TEST_F(ChannelSound, TheStreamStartsAtTheAirPositionAndIsTheShowsSound) {
    ASSERT_NE(channel_->log().find("the sound and the page are ready"), std::string::npos) << channel_->log();
    listener l(channel_->http_port());
    l.read_for(4s);
    const timespec done = realtime_now();
    EXPECT_EQ(l.head().substr(0, l.head().find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(l.head().find("Content-Type: audio/ogg\r\n"), std::string::npos) << l.head();
    EXPECT_NE(l.head().find("Cache-Control: no-store\r\n"), std::string::npos) << l.head();
    const size_t pages = expect_whole_pages(l.body(), "listener");
    // Ahead of the air by at most a second, never behind it.
    const double stream_seconds = double(pages - 2) * 0.02;
    const double listened = double(done.tv_sec - l.asked.tv_sec) + double(done.tv_nsec - l.asked.tv_nsec) / 1e9;
    EXPECT_LE(stream_seconds, listened + 1.0);
    EXPECT_GE(stream_seconds, listened - 0.2);

    const std::vector<float> decoded = decoded_frames(l.body(), dir_->path());
    ASSERT_FALSE(decoded.empty()) << read_file(dir_->file("ffmpeg.err"));
    const long from = air_position_at(epoch_, l.asked), to = air_position_at(epoch_, l.first_byte);
    const placed_sound placed = place_in_show(decoded, from, SAMPLE_RATE);
    EXPECT_GT(placed.similarity, 0.9);
    EXPECT_GE(placed.frame, from - FRAME_TOLERANCE) << "asked at frame " << from;
    EXPECT_LE(placed.frame, to + FRAME_TOLERANCE) << "answered by frame " << to;
}

// A player people have, told to write what it plays to a file rather than a
// sound card. "URL" and "OUT" in its arguments and environment stand for the
// stream and that file.
struct player_case {
    const char* program;
    std::vector<std::string> arguments, environment;
    // How ffmpeg is to read the file: nothing for a WAV; ffplay's is raw,
    // what it asks SDL for: 16 bits at the stream's 48 kHz, two channels.
    std::vector<std::string> file_format;
    bool never_ends_by_itself;  // ffplay stays on a live stream past -t
    bool as_nobody;             // VLC will not run as root
    std::string notes;          // what it always says on its standard error
};

std::string with_places(std::string text, const std::string& url, const std::string& out) {
    for (const auto& [place, value] : {std::pair{std::string("URL"), url}, std::pair{std::string("OUT"), out}})
        for (size_t at = text.find(place); at != std::string::npos; at = text.find(place, at + value.size()))
            text.replace(at, place.size(), value);
    return text;
}

TEST_F(ChannelSound, PlayersPeopleHavePlayTheStreamFromTheAir) {
    const std::string url = "http://127.0.0.1:" + std::to_string(channel_->http_port()) + "/sound.ogg";
    const std::vector<player_case> players = {
        {"ffmpeg",
         {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", "URL", "-t", "3", "-f", "wav", "OUT"},
         {},
         {},
         false,
         false,
         ""},
        {"ffplay",
         {"-hide_banner", "-loglevel", "error", "-nodisp", "-autoexit", "-t", "3", "URL"},
         {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=OUT"},
         {"-f", "s16le", "-ar", "48000", "-ac", "2"},
         true,
         false,
         "CRITICAL: You are using the SDL disk i/o audio driver!\nCRITICAL:  Writing to file [OUT].\n"},
        {"mpv",
         {"--no-config", "--really-quiet", "--no-video", "--ao=pcm", "--ao-pcm-file=OUT", "--length=3", "URL"},
         {},
         {},
         false,
         false,
         ""},
        {"cvlc",
         {"-q", "-I", "dummy", "--no-video", "--aout", "afile", "--audiofile-file", "OUT", "--audiofile-format", "s16",
          "--audiofile-channels", "2", "--run-time", "3", "--play-and-exit", "URL", "vlc://quit"},
         {"HOME=" + dir_->file("players")},
         {},
         false,
         true,
         ""},
    };
    const std::string place = dir_->file("players");
    std::filesystem::create_directories(place);
    std::filesystem::permissions(place, std::filesystem::perms::all);  // the nobody user writes there too
    const long three_seconds_at_48k = 3 * 48'000 * 4;
    for (const player_case& player : players) {
        SCOPED_TRACE(player.program);
        const std::string program = find_program(player.program);
        ASSERT_FALSE(program.empty()) << player.program << " is missing (tools/packages-test has it)";
        const std::string out = place + "/" + player.program + ".played";
        std::filesystem::remove(out);
        child_setup setup;
        setup.argv = {program};
        for (const std::string& a : player.arguments) setup.argv.push_back(with_places(a, url, out));
        for (const std::string& e : player.environment) setup.environment.push_back(with_places(e, url, out));
        setup.as_nobody = player.as_nobody;
        setup.stderr_path = place + "/" + player.program + ".err";
        const timespec started = realtime_now();
        child_result result;
        if (player.never_ends_by_itself) {
            child_process running(setup);
            EXPECT_TRUE(wait_until([&] { return read_file(out).size() >= size_t(three_seconds_at_48k * 98 / 100); },
                                   30s, 50ms));
            running.send(SIGTERM);
            result = running.wait(10s);
            EXPECT_TRUE(!result.timed_out && (result.exited || result.signal == SIGTERM));
        } else {
            result = run_to_end(setup, 30s);
            ASSERT_TRUE(result.exited && result.status == 0) << read_file(setup.stderr_path);
        }
        const timespec ended = realtime_now();
        EXPECT_EQ(read_file(setup.stderr_path), with_places(player.notes, url, out)) << "the player's complaints";

        // What it played, as the show's 44.1 kHz frames.
        child_setup convert;
        convert.argv = {find_program("ffmpeg"), "-hide_banner", "-nostdin", "-loglevel", "error", "-y"};
        convert.argv.insert(convert.argv.end(), player.file_format.begin(), player.file_format.end());
        convert.argv.insert(convert.argv.end(), {"-i", out, "-ar", std::to_string(SAMPLE_RATE), "-ac", "2", "-f",
                                                 "s16le", out + ".raw"});
        convert.stderr_path = out + ".convert.err";
        const child_result converted = run_to_end(convert, 30s);
        ASSERT_TRUE(converted.exited && converted.status == 0) << read_file(convert.stderr_path);
        const std::vector<float> decoded = stereo_frames(read_file(out + ".raw"), 0, SIZE_MAX);
        EXPECT_NEAR(double(decoded.size()), 3.0 * SAMPLE_RATE, 0.1 * SAMPLE_RATE);
        const long from = air_position_at(epoch_, started), to = air_position_at(epoch_, ended);
        const placed_sound placed = place_in_show(decoded, from, 3 * SAMPLE_RATE);
        EXPECT_GT(placed.similarity, 0.9);
        EXPECT_GE(placed.frame, from - FRAME_TOLERANCE);
        EXPECT_LE(placed.frame, to);
    }
}

std::vector<std::string> openssh(int port, const std::string& command) {
    return {find_program("ssh"), "-F", "/dev/null", "-o", "StrictHostKeyChecking=no", "-o",
            "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "BatchMode=yes", "-o",
            "IdentityFile=/nonexistent", "-p", std::to_string(port), "anyone@127.0.0.1", command};
}

// `ssh host sound` writes the same stream on its standard output; any other
// command is refused.
TEST_F(ChannelSound, OpensshWithSoundGetsTheStreamAndOtherCommandsAreRefused) {
    ASSERT_FALSE(find_program("ssh").empty()) << "the OpenSSH client is missing (tools/packages-test has it)";
    const int port = channel_->ssh_port();
    ASSERT_GT(port, 0) << channel_->log();
    child_setup setup;
    setup.argv = openssh(port, "sound");
    setup.stdout_path = dir_->file("ssh-sound.ogg");
    setup.stderr_path = dir_->file("ssh-sound.err");
    const timespec asked = realtime_now();
    child_process ssh(setup);
    const std::string& out = setup.stdout_path;
    ASSERT_TRUE(wait_until([&] { return read_file(out).size() > 4000; }, 20s)) << read_file(setup.stderr_path);
    const timespec first = realtime_now();
    std::this_thread::sleep_for(3s);
    const std::string body = read_file(out);
    expect_whole_pages(body, "ssh");
    const std::vector<float> decoded = decoded_frames(body, dir_->path());
    ASSERT_FALSE(decoded.empty()) << read_file(dir_->file("ffmpeg.err"));
    const long from = air_position_at(epoch_, asked), to = air_position_at(epoch_, first);
    const placed_sound placed = place_in_show(decoded, from, 2 * SAMPLE_RATE);
    EXPECT_GT(placed.similarity, 0.9);
    EXPECT_GE(placed.frame, from - FRAME_TOLERANCE);
    EXPECT_LE(placed.frame, to + FRAME_TOLERANCE);

    for (const char* refused : {"ls", "sound ", "cat /etc/passwd"}) {
        child_setup other;
        other.argv = openssh(port, refused);
        other.stdout_path = dir_->file("ssh-other.out");
        const child_result result = run_to_end(other, 20s);
        EXPECT_TRUE(result.exited && result.status != 0) << refused;
        EXPECT_EQ(read_file(dir_->file("ssh-other.out")), "") << refused;
    }
}

// A browser's <audio> plays the stream: headless Chromium, the element
// pointed at /sound.ogg from a page of the test's own, has enough of it to
// play and plays, without an error.
TEST_F(ChannelSound, ChromiumsAudioElementPlaysTheStream) {
    const std::string chromium = find_program("chromium");
    ASSERT_FALSE(chromium.empty()) << "chromium is missing (tools/packages-test has it)";
    const std::string page = dir_->file("audio.html");
    write_file(page, "<html><body><audio id=a src=\"http://127.0.0.1:" + std::to_string(channel_->http_port()) +
                         "/sound.ogg\" autoplay muted></audio><div id=out>waiting</div><script>\n"
                         "const a = document.getElementById('a');\n"
                         "a.play().catch(() => {});\n"
                         "setTimeout(() => { document.getElementById('out').textContent = 'ready=' + a.readyState +"
                         " ' paused=' + a.paused + ' error=' + (a.error && a.error.code) + ' moved=' + (a.currentTime > 0); },"
                         " 3000);\n</script></body></html>\n");
    child_setup setup;
    setup.argv = {chromium, "--headless=old", "--no-sandbox", "--disable-gpu", "--autoplay-policy=no-user-gesture-required",
                  "--user-data-dir=" + dir_->file("chromium-profile"), "--virtual-time-budget=5000", "--dump-dom",
                  "file://" + page};
    setup.stdout_path = dir_->file("dom.html");
    setup.stderr_path = dir_->file("chromium.err");
    const child_result result = run_to_end(setup, 30s);
    ASSERT_TRUE(result.exited && result.status == 0) << read_file(dir_->file("chromium.err"));
    EXPECT_NE(read_file(dir_->file("dom.html")).find("<div id=\"out\">ready=4 paused=false error=null moved=true</div>"),
              std::string::npos)
        << read_file(dir_->file("dom.html"));
}

// The channel serves its live page itself: index.html and beertv-show.js
// byte for byte what the recorder writes for the same epoch, beertv.ogg the
// show's whole sound, with the Date the page sets its clock by.
TEST_F(ChannelSound, ThePageIsTheRecordersLivePageForItsEpoch) {
    const std::string out = dir_->file("recorded");
    child_setup record;
    record.argv = {std::string(BEERTV_BUILD_DIR) + "/src/recorder/beertv-record", "--web", "--live", "--epoch",
                   std::to_string(epoch_), out};
    record.stderr_path = dir_->file("record.err");
    const child_result recorded = run_to_end(record, 120s);
    ASSERT_TRUE(recorded.exited && recorded.status == 0) << read_file(dir_->file("record.err"));
    const int port = channel_->http_port();
    const std::string folder = out + "/" + PAGE_FOLDER_NAME;
    for (const char* name : {PAGE_FILE_NAME, PAGE_SCREENS_FILE_NAME}) {
        const std::string path = std::string("/") + name;
        const std::string reply = http_exchange(port, "GET " + path + " HTTP/1.1\r\n\r\n", 10s);
        const std::string expected = read_file(folder + "/" + name);
        ASSERT_FALSE(expected.empty()) << name;
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK") << name;
        EXPECT_TRUE(reply.substr(reply.find("\r\n\r\n") + 4) == expected) << name << " differs from the recorder's";
    }
    const std::string root = http_exchange(port, "GET / HTTP/1.1\r\n\r\n", 10s);
    EXPECT_TRUE(root.substr(root.find("\r\n\r\n") + 4) == read_file(folder + "/" + PAGE_FILE_NAME));
    const std::string head = http_exchange(port, "HEAD / HTTP/1.1\r\n\r\n", 10s);
    EXPECT_NE(head.find("\r\nDate: "), std::string::npos) << head;
    EXPECT_EQ(head.find("\r\n\r\n") + 4, head.size()) << "a HEAD has no body";

    const std::string sound = http_exchange(port, "GET /beertv.ogg HTTP/1.1\r\n\r\n", 20s);
    EXPECT_NE(sound.find("Content-Type: audio/ogg\r\n"), std::string::npos);
    const std::vector<float> decoded = decoded_frames(sound.substr(sound.find("\r\n\r\n") + 4), dir_->path());
    EXPECT_NEAR(double(decoded.size()), double(recorded_timeline().show_frames), 2);
}

// A listener that stops reading is not queued for: reading again, it gets
// the rest of the page it was cut in, then the air's pages, and the
// listener beside it never missed a page.
TEST_F(ChannelSound, AStalledListenerSkipsAheadByWholePagesAndHoldsNobodyBack) {
    listener stalled(channel_->http_port(), 4096), steady(channel_->http_port());
    stalled.read_for(1s);
    const size_t before_stall = stalled.bytes.size();
    steady.read_for(5s);  // the stalled one reads nothing meanwhile
    stalled.read_for(3s);
    steady.read_for(10ms);
    const timespec done = realtime_now();
    ASSERT_GT(before_stall, 0u);

    const std::string body = stalled.body();
    size_t rest = 0;
    const std::vector<ogg_page_view> pages = ogg_pages_of(body, rest);
    EXPECT_LT(body.size() - rest, size_t(2000)) << "a torn page";
    for (size_t i = 0; i < pages.size(); ++i) {
        ASSERT_TRUE(pages[i].crc_right) << i;
        ASSERT_EQ(pages[i].sequence, i);
    }
    // It skipped: 9 s went by, and its stream holds what was on its way
    // when it stalled (its connection's small buffers) and the air after it.
    const double stream_seconds = double(pages.size() - 2) * 0.02;
    EXPECT_LT(stream_seconds, 7.5);
    // Its last two and a half seconds are the air's, 0.4 to 0.9 s ahead of
    // it (topped up every half second).
    ASSERT_GT(pages.size(), 150u);
    const size_t last = pages.size() - 125;
    std::string tail = body.substr(0, pages[2].offset) + body.substr(pages[last].offset, rest - pages[last].offset);
    const std::vector<float> decoded = decoded_frames(tail, dir_->path());
    ASSERT_FALSE(decoded.empty()) << read_file(dir_->file("ffmpeg.err"));
    const long expected = air_position_at(epoch_, done) - seconds_to_frames(2.5 - 0.65);
    const placed_sound placed = place_in_show(decoded, expected, 2 * SAMPLE_RATE);
    EXPECT_GT(placed.similarity, 0.9);
    EXPECT_NEAR(double(placed.frame), double(expected), 0.35 * SAMPLE_RATE) << "the air's pages after the stall";

    const size_t steady_pages = expect_whole_pages(steady.body(), "the steady listener");
    EXPECT_GE(double(steady_pages - 2) * 0.02, 9.0 - 0.3);

    kill(channel_->process().pid(), SIGUSR1);
    ASSERT_TRUE(wait_until([&] { return channel_->log().find(" listeners; in the last minute") != std::string::npos; }, 5s));
    const std::string log = channel_->log();
    const size_t at = log.rfind(" listeners; in the last minute");
    EXPECT_EQ(log.compare(log.rfind('\n', at) + 1, 17, "beertv-channel: 2"), 0) << log.substr(at - 20);
    const size_t skips = log.find(" skips", at);
    const size_t skip_count = std::stoul(log.substr(log.rfind(' ', skips - 1) + 1));
    EXPECT_GE(skip_count, 1u) << log.substr(at);
}

}  // namespace

namespace {

// A telnet viewer in the break is told, on a line of its own below the
// television, how to hear the sound; the television above it stays the
// air's, and the next airing's picture takes the line away.
TEST(ChannelBreak, TheBreakTellsTelnetViewersHowToHearTheSound) {
    const double show_seconds = double(recorded_timeline().show_frames) / SAMPLE_RATE;
    temp_directory dir("channel-break");
    const int64_t epoch = epoch_for_position(show_seconds + 1.0);
    channel_instance channel(dir.path(), {"--epoch", std::to_string(epoch), "--http", "127.0.0.1:0"});
    ASSERT_TRUE(channel.on_air()) << channel.log();
    const std::string line = "The sound: ffplay -nodisp http://127.0.0.1:" + std::to_string(channel.http_port()) +
                             "/sound.ogg";
    const std::string telnet = find_program("telnet");
    ASSERT_FALSE(telnet.empty()) << "telnet is not installed (tools/packages-test has it)";
    tmux_session session(dir.path(), telnet + " 127.0.0.1 " + std::to_string(channel.port()), 80, 24);
    ASSERT_TRUE(session.started());
    const auto row = [](const pane& p, int index) {
        std::string text = p.rows[size_t(index)];
        return text.erase(text.find_last_not_of(' ') + 1);
    };
    pane p;
    ASSERT_TRUE(wait_until([&] { return row(p = session.capture(), BREAK_LINE_ROW - 1) == line; }, 20s, 50ms))
        << session.capture().text();
    std::string television;
    for (int r = 0; r < RECORDING_ROWS; ++r) television += row(p, r) + "\n";
    const timespec now = realtime_now();
    EXPECT_TRUE(is_one_of(television, air_screens_between(epoch, now, now))) << television;
    for (int r = BREAK_LINE_ROW; r < 24; ++r) EXPECT_EQ(row(p, r), "") << r;
    // The next airing's picture, without the line.
    EXPECT_TRUE(wait_until([&] { return row(p = session.capture(), BREAK_LINE_ROW - 1).empty(); }, 15s, 100ms))
        << p.text();
    const double position = double(air_position_at(epoch, realtime_now())) / SAMPLE_RATE;
    EXPECT_LT(position, 2.0) << "the line went with the break";
}

}  // namespace
