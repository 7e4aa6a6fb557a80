// The web page in real browsers, headless Chromium and Firefox ESR, driven by
// tests/recorder/web/drive_page.mjs, opened from file:// and from a local
// server that answers no range requests. Every screen the page shows is
// compared with the recorder's terminal run over the recording's events up
// to the page's time; the live page is compared with the channel's schedule
// at the host's clock. Screenshots land in the test's folder, or in
// BEERTV_WEB_SHOTS when that is set.
#include <gtest/gtest.h>

#include <cmath>

#include "music/sample_bank.h"
#include "page/captions.h"
#include "schedule/air_schedule.h"
#include "replay/screen_track.h"
#include "replay/terminal_screen.h"
#include "page/web_show_data.h"
#include "page_driver.h"
#include "recording_check.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"

using namespace std::chrono_literals;

namespace {

// Given to the recorder as --epoch and to air_position in schedule_at, so the page and the test
// reckon the airings from the same start. The live checks hold only while both take it from here.
constexpr int64_t LIVE_EPOCH = 1000;
// The allowance in seconds for the live page against the host's clock. It is added to half the
// time the sample took, and multiplied by 1000 where a check counts in milliseconds.
constexpr double IN_STEP_SECONDS = 0.050;

// The recorder's terminal after every event stamped at or before the time.
std::string state_at(const cast_recording& cast, double seconds) {
    // Each call replays the recording from a blank screen, so the result depends on the time alone
    // and not on earlier calls. The half frame lets a time that came from a frame number, and lost
    // a little in the division, still count that frame: 16.509388 s is 728064.01 frames, so an
    // event at frame 728064 is fed and one at 728065 is not.
    terminal_screen screen = blank_terminal_screen();
    for (const cast_event& e : cast.events)
        if (e.code == "o" && double(frames_at(e.microseconds)) <= seconds * 44100.0 + 0.5) feed_terminal(screen, e.data);
    // Markers ("m") are passed over above; they move no cursor and print nothing.
    return screen_text(screen);
}

// 44 bytes of header, then 4 bytes a frame, two channels of 16 bits. The subtraction is unsigned,
// so the WAV must hold at least its header; callers assert the recorder's status first.
uint64_t sound_frames_of(const recording_run& run) { return (run.wav.size() - 44) / 4; }

// The first "song" marker counts. Without one the result is 0, the same as a song that starts at
// once.
uint64_t song_frame_of(const cast_recording& cast) {
    for (const cast_event& e : cast.events)
        if (e.code == "m" && e.data == "song") return frames_at(e.microseconds);
    return 0;
}

// The recording's captions as the recorder computes them (the captions
// test holds those to the song), for the cue heard at a time.
caption_track captions_of(const cast_recording& cast, uint64_t sound_frames) {
    // The clips are decoded before zero_word_clip.length is read below. expect_player reads that
    // length again for the whole song, and relies on having called this function first.
    decode_all_clips();
    return countdown_captions(song_frame_of(cast), sound_frames, zero_word_clip.length);
}

// The caption text heard at a sound frame, as the driver reports words
// (spaces as underscores); "none" between the words.
std::string caption_at(const caption_track& track, double frame) {
    // A cue covers its start frame but not its end frame, so of two cues that touch only the later
    // one holds the shared frame. The first match in track order is returned.
    for (int i = 0; i < track.count; ++i) {
        const caption_cue& cue = track.cues[size_t(i)];
        if (double(cue.start_frame) <= frame && frame < double(cue.end_frame)) {
            std::string text = caption_text(cue.number);
            // The driver's words hold no spaces, so "99 (ninety-nine)" has to become
            // "99_(ninety-nine)" before the two can be compared.
            for (char& c : text)
                if (c == ' ') c = '_';
            return text;
        }
    }
    return "none";
}

// "start~end~text" of a cue as a browser's parser read it, against ours.
void expect_parsed_cue(const std::string& parsed, const caption_cue& cue) {
    // One assertion covers both separators: if the first is missing, first + 1 wraps to 0, the
    // second search starts over and finds nothing either.
    const size_t first = parsed.find('~'), second = parsed.find('~', first + 1);
    ASSERT_NE(second, std::string::npos) << parsed;
    // WebVTT times have three decimals, so the frame is rounded to whole milliseconds before it is
    // compared; 22050 is half the divisor. Frame 1000 is 22.68 ms: 1022050 / 44100 gives 23, hence
    // 0.023 s.
    const auto ms = [](uint64_t frame) { return double((frame * 1000 + 22050) / 44100) / 1000; };
    EXPECT_NEAR(std::stod(parsed.substr(0, first)), ms(cue.start_frame), 1e-6) << parsed;
    EXPECT_NEAR(std::stod(parsed.substr(first + 1, second - first - 1)), ms(cue.end_frame), 1e-6) << parsed;
    std::string text = caption_text(cue.number);
    for (char& c : text)
        if (c == ' ') c = '_';
    EXPECT_EQ(parsed.substr(second + 1), text);
}

// What axe-core found in one state of the page: nothing.
void expect_no_violations(const std::vector<page_check>& checks, const std::string& name) {
    // The count decides the test; the rules' names are only there to make a failure readable.
    if (const page_check* c = find_check(checks, name)) {
        EXPECT_EQ(c->number("violations"), 0) << name << ": " << c->word("rules");
        std::printf("%s: axe-core %s, %s violations\n", name.c_str(), c->word("version").c_str(), c->word("violations").c_str());
    }
}

// Every control at least 44 px each way, the television whole in the window.
void expect_phone_view(const page_check& c) {
    // Left edges are held to 0 and right edges to the window's width, for the television and for
    // the controls apart, since either can overflow without the other.
    EXPECT_GE(c.number("left"), 0);
    EXPECT_LE(c.number("right"), c.number("windowWidth")) << "the television fits a phone";
    EXPECT_GE(c.number("controlsLeft"), 0);
    EXPECT_LE(c.number("controlsRight"), c.number("windowWidth"));
    EXPECT_LE(c.number("pageWidth"), c.number("windowWidth")) << "nothing to scroll sideways";
    EXPECT_GE(c.number("smallest"), 44) << c.word("smallestId") << " is too small for a finger";
    std::printf("%s at %s px: cells of %s px, the smallest control %s px (%s)\n", c.name.c_str(),
                c.word("windowWidth").c_str(), c.word("cell").c_str(), c.word("smallest").c_str(), c.word("smallestId").c_str());
}

// Makes one short recording, lets the driver work through the page in the named browser, then
// looks up each reported state by name. States carry the prefix "file_" or "http_" after the way
// the page was opened. The expected screens come from state_at, not from the page's data, so an
// error in that data shows up as a difference.
void expect_player(const std::string& browser) {
    temp_directory dir("web-" + browser);
    const std::string out = dir.file("out");
    const recording_run recorded = run_recorder(out, {"--web", "--pictures", "150"});
    ASSERT_EQ(recorded.status, 0) << recorded.error_text;
    const cast_recording& cast = recorded.cast;
    const double total = double(sound_frames_of(recorded)) / 44100.0;
    const double song = double(song_frame_of(cast)) / 44100.0;
    const std::string ending = state_at(cast, total);
    // Were the last two screens alike, the comparisons with the ending further down would pass on
    // a page that stopped a moment too soon.
    ASSERT_NE(ending, state_at(cast, total - 0.1)) << "the ending is a screen of its own";
    const caption_track captions = captions_of(cast, sound_frames_of(recorded));
    ASSERT_EQ(captions.count, 3) << "the short recording says 99, 99, 98";
    // With no end to the sound, no cue is cut off by the short recording, so this track runs on
    // past the three cues above.
    const caption_track whole_song = countdown_captions(song_frame_of(cast), UINT64_MAX, zero_word_clip.length);
    // Written before the driver starts, as the check "http_track_whole-song.vtt" has the browser
    // parse this file out of the same folder.
    ASSERT_TRUE(write_file(out + "/whole-song.vtt", webvtt_text(whole_song)));

    const std::vector<page_check> checks = drive(browser, "player", out, dir);
    for (const std::string source : {"file", "http"}) {
        SCOPED_TRACE(source);
        auto check = [&](const std::string& name) { return find_check(checks, source + "_" + name); };
        if (const page_check* c = check("poster")) {
            // The poster is compared with the screen at the song's start, although the clock
            // beside it still reads 0:00.
            EXPECT_EQ(c->text, state_at(cast, song)) << "the poster is the television as the song starts";
            EXPECT_EQ(c->word("state"), "paused");
            EXPECT_NE(c->word("bigPlay"), "none");
            EXPECT_NEAR(c->number("total"), total, 1e-9) << "the length comes from the recording";
            EXPECT_EQ(c->word("time"), "0:00_/_0:23");
        }
        // The last seek goes back from 19.5 to 8, where a page that only added later writes to its
        // screen would keep text that had not been written yet.
        for (const char* t : {"3", "12", "16.509388", "17.25", "19.5", "8"}) {
            if (const page_check* c = check(std::string("seek_") + t)) {
                SCOPED_TRACE(c->name);
                EXPECT_NEAR(c->number("position"), std::stod(t), 1e-6);
                EXPECT_NEAR(c->number("sound"), std::stod(t), 1e-3) << "the sound went there too";
                // The screen is judged at the position the page reports, which the check above
                // ties to the time asked for.
                EXPECT_EQ(c->text, state_at(cast, c->number("position")));
            }
        }
        // The positions build on one another: from the song's start one ArrowRight adds 5 s, then
        // two ArrowLefts take off 10, which leaves song - 5. Reordering the driver's key presses
        // changes what belongs here.
        const struct {
            const char* name;
            double position;
        } keys[] = {{"key_End", total},
                    {"chapter_song", song},
                    {"key_ArrowRight", song + 5},
                    {"key_ArrowLeft_twice", song - 5},
                    {"key_Home", 0}};
        for (const auto& k : keys) {
            if (const page_check* c = check(k.name)) {
                SCOPED_TRACE(c->name);
                EXPECT_NEAR(c->number("position"), k.position, 1e-6);
                EXPECT_EQ(c->text, state_at(cast, k.position));
            }
        }
        if (const page_check* c = check("key_End")) {
            EXPECT_EQ(c->word("state"), "ended");
            EXPECT_EQ(c->word("bigPlay"), "Play_again");
        }
        // The big button says what it will do from where the show stands.
        const struct {
            // Together with key_End above this covers the button's three cases: "Play" at 0,
            // "Go_on" inside the show, "Play_again" at the end.
            const char* name;
            const char* label;
        } labels[] = {{"chapter_song", "Go_on"}, {"key_Home", "Play"}, {"key_End_then_ArrowLeft", "Go_on"}};
        for (const auto& l : labels) {
            if (const page_check* c = check(l.name)) {
                EXPECT_EQ(c->word("bigPlay"), l.label) << l.name;
            }
        }
        // Stepping back from the end has to leave the "ended" state too, not just move the
        // position.
        if (const page_check* c = check("key_End_then_ArrowLeft")) {
            EXPECT_EQ(c->word("state"), "paused");
            EXPECT_NEAR(c->number("position"), total - 5, 1e-6);
        }
        if (const page_check* c = check("chapters")) {
            EXPECT_EQ(c->word("chapters"), "Intro,Song,Ending") << "the short recording reaches no tenth count";
            EXPECT_EQ(c->number("marks"), 3) << "one mark a chapter on the seek bar";
            EXPECT_EQ(c->number("listed"), 3);
            EXPECT_EQ(c->word("barList"), "none") << "the browser draws no marks of its own beside ours";
        }
        // How far the show gets between the two key presses varies from run to run, so only a
        // least advance is asked for, and the screen is taken at the position where it stopped.
        if (const page_check* c = check("played")) {
            EXPECT_GT(c->number("position") - c->number("from"), 0.5) << "space played, space paused";
            EXPECT_EQ(c->word("state"), "paused");
            EXPECT_EQ(c->text, state_at(cast, c->number("position")));
        }
        // The text is held to the screen at the full length, which differs from the one a tenth of
        // a second earlier, as asserted at the start.
        if (const page_check* c = check("ended")) {
            EXPECT_EQ(c->word("state"), "ended");
            EXPECT_EQ(c->text, ending) << "the ending stays when the sound is over";
            EXPECT_EQ(c->word("time"), "0:23_/_0:23");
        }
        if (const page_check* c = check("fullscreen")) {
            EXPECT_EQ(c->word("full"), "player");
            EXPECT_GT(c->number("screenWidth"), 0.6 * c->number("windowWidth")) << "the screen grows with the window";
        }
        check("fullscreen_left");
        if (const page_check* c = check("phone")) expect_phone_view(*c);
    }

    // From the web host: captions, speed, volume, the keyboard, axe-core.
    for (const char* state : {"poster", "playing", "paused", "ended"}) expect_no_violations(checks, std::string("http_axe_") + state);
    // Commas at both ends make each id match as a whole: ",play," is not found inside "big-play".
    // Only reaching the controls is checked, not their order.
    if (const page_check* c = find_check(checks, "http_tab_order")) {
        const std::string reached = "," + c->word("reached") + ",";
        for (const char* id : {"big-play", "play", "seek", "captions", "mute", "volume", "speed", "chapter", "to-song",
                               "fullscreen"})
            EXPECT_NE(reached.find(std::string(",") + id + ","), std::string::npos) << id << " is not reached by Tab: " << reached;
    }
    int captions_seen = 0;
    for (const page_check& c : checks) {
        // rfind from position 0 is a test for the prefix.
        if (c.name.rfind("http_caption_", 0) != 0) continue;
        SCOPED_TRACE(c.name);
        // The moment is rounded to its nearest sound frame, since the cues begin and end on
        // frames.
        const std::string expected = caption_at(captions, std::floor(c.number("at") * 44100 + 0.5));
        EXPECT_EQ(c.word("caption"), expected) << "the caption is the number said there";
        EXPECT_EQ(c.word("shown"), "true");
        EXPECT_EQ(c.word("pressed"), "true") << "c turned the captions on";
        if (expected != "none") {
            ++captions_seen;
            // The live region is checked only within a word; between words nothing is asked of
            // what it last said.
            EXPECT_EQ(c.word("said"), "The_count:_" + expected) << "the live region tells the count";
        }
    }
    // Guards the loop above, which would also pass if every moment fell between the words or no
    // such check was reported.
    EXPECT_EQ(captions_seen, 4) << "four of the six moments fall in a word";
    if (const page_check* c = find_check(checks, "http_captions_off")) {
        EXPECT_EQ(c->word("shown"), "false");
        EXPECT_EQ(c->word("pressed"), "false");
    }
    // The first track is the recorder's own captions file, the second the one written above before
    // the driver ran. The struct keeps references, so both tracks must outlive it.
    const struct {
        const char* name;
        const caption_track& track;
    } tracks[] = {{"http_track_beertv.vtt", captions}, {"http_track_whole-song.vtt", whole_song}};
    for (const auto& t : tracks) {
        if (const page_check* c = find_check(checks, t.name)) {
            SCOPED_TRACE(t.name);
            // The count and the two outermost cues stand for the whole track. A track must have at
            // least one cue to be listed here, as cues[0] and cues[count - 1] are read.
            EXPECT_EQ(c->number("cues"), t.track.count) << "the browser's parser reads every cue";
            expect_parsed_cue(c->word("first"), t.track.cues[0]);
            expect_parsed_cue(c->word("last"), t.track.cues[size_t(t.track.count - 1)]);
        }
    }
    for (const double speed : {0.5, 2.0}) {
        std::vector<const page_check*> moments;
        // 0.5 and 2.0 are exact in binary, so comparing the speeds with == is sound.
        for (const page_check& c : checks)
            if (c.name.rfind("http_speed_", 0) == 0 && c.number("speed") == speed) moments.push_back(&c);
        // The rate below needs two moments, a first and a last.
        ASSERT_GE(moments.size(), 2u);
        for (const page_check* c : moments) {
            SCOPED_TRACE(c->name);
            EXPECT_EQ(c->number("rate"), speed);
            // The screen drawn is one for a time within a picture of the sound's.
            const double sound = c->number("sound") * 44100;
            // The screen drawn holds from drawnFrom until drawnUntil, and that span must come
            // within 2048 frames (46 ms) of the sound. With the sound at 10 s, frame 441000, it
            // may start no later than 443048 and must end after 438952.
            EXPECT_LE(c->number("drawnFrom"), sound + 2048) << "the screen runs ahead of the sound";
            EXPECT_GT(c->number("drawnUntil"), sound - 2048) << "the screen lags the sound";
        }
        // The rate is the show's time over the wall's time between the first and last moments, so
        // a steady offset in either clock cancels out. It may be off by 15 percent: 0.425 to 0.575
        // at half speed, 1.7 to 2.3 at double.
        const double played = moments.back()->number("sound") - moments.front()->number("sound");
        const double wall = moments.back()->number("wall") - moments.front()->number("wall");
        EXPECT_NEAR(played / wall, speed, 0.15 * speed) << "the sound runs at the speed chosen";
        std::printf("%s at %.1fx: %.3f s of the show in %.3f s\n", browser.c_str(), speed, played, wall);
    }
    if (const page_check* c = find_check(checks, "http_muted")) {
        EXPECT_NEAR(c->number("volume"), 0.3, 1e-6);
        EXPECT_EQ(c->word("muted"), "true");
        EXPECT_EQ(c->word("pressed"), "true");
        // Position against wall time shows that muting silences the show without pausing it.
        EXPECT_NEAR(c->number("played"), c->number("wall"), 0.25) << "muted, the show keeps its time";
    }
    if (const page_check* c = find_check(checks, "http_next_visit")) {
        EXPECT_NEAR(c->number("volume"), 0.3, 1e-6) << "the volume is kept between visits";
        EXPECT_NEAR(c->number("slider"), 0.3, 1e-6);
        EXPECT_EQ(c->word("muted"), "true") << "so is the mute";
        EXPECT_EQ(c->word("captions"), "true") << "opened muted, the page starts with the captions on";
    }
}

// The frame at the host time in milliseconds, by the channel's own function.
uint64_t schedule_at(double host_ms, uint64_t period) {
    // The time is split into whole seconds and nanoseconds for air_position: 1500.25 ms becomes 1
    // s and 500250000 ns. Taking the floor first keeps the remainder below one second.
    const double seconds = std::floor(host_ms / 1000);
    return air_position(int64_t(seconds), int64_t((host_ms - seconds * 1000) * 1e6), LIVE_EPOCH, period);
}

// Records once, has the driver sample the live page, and checks each sample in two steps: the
// page's frame against the schedule at the page's own time, then against the schedule at the
// host's time. The first finds an error in the page's arithmetic, the second one in its clock.
void expect_live(const std::string& browser) {
    temp_directory dir("live-" + browser);
    const std::string out = dir.file("out");
    const recording_run recorded =
        run_recorder(out, {"--web", "--live", "--epoch", std::to_string(LIVE_EPOCH), "--pictures", "150"});
    ASSERT_EQ(recorded.status, 0) << recorded.error_text;
    const cast_recording& cast = recorded.cast;
    const uint64_t sound_frames = sound_frames_of(recorded);
    // The schedule repeats after this many frames. Frames from sound_frames up to the period are
    // the break.
    const uint64_t period = air_period_frames(sound_frames);
    const std::string ending = state_at(cast, double(sound_frames) / 44100.0);

    const caption_track captions = captions_of(cast, sound_frames);
    const std::vector<page_check> checks = drive(browser, "live", out, dir);
    double worst = 0, latency = 0;
    int captions_seen = 0;
    for (const page_check& c : checks) {
        // These reports are no samples of the airing; the clock, axe-core and phone checks are
        // looked up by name after the loop.
        if (c.name.find("clock") != std::string::npos || c.name.find("axe") != std::string::npos ||
            c.name.find("phone") != std::string::npos)
            continue;
        SCOPED_TRACE(c.name);
        const double host_before = c.number("hostBefore"), host_after = c.number("hostAfter");
        // The page's own clock and schedule: the channel's function at the
        // page's time gives the page's frame.
        EXPECT_NEAR(double(schedule_at(c.number("ms"), period)), c.number("frame"), 1.0);
        // The page's time against the host's, both read around the sample.
        const double slack = (host_after - host_before) / 2000 + IN_STEP_SECONDS;
        const double truth = double(schedule_at((host_before + host_after) / 2, period)) / 44100.0;
        EXPECT_NEAR(c.number("frame") / 44100.0, truth, slack);
        const bool in_break = c.number("frame") >= double(sound_frames);
        // Tested first because a page not yet tuned in may be opened during the airing or the
        // break. The minimum covers both: in the break the shown frame stays at the sound's end,
        // which is the ending.
        if (c.name.find("before_tuning_in") != std::string::npos) {
            EXPECT_EQ(c.word("playing"), "false");
            EXPECT_EQ(c.number("shown"), std::min(c.number("frame"), double(sound_frames)));
            EXPECT_EQ(c.text, state_at(cast, c.number("shown") / 44100.0)) << "the airing as it stands";
        } else if (c.name.find("break") != std::string::npos) {
            EXPECT_TRUE(in_break);
            EXPECT_EQ(c.word("playing"), "false");
            EXPECT_EQ(c.text, ending) << "the ending stands in the break";
        } else {
            EXPECT_FALSE(in_break);
            EXPECT_EQ(c.word("playing"), "true");
            // The sound as heard: its time less the output's latency.
            const double sound = c.number("sound") - c.number("latency");
            EXPECT_NEAR(sound, truth, slack) << "the sound in step with the schedule";
            worst = std::max(worst, std::abs(sound - truth));
            latency = c.number("latency");
            // Tighter than the check against the schedule: the screen may differ from the sound
            // heard by one frame only, whatever the clock's error.
            EXPECT_NEAR(c.number("shown") / 44100.0, sound, 1.0 / 44100) << "the screen follows the sound";
            EXPECT_EQ(c.text, state_at(cast, c.number("shown") / 44100.0));
            // The driver reports no words between captions, where caption_at says "none".
            const std::string caption = c.word("caption").empty() ? "none" : c.word("caption");
            EXPECT_EQ(caption, caption_at(captions, c.number("shown"))) << "the caption at the air position";
            if (caption != "none") ++captions_seen;
            std::printf("%s at %.3f s: %s\n", c.name.c_str(), c.number("shown") / 44100, caption.c_str());
        }
    }
    for (const std::string source : {"file", "http"}) {
        if (const page_check* c = find_check(checks, source + "_clock")) {
            SCOPED_TRACE(c->name);
            // Here everything is in milliseconds: half the gap between the host readings, plus 50.
            const double slack = (c->number("hostAfter") - c->number("hostBefore")) / 2 + 1000 * IN_STEP_SECONDS;
            EXPECT_NEAR(c->number("pageHost"), (c->number("hostBefore") + c->number("hostAfter")) / 2, slack)
                << "the page's idea of the host's clock";
            // The page's clock counts as settled only when it came from the server, so its own
            // error bound is tested for that source alone.
            EXPECT_EQ(c->word("settled"), source == "http" ? "true" : "false");
            if (source == "http") {
                EXPECT_LT(c->number("error"), 1000 * IN_STEP_SECONDS);
            }
            std::printf("%s %s clock: %s, to within %s ms\n", browser.c_str(), source.c_str(), c->word("source").c_str(),
                        c->word("error").c_str());
        }
    }
    // These two keep the loop from passing on too few samples, or on samples that all missed the
    // captions.
    EXPECT_GE(checks.size(), 15u);
    EXPECT_GT(captions_seen, 0) << "some samples fall in a word";
    expect_no_violations(checks, "http_axe_live");
    if (const page_check* c = find_check(checks, "http_live_phone")) expect_phone_view(*c);
    // Both figures come from samples with the sound playing; those before tuning in and in the
    // break do not enter.
    std::printf("%s: the sound at most %.1f ms off the schedule, as heard through %.1f ms of output latency\n",
                browser.c_str(), 1000 * worst, 1000 * latency);
}

// Each test makes its own recording in a folder named after its browser, so none needs another to
// have run. An ASSERT in the helpers returns from the helper only, which is why each test does
// nothing after the call.
TEST(WebPage, ChromiumPlaysSeeksAndEndsFromAFileAndAPlainServer) { expect_player("chromium"); }
TEST(WebPage, FirefoxPlaysSeeksAndEndsFromAFileAndAPlainServer) { expect_player("firefox"); }
TEST(WebPage, ChromiumLivePageAirsInStepWithTheSchedule) { expect_live("chromium"); }
TEST(WebPage, FirefoxLivePageAirsInStepWithTheSchedule) { expect_live("firefox"); }

// The screens file holds exactly the recorder's terminal states.
TEST(WebPage, ScreenTrackHoldsTheTerminalStateForEveryTime) {
    // The size must be the recorder's, since screens are copied below by RECORDING_CELLS.
    cast_recording cast;
    cast.width = RECORDING_COLUMNS;
    cast.height = RECORDING_ROWS;
    // Two writes at one frame make one screen; a write that changes nothing
    // makes none; a sequence cut between writes carries on.
    cast.events = {{0, "o", "ab"}, {1000, "o", "\x1b["}, {1000, "o", "2Cx"}, {2000, "m", "song"},
                   {3000, "o", "\x1b[D"}, {4000000, "o", "\r\nend"}};
    // The three are "ab" at 0, "ab  x" at 1 ms, where the two halves of the escape sequence join
    // to move the cursor two columns right, and the one with "end" at 4 s. The marker and the lone
    // cursor move at 3 ms change no cell and add none.
    const screen_track track = make_screen_track(cast);
    ASSERT_EQ(screen_count(track), 3u);
    // 0.000999 and 0.001 both round to frame 44, so they must give one screen; 9.0 lies past the
    // last event, where the last screen stays.
    for (double seconds : {0.0, 0.000999, 0.001, 0.002, 0.5, 4.0, 9.0}) {
        SCOPED_TRACE(seconds);
        // Rounding down after adding a half picks the same events as state_at does: a whole frame
        // is at most x + 0.5 exactly when it is at most the floor of x + 0.5.
        const size_t index = screen_at(track, uint64_t(std::floor(seconds * 44100 + 0.5)));
        terminal_screen screen = blank_terminal_screen();
        // The track's cells are put into a blank terminal so that screen_text turns both sides
        // into text the same way.
        std::copy_n(screen_cells(track, index).data(), RECORDING_CELLS, screen.cells.data());
        EXPECT_EQ(screen_text(screen), state_at(cast, seconds));
    }
    // Seven bytes leave one over after the groups of three and need "=="; two bytes need a single
    // "=".
    EXPECT_EQ(base64("beertv!"), "YmVlcnR2IQ==");
    EXPECT_EQ(base64("tv"), "dHY=");
}

}  // namespace
