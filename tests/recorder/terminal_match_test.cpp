// The recorder's terminal against a real one: tmux, 65x19, fed the recorded
// stream, and asciinema's own player playing the recording in it.
#include <gtest/gtest.h>

#include <thread>
#include <memory>

#include "replay/terminal_screen.h"
#include "replay/text_lines.h"
#include "recording_check.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"

using namespace std::chrono_literals;

namespace {

constexpr uint32_t PICTURES = 40;

// A private tmux server on a socket inside the given directory, so kill-server in the destructor
// cannot end anybody else's sessions. The socket, the "done" file and the captures all live in
// that directory, which must therefore outlive the pane.
class tmux_pane {
  public:
    tmux_pane(const std::string& directory, const std::string& command) : directory_(directory) {
        tmux_ = find_program("tmux");
        socket_ = directory + "/tmux.socket";
        // The status line would otherwise compete with the show for the 19 rows.
        write_file(directory + "/tmux.conf", "set -g status off\nset -g remain-on-exit on\n");
        // Without tmux on the machine the && stops here: started_ stays false and the destructor
        // has no server to kill.
        started_ = !tmux_.empty() && run({"-f", directory + "/tmux.conf", "new-session", "-d", "-c", directory, "-x",
                                          std::to_string(RECORDING_COLUMNS), "-y", std::to_string(RECORDING_ROWS),
                                          "-s", "replay", command});
    }
    ~tmux_pane() {
        if (started_) run({"kill-server"});
    }
    bool started() const { return started_; }

    // The screen as screen_text gives it, and the cursor, once the pane's
    // command has touched its "done" file and the pane has stopped changing.
    std::string settled_text() {
        // Waits at most 60 s (600 times 100 ms). After that the screen is taken as it stands, so a
        // stuck command ends in a failed comparison and not in a hang.
        for (int i = 0; i < 600 && file_size(directory_ + "/done") < 0; ++i) std::this_thread::sleep_for(100ms);
        std::string last = text();
        for (int i = 0; i < 200; ++i) {
            std::this_thread::sleep_for(100ms);
            const std::string now = text();
            // The command can be done writing while tmux is still drawing, so two equal captures
            // at the very start prove little. With i >= 3 the earliest return is after the fourth
            // wait, about 400 ms in.
            if (now == last && i >= 3) return now;
            last = now;
        }
        return last;
    }

  private:
    std::string text() {
        const std::string capture = directory_ + "/capture.txt";
        child_setup setup;
        setup.argv = {tmux_, "-S", socket_, "capture-pane", "-p", "-t", "replay"};
        setup.environment = {"TMUX"};
        setup.stdout_path = capture;
        run_to_end(setup, 10s);
        std::string pane = read_file(capture);
        // This answer goes to the same capture file, which is why the pane's text was read out
        // first.
        setup.argv = {tmux_, "-S", socket_, "display-message", "-p", "-t", "replay", "#{cursor_x},#{cursor_y}"};
        run_to_end(setup, 10s);
        return normalised(pane) + "cursor " + read_file(capture);
    }

    bool run(const std::vector<std::string>& arguments) {
        return run_tmux_command(tmux_, socket_, directory_, arguments);
    }

    // Lines without trailing blanks, exactly 19 of them.
    static std::string normalised(const std::string& pane) {
        std::string out;
        int rows = 0;
        for (const std::string_view view : text_lines(pane)) {
            if (rows == RECORDING_ROWS) break;
            std::string line(view);
            // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the
            // whole row is erased.
            line.erase(line.find_last_not_of(' ') + 1);
            out += line + "\n";
            ++rows;
        }
        // A capture of 3 lines gets 16 empty ones here, so both sides of a comparison have the
        // same number of rows.
        for (; rows < RECORDING_ROWS; ++rows) out += "\n";
        return out;
    }

    std::string directory_, tmux_, socket_;
    bool started_ = false;
};

// The expected side of the comparison, which must keep the layout of tmux_pane::text(): the rows,
// then "cursor column,row" and a newline.
std::string interpreted(const std::string& stream) {
    terminal_screen screen = blank_terminal_screen();
    feed_terminal(screen, stream);
    return screen_text(screen) + "cursor " + std::to_string(screen.column) + "," + std::to_string(screen.row) + "\n";
}

struct recorded_stream {
    temp_directory dir{"terminal-match"};
    recording_run run;
    // Both shorter streams are beginnings of whole, so each can be fed to a blank terminal by
    // itself.
    std::string through_intro, through_pictures, whole;
};

// The recorder runs once, at the first call, and both tests share the result. If that run fails,
// their check of its status reports it.
const recorded_stream& recorded() {
    // Destroyed at the program's exit, and its folder with it.
    static const std::unique_ptr<recorded_stream> r([] {
        auto* r = new recorded_stream;
        r->run = run_recorder(r->dir.file("out"), {"--pictures", std::to_string(PICTURES)});
        bool in_song = false;
        for (const cast_event& e : r->run.cast.events) {
            // The first marker ends the intro; in_song is never reset, so later markers change
            // nothing.
            if (e.code == "m") in_song = true;
            if (e.code != "o") continue;
            if (!in_song) r->through_intro += e.data;
            r->whole += e.data;
        }
        // Everything but the ending.
        r->through_pictures = r->whole.substr(0, r->whole.rfind("\x1b[u\x1b[K"));
        return r;
    }());
    return *r;
}

// Comparing at three points catches differences that later output would paint over by the end.
TEST(TerminalMatch, TmuxShowsWhatTheRecordersTerminalShows) {
    const recorded_stream& r = recorded();
    ASSERT_EQ(r.run.status, 0) << r.run.error_text;
    // Two empty streams would match trivially.
    ASSERT_GT(r.through_intro.size(), 10000u);
    const struct {
        const char* name;
        const std::string& stream;
    } prefixes[] = {{"the intro", r.through_intro}, {"the pictures", r.through_pictures}, {"all", r.whole}};
    for (const auto& p : prefixes) {
        SCOPED_TRACE(p.name);
        temp_directory dir("tmux");
        write_file(dir.file("stream"), p.stream);
        // The stream already has the terminal's CR LF: no output processing.
        tmux_pane pane(dir.path(), "stty -opost; cat '" + dir.file("stream") + "'; touch done; exec sleep 600");
        ASSERT_TRUE(pane.started()) << read_file(dir.file("tmux.err"));
        EXPECT_EQ(pane.settled_text(), interpreted(p.stream));
    }
}

// asciinema 2.2 plays the recording (up to its last picture) to the same screen.
TEST(TerminalMatch, AsciinemaPlaysTheRecording) {
    const recorded_stream& r = recorded();
    ASSERT_EQ(r.run.status, 0) << r.run.error_text;
    const std::string asciinema = find_program("asciinema");
    ASSERT_NE(asciinema, "") << "asciinema is one of the test packages";
    // Line breaks inside event data are escaped in the JSON, so a real newline followed by "["
    // starts an event. Cutting at the last one drops the final event, the show's ending.
    std::string cast = r.run.cast_text.substr(0, r.run.cast_text.rfind("\n["));
    temp_directory dir("asciinema");
    write_file(dir.file("beertv.cast"), cast + "\n");
    // Played 40 times faster to fit the wait in settled_text(). The semicolons let "done" appear
    // even when the player fails, and its complaint is then found in play.err, not on the screen.
    tmux_pane pane(dir.path(), "stty -opost; '" + asciinema + "' play -s 40 '" + dir.file("beertv.cast") +
                                   "' 2>'" + dir.file("play.err") + "'; touch done; exec sleep 600");
    ASSERT_TRUE(pane.started());
    const std::string screen = pane.settled_text();
    EXPECT_EQ(read_file(dir.file("play.err")), "");
    // The player's own final newline is the only difference: compare the rows.
    const std::string expected = interpreted(r.through_pictures);
    EXPECT_EQ(screen.substr(0, screen.find("cursor")), expected.substr(0, expected.find("cursor")));
}

}  // namespace
