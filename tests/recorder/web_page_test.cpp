// The web page in a real browser: headless Chromium opens it from a local
// HTTP server with range requests (tests/recorder/web/check_page.mjs); after
// each seek, and after playing a while, the page's terminal shows the
// recorder's terminal state at the sound's current time.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "recorder/terminal_screen.h"
#include "recording_check.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"

using namespace std::chrono_literals;

namespace {

struct page_check {
    std::string name;
    double time = -1;
    std::string text;  // rows without trailing blanks, as screen_text gives them
};

std::string trimmed_rows(const std::vector<std::string>& rows) {
    std::string text;
    for (std::string row : rows) {
        row.erase(row.find_last_not_of(' ') + 1);
        text += row + "\n";
    }
    return text;
}

std::string state_at(const cast_recording& cast, double seconds) {
    terminal_screen screen = blank_terminal_screen();
    for (const cast_event& e : cast.events)
        if (e.code == "o" && double(frames_at(e.microseconds)) <= seconds * 44100.0 + 0.5) feed_terminal(screen, e.data);
    return screen_text(screen);
}

TEST(WebPage, PlaysAndSeeksInStepWithTheSound) {
    temp_directory dir("web");
    const std::string out = dir.file("out");
    const recording_run recorded = run_recorder(out, {"--web", "--pictures", "150"});
    ASSERT_EQ(recorded.status, 0) << recorded.error_text;
    for (const char* name : {"index.html", "beertv.cast.gz", "beertv.ogg"})
        EXPECT_GT(file_size(out + "/" + name), 0) << name;

    // In the typing, in the message, the song's first picture, later
    // pictures, and back again.
    const std::vector<std::string> times = {"3", "12", "16.509388", "17.25", "19.5", "8"};
    child_setup setup;
    setup.argv = {find_program("node"), std::string(BEERTV_SOURCE_DIR) + "/tests/recorder/web/check_page.mjs", out};
    ASSERT_NE(setup.argv[0], "") << "node is needed for the browser test";
    setup.argv.insert(setup.argv.end(), times.begin(), times.end());
    setup.stdout_path = dir.file("page.txt");
    setup.stderr_path = dir.file("page.err");
    const child_result result = run_to_end(setup, 120s);
    ASSERT_TRUE(result.exited && result.status == 0) << read_file(setup.stderr_path);

    std::istringstream lines(read_file(setup.stdout_path));
    std::vector<page_check> checks;
    double play_start = -1, play_end = -1;
    int range_answers = -1;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        words >> word;
        if (word == "CHECK") {
            page_check check;
            words >> check.name >> check.time;
            std::vector<std::string> rows;
            while (std::getline(lines, line) && line != "END") rows.push_back(line);
            check.text = trimmed_rows(rows);
            checks.push_back(check);
        } else if (word == "PLAYED") {
            words >> play_start >> play_end;
        } else if (word == "RANGES") {
            words >> range_answers;
        }
    }
    ASSERT_EQ(checks.size(), times.size() + 1);
    for (size_t i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(checks[i].name);
        EXPECT_NEAR(checks[i].time, std::stod(times[i]), 1e-6);
        EXPECT_EQ(checks[i].text, state_at(recorded.cast, checks[i].time));
    }
    // Playing: the sound's clock went on, and the picture with it.
    EXPECT_GT(play_end - play_start, 0.5);
    EXPECT_EQ(checks.back().text, state_at(recorded.cast, checks.back().time));
    // The page's states differ, so matching them means something.
    EXPECT_NE(checks[2].text, checks[3].text);
    EXPECT_NE(checks[0].text, checks[1].text);
    EXPECT_GE(range_answers, 1) << "the sound is fetched with range requests";
}

}  // namespace
