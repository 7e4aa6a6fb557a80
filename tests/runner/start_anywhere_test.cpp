// beertv --at TIME: the show started anywhere plays, from that frame on, the
// very sound a whole run plays there, and after the whole television as it
// stands then, the very bytes a whole run prints. A recording of the whole
// show (the recorder's fast run, the same sound as rada.wav) is the
// reference; its events are timed by the sound written before them.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../recorder/recording_check.h"
#include "replay/terminal_screen.h"
#include "runner/show_command.h"
#include "support/files.h"
#include "support/show_session.h"
#include "support/temp_directory.h"

using namespace std::chrono_literals;

namespace {

constexpr size_t WAV_HEADER_BYTES = 44;
constexpr size_t FRAME_BYTES = 4;

struct whole_run {
    std::string sound;  // sample frames only
    std::vector<cast_event> events;  // the "o" events, in order
    std::vector<uint64_t> event_frames;
};

const whole_run& reference() {
    static const whole_run run = [] {
        whole_run r;
        temp_directory dir("whole-run");
        const recording_run recording = run_recorder(dir.file("out"), {});
        EXPECT_TRUE(recording.exited && recording.status == 0) << recording.error_text;
        if (recording.wav.size() > WAV_HEADER_BYTES) r.sound = recording.wav.substr(WAV_HEADER_BYTES);
        for (const cast_event& e : recording.cast.events) {
            if (e.code != "o") continue;
            r.events.push_back(e);
            r.event_frames.push_back(frames_at(e.microseconds));
        }
        return r;
    }();
    return run;
}

std::string screen_of(const std::string& stream) {
    terminal_screen screen = blank_terminal_screen();
    feed_terminal(screen, stream);
    return screen_text(screen);
}

struct moment_case {
    const char* time;
    const char* where;
    uint32_t frame;        // the frame that time falls in
    int polls_before_esc;  // keyboard polls after the start that find no ESC; -1: no ESC at all
    // The whole run's events that come after the television is drawn: the
    // intro's typing polls after each burst, its closing pictures before
    // each, and each picture of the song is one event.
    int events_after_start;  // -1: all up to the ending
};

// 7.5 s: typing over the noise field, mid-burst (noise sound and noise
// picture draw on the same random numbers). 0:12: the message and its tone.
// 23.85 s: mid-picture, just before the second pattern starts (its countdown
// cut into the verse, every gate and effect drawn anew). The last picture,
// then the song's end.
const moment_case MOMENTS[] = {
    {"7.5", "typing over noise", 330750, 30, 30},
    {"0:12", "the message and its tone", 529200, 10, 11},
    {"23.85", "across the first pattern boundary", 1051785, 20, 21},
    {"12:27.473561", "the last picture", 32963584, -1, -1},
};

// Moments inside the intro keep what the whole run printed with the sound
// before them; in the song a picture follows its frame.
bool drawn_before_start(uint64_t event_frame, uint32_t start) {
    return start < uint32_t(INTRO_FRAMES) ? event_frame <= start : event_frame < start;
}

TEST(StartAnywhere, SoundAndStreamFromSeveralMomentsAreTheWholeRunsOwn) {
    const whole_run& whole = reference();
    ASSERT_EQ(whole.sound.size(), size_t(SHOW_FRAMES) * FRAME_BYTES);
    for (const moment_case& c : MOMENTS) {
        SCOPED_TRACE(std::string(c.time) + ", " + c.where);
        uint32_t frame = 0;
        ASSERT_TRUE(parse_show_time(c.time, &frame));
        ASSERT_EQ(frame, c.frame);

        temp_directory dir("at");
        show_options options = file_mode_in(dir.path());
        options.args.insert(options.args.end(), {"--at", c.time});
        options.stdout_to_pipe = true;
        options.input = show_input::pipe;
        if (c.polls_before_esc >= 0) options.pipe_input = std::string(size_t(c.polls_before_esc), '\0') + "\x1b";
        show_session show(options);
        ASSERT_TRUE(show.wait_exit(120s));
        EXPECT_EQ(show.exit_code(), 0);

        // The sound: the whole run's from that frame on.
        const std::string wav = read_file(dir.file("rada.wav"));
        ASSERT_GT(wav.size(), WAV_HEADER_BYTES);
        const std::string sound = wav.substr(WAV_HEADER_BYTES);
        EXPECT_TRUE(sound == whole.sound.substr(size_t(frame) * FRAME_BYTES, sound.size()))
            << "the sound from " << c.time << " differs from the whole run's";
        if (c.polls_before_esc < 0) {
            EXPECT_EQ(sound.size(), whole.sound.size() - size_t(frame) * FRAME_BYTES);
        }

        // The stream: the announcement, the television drawn whole as the
        // whole run shows it then, the whole run's events, the ending.
        const bool song_over = c.polls_before_esc < 0;
        std::string out = as_terminal_receives(show.output());
        const std::string announcement = "Passing beer to rada.wav\r\n";
        ASSERT_TRUE(out.starts_with(announcement));
        out.erase(0, announcement.size());
        const std::string ending = expected_ending(song_over ? SONG_OVER_ENDING : INTERRUPTED_ENDING);
        ASSERT_TRUE(out.ends_with(ending));
        out.erase(out.size() - ending.size());

        std::string before, after;
        size_t first_after = 0;
        while (first_after < whole.events.size() && drawn_before_start(whole.event_frames[first_after], frame))
            before += whole.events[first_after++].data;
        const size_t last = c.events_after_start < 0 ? whole.events.size() - 1  // all but the ending
                                                     : first_after + size_t(c.events_after_start);
        ASSERT_LE(last, whole.events.size());
        for (size_t i = first_after; i < last; ++i) after += whole.events[i].data;
        ASSERT_TRUE(out.ends_with(after)) << "what follows the start is not the whole run's stream";
        const std::string drawn = out.substr(0, out.size() - after.size());
        EXPECT_TRUE(drawn.starts_with("\r\n\x1b[K"))
            << "the television is not drawn afresh below the cursor";
        EXPECT_EQ(screen_of(drawn), screen_of(before));
    }
}

// A run in file mode with keys from a pipe, ended by an ESC after them
// (unless `keys` reaches the song's end first): its stream and its sound.
struct keyed_run {
    int status = -1;
    std::string out;    // after the announcement, as the terminal receives it
    std::string sound;  // the sample frames of rada.wav
};

keyed_run run_with_keys(const std::vector<std::string>& args, const std::string& keys) {
    temp_directory dir("keys");
    show_options options = file_mode_in(dir.path());
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.stdout_to_pipe = true;
    options.input = show_input::pipe;
    options.pipe_input = keys;
    show_session show(options);
    keyed_run run;
    if (!show.wait_exit(120s)) return run;
    run.status = show.exit_code();
    run.out = as_terminal_receives(show.output());
    const std::string announcement = "Passing beer to rada.wav\r\n";
    if (run.out.starts_with(announcement)) run.out.erase(0, announcement.size());
    const std::string wav = read_file(dir.file("rada.wav"));
    if (wav.size() > WAV_HEADER_BYTES) run.sound = wav.substr(WAV_HEADER_BYTES);
    return run;
}

// A frame as a time that --at reads back as that very frame.
std::string time_of(uint32_t frame) {
    const uint64_t nanoseconds = (uint64_t(frame) * 1'000'000'000 + SAMPLE_RATE - 1) / SAMPLE_RATE;
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%09llu", (unsigned long long)(nanoseconds / 1'000'000'000),
                  (unsigned long long)(nanoseconds % 1'000'000'000));
    return text;
}

std::string polls(size_t count) { return std::string(count, '\0'); }

constexpr char LEFT[] = "\x1b[D";
constexpr char RIGHT[] = "\x1bOC";  // in the terminal's application mode

struct seek_case {
    const char* where;
    const char* start;
    size_t polls_before;  // polls that find no key before the seek
    const char* key;
    // The frame made last before the seek, and where the seek goes: from
    // the picture or burst whose poll reads the key. The song polls after
    // each picture's frame, the typing after each burst, the closing
    // pictures before each burst.
    uint32_t seek_from;
    uint32_t seek_to;
    size_t polls_after;  // then ESC; none when the seek reaches the last picture
};

// --at 20 is song frame 153936; its 11th picture is song frame 176128.
// --at 10 (frame 441000) falls in closing burst 430; the 6th poll is before
// burst 436. --at 5 (frame 220500) falls in typing burst 215; the 3rd poll
// follows burst 217, ten seconds back is before the start. --at 740 is song
// frame 31905936; its 4th picture is song frame 31913984.
const seek_case SEEKS[] = {
    // On through the rest of the intro's noise into the song's pictures: the
    // random numbers drawn again as a whole run draws them.
    {"back from the song into the intro", "20", 10, LEFT, INTRO_FRAMES + 176128 + 1, INTRO_FRAMES + 176128 + 1 - 441000,
     400},
    {"on from the intro into the song", "10", 5, RIGHT, 436 * 1024, 436 * 1024 + 441000, 20},
    {"back past the start", "5", 2, LEFT, 218 * 1024, 0, 25},
    {"on past the end: the last picture", "740", 3, RIGHT, INTRO_FRAMES + 31913984 + 1, SHOW_FRAMES - 2048, 0},
};

// A seek is --at from the frame it goes to: the sound made up to the key,
// then exactly the sound and stream of a show started there.
TEST(StartAnywhere, LeftAndRightGoTenSecondsAsAShowStartedThereWould) {
    const whole_run& whole = reference();
    ASSERT_EQ(whole.sound.size(), size_t(SHOW_FRAMES) * FRAME_BYTES);
    for (const seek_case& c : SEEKS) {
        SCOPED_TRACE(c.where);
        const std::string ending = c.polls_after > 0 ? polls(c.polls_after) + "\x1b" : "";
        const keyed_run sought = run_with_keys({"--at", c.start}, polls(c.polls_before) + c.key + ending);
        const keyed_run started_there = run_with_keys({"--at", time_of(c.seek_to)}, ending);
        EXPECT_EQ(sought.status, 0);
        ASSERT_EQ(started_there.status, 0);

        uint32_t start = 0;
        ASSERT_TRUE(parse_show_time(c.start, &start));
        const size_t before_bytes = size_t(c.seek_from - start) * FRAME_BYTES;
        ASSERT_EQ(sought.sound.size(), before_bytes + started_there.sound.size());
        EXPECT_TRUE(sought.sound.substr(0, before_bytes) == whole.sound.substr(size_t(start) * FRAME_BYTES, before_bytes))
            << "the sound up to the key is not the whole run's";
        EXPECT_TRUE(sought.sound.substr(before_bytes) == started_there.sound) << "the sound after the seek";
        EXPECT_TRUE(started_there.sound ==
                    whole.sound.substr(size_t(c.seek_to) * FRAME_BYTES, started_there.sound.size()));
        EXPECT_TRUE(sought.out.ends_with("\x1b[u" + started_there.out))
            << "the stream after the seek is not that of a show started there";
    }
}

// Space pauses and resumes: the sound and the picture go on with the very
// next frame, as if nothing had happened; meanwhile one line below the
// television says so, and it is gone afterwards. Bytes typed during the
// pause are read and ignored.
TEST(StartAnywhere, SpacePausesAndResumesWithNothingLostOrDoubled) {
    const std::string paused_keys = polls(5) + " " + "x\0y" + " " + polls(10) + "\x1b";
    const keyed_run paused = run_with_keys({"--at", "30"}, paused_keys);
    const keyed_run plain = run_with_keys({"--at", "30"}, polls(16) + "\x1b");
    ASSERT_EQ(paused.status, 0);
    ASSERT_EQ(plain.status, 0);
    EXPECT_TRUE(paused.sound == plain.sound) << "the sound with a pause differs from the sound without";
    const size_t said = paused.out.find("Paused at 0:30.");
    ASSERT_NE(said, std::string::npos);
    EXPECT_NE(paused.out.find("space goes on", said), std::string::npos);
    // The line below the television, then the same line erased.
    const std::string status_row = "\x1b[u\x1b[18B\r";
    EXPECT_NE(paused.out.find(status_row + "\x1b[K", said), std::string::npos) << "the status line is not removed";
    terminal_screen with_pause = blank_terminal_screen();
    feed_terminal(with_pause, paused.out.substr(0, paused.out.rfind("\x1b[u\x1b[K")));
    terminal_screen without = blank_terminal_screen();
    feed_terminal(without, plain.out.substr(0, plain.out.rfind("\x1b[u\x1b[K")));
    EXPECT_EQ(screen_text(with_pause), screen_text(without));
}

struct time_case {
    const char* text;
    bool valid;
    uint32_t frame;
};

const time_case TIMES[] = {
    {"0", true, 0},
    {"10", true, 441000},
    {"0:10", true, 441000},
    {"6:00", true, 360 * 44100},
    {"10.5", true, 463050},
    {"1:02.25", true, 62 * 44100 + 11025},
    {"007", true, 7 * 44100},
    {"0.0000226", true, 0},  // less than a frame: the first one
    {"747.519", true, 747 * 44100 + 22887},
    {"12:27.52", false, 0},  // the end itself: nothing left to show
    {"747.52", false, 0},
    {"748", false, 0},
    {"99999999999999999999", false, 0},
    {"-1", false, 0},
    {"-0", false, 0},
    {"+5", false, 0},
    {"", false, 0},
    {"ten", false, 0},
    {"5s", false, 0},
    {"1e2", false, 0},
    {".5", false, 0},
    {"5.", false, 0},
    {" 5", false, 0},
    {"1:60", false, 0},
    {"1:5", false, 0},
    {"1:005", false, 0},
    {"1:2:03", false, 0},
    {":30", false, 0},
};

TEST(StartAnywhere, TimesAreSecondsOrMinutesAndSecondsInsideTheShow) {
    for (const time_case& c : TIMES) {
        uint32_t frame = 12345;
        EXPECT_EQ(parse_show_time(c.text, &frame), c.valid) << "'" << c.text << "'";
        if (c.valid) {
            EXPECT_EQ(frame, c.frame) << "'" << c.text << "'";
        }
    }
}

// As the show decides it: the first argument that is no option of its own.
[[maybe_unused]] bool parse_file_mode_of(const std::vector<std::string>& args) {
    std::vector<std::string> storage{"beertv"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    show_command command;
    char error[256];
    parse_show_command(int(storage.size()), argv.data(), &command, error, sizeof error);
    return command.file_mode;
}

// Refused before anything is opened: status 2, one line naming the option,
// and an existing rada.wav as it was; the same through the launcher, which
// passes the values on however they look.
TEST(StartAnywhere, BadValuesAreRefusedBeforeAnythingIsOpened) {
    const std::vector<std::vector<std::string>> commands = {
        {"-d", "--at", "-5"},     {"-d", "--at", "748"},  {"-d", "--at", "12:27.52"},
        {"-d", "--at", "abc"},    {"-d", "--at", "1:75"}, {"-d", "--at", ""},
        {"-d", "--at"},           {"--at", "-1", "-d"},   {"-d", "--at", "5", "--at", "x"},
        // On the air: live only, from where the air is, and --epoch only there.
        {"--on-air", "-d"},       {"-d", "--on-air"},     {"--on-air", "--at", "5"},
        {"-d", "--epoch", "0"},   {"--on-air", "--epoch", "1.5"}, {"--on-air", "--epoch"},
        {"--on-air", "--epoch", "99999999999999999"},
    };
    const std::string launcher = BEERTV_BUILD_DIR "/bin/beertv";
    for (const std::string& program : {std::string(BEERTV_BINARY), launcher}) {
        for (const auto& args : commands) {
#if defined(__SANITIZE_ADDRESS__)
            // A sanitized show cannot have the bridge preloaded in front of
            // its runtime: through the launcher only what goes to rada.wav.
            if (program == launcher && !parse_file_mode_of(args)) continue;
#endif
            std::string shown = program;
            for (const auto& a : args) shown += " '" + a + "'";
            SCOPED_TRACE(shown);
            temp_directory dir("at-refused");
            ASSERT_TRUE(write_file(dir.file("rada.wav"), "an earlier show"));
            ASSERT_EQ(chmod(dir.file("rada.wav").c_str(), 0644), 0);
            show_options options;
            options.program = program;
            options.args = args;
            options.working_dir = dir.path();
            options.stdout_to_pipe = true;
            show_session show(options);
            ASSERT_TRUE(show.wait_exit(30s));
            EXPECT_EQ(show.exit_code(), 2);
            EXPECT_EQ(show.output(), "");
            const std::string error = show.error_text();
            EXPECT_TRUE(error.starts_with("beertv: --")) << error;
            EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
            EXPECT_EQ(read_file(dir.file("rada.wav")), "an earlier show");
            EXPECT_EQ(entry_names(dir.path()), std::vector<std::string>{"rada.wav"});
        }
    }
}

}  // namespace
