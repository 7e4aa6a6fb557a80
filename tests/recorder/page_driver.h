// The recording's web page in a real browser, as the tests meet it:
// tests/recorder/web/drive_page.mjs run by node, and the checks it reports,
// each a moment of the page with the screen it showed.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_directory.h"

struct page_check {
    std::string name;
    std::map<std::string, std::string> fields;
    bool has_screen = false;
    std::string text;  // rows without trailing blanks, as screen_text gives them

    double number(const std::string& key) const;  // NAN when missing
    std::string word(const std::string& key) const;
};

std::vector<page_check> parse_checks(const std::string& output);

// The driver for a browser (chromium, firefox) and a scenario on the page in
// out; its report and its complaints go to files in dir, its screenshots
// there too or to BEERTV_WEB_SHOTS. argv[0] is "" when there is no node.
child_setup page_driver(const std::string& browser, const std::string& scenario, const std::string& out,
                        temp_directory& dir);
// The driver run to its end: the checks it reported; a test failure when it
// could not run or failed.
std::vector<page_check> drive(const std::string& browser, const std::string& scenario, const std::string& out,
                              temp_directory& dir);
// A test failure when the page never reported it.
const page_check* find_check(const std::vector<page_check>& checks, const std::string& name);
