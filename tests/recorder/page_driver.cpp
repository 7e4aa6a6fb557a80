/*
 * Runs a node script that drives a browser through a scenario, and turns the text it prints into
 * page_check values. drive does it all in one call: it takes the command from page_driver, waits
 * for the end and parses the output file. A test with work to do meanwhile can start the
 * page_driver setup itself and call parse_checks afterwards. Problems are recorded as test
 * failures without stopping the test, so callers still get a result, perhaps empty or null.
 */
#include "page_driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "support/files.h"

using namespace std::chrono_literals;

// Ordered comparisons with NAN are false, so a missing field fails a range check instead of
// passing as 0.
double page_check::number(const std::string& key) const {
    const auto found = fields.find(key);
    return found == fields.end() ? NAN : std::strtod(found->second.c_str(), nullptr);
}

std::string page_check::word(const std::string& key) const {
    const auto found = fields.find(key);
    return found == fields.end() ? "" : found->second;
}

std::vector<page_check> parse_checks(const std::string& output) {
    std::vector<page_check> checks;
    std::istringstream lines(output);
    std::string line;
    // A report is a line such as "CHECK intro frame=12 playing=true", then the screen's rows, then
    // "END". Lines outside a report are skipped, and fields split at their first '='. If the
    // output stops before END, the check is kept with the rows so far.
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word;
        if (!(words >> word) || word != "CHECK") continue;
        page_check check;
        words >> check.name;
        while (words >> word) {
            const size_t equals = word.find('=');
            if (equals != std::string::npos) check.fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
        while (std::getline(lines, line) && line != "END") {
            check.has_screen = true;
            // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole row
            // is erased.
            line.erase(line.find_last_not_of(' ') + 1);
            check.text += line + "\n";
        }
        checks.push_back(check);
    }
    return checks;
}

child_setup page_driver(const std::string& browser, const std::string& scenario, const std::string& out,
                        temp_directory& dir) {
    const char* shots_from_environment = std::getenv("BEERTV_WEB_SHOTS");
    const std::string shots = shots_from_environment != nullptr ? shots_from_environment : dir.file("");
    child_setup setup;
    setup.argv = {find_program("node"), "--experimental-websocket",
                  std::string(BEERTV_SOURCE_DIR) + "/tests/recorder/web/drive_page.mjs", browser, scenario, out, shots};
    setup.stdout_path = dir.file(browser + "-" + scenario + ".txt");
    setup.stderr_path = dir.file(browser + "-" + scenario + ".err");
    return setup;
}

std::vector<page_check> drive(const std::string& browser, const std::string& scenario, const std::string& out,
                              temp_directory& dir) {
    const child_setup setup = page_driver(browser, scenario, out, dir);
    if (setup.argv[0].empty()) {
        ADD_FAILURE() << "node is needed for the browser tests";
        return {};
    }
    const child_result result = run_to_end(setup, 170s);
    // Not an ASSERT, so the checks printed before a failure are still returned.
    EXPECT_TRUE(result.exited && result.status == 0) << read_file(setup.stderr_path);
    return parse_checks(read_file(setup.stdout_path));
}

// Gives the first check of that name. The pointer leads into the caller's vector and is valid only
// while that stays unchanged.
const page_check* find_check(const std::vector<page_check>& checks, const std::string& name) {
    for (const page_check& c : checks)
        if (c.name == name) return &c;
    ADD_FAILURE() << "the page never reported " << name;
    return nullptr;
}
