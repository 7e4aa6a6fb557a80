// What the three programs answer without doing their work: the version,
// a help that names every option their manual page describes and no other,
// and (for the channel) a listening address that could never be listened on,
// refused as a bad command line with the usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

struct tool {
    const char* name;
    const char* program;
    const char* manual;  // under doc/
};

const tool TOOLS[] = {
    {"beertv", BEERTV_LAUNCHER, "beertv.6"},
    {"beertv-record", BEERTV_RECORDER, "beertv-record.1"},
    {"beertv-channel", BEERTV_CHANNEL, "beertv-channel.1"},
};

struct tool_run {
    child_result result;
    std::string out, err;
};

tool_run run_tool(const char* program, const std::vector<std::string>& arguments) {
    temp_directory dir("tool-options");
    child_setup setup;
    setup.argv = {program};
    setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
    setup.directory = dir.path();
    setup.stdout_path = dir.file("out");
    setup.stderr_path = dir.file("err");
    tool_run run;
    run.result = run_to_end(setup, 20s);
    run.out = read_file(dir.file("out"));
    run.err = read_file(dir.file("err"));
    return run;
}

// The long and short options in a line of a manual page, where every dash
// is written "\-" (".BR \-h ", " \-\-help", ".BI \-\-max\-viewers " N"").
void options_in_line(const std::string& line, std::set<std::string>& options) {
    const std::string dash = "\\-";
    size_t at = line.find(dash);
    while (at != std::string::npos) {
        std::string option;
        for (;;) {
            if (line.compare(at, dash.size(), dash) == 0) {
                option += '-';
                at += dash.size();
            } else if (at < line.size() && option.size() > 0 && std::isalnum(static_cast<unsigned char>(line[at]))) {
                option += line[at++];
            } else {
                break;
            }
        }
        if (option.find_first_not_of('-') != std::string::npos) options.insert(option);
        at = line.find(dash, at);
    }
}

// The options the manual page's OPTIONS section describes, one per
// paragraph tag (".TP" then ".B \-\-video", ".BI \-\-epoch " SECONDS"", ...).
std::set<std::string> options_in_manual(const std::string& page) {
    std::set<std::string> options;
    const std::string text = read_file(std::string(BEERTV_SOURCE_DIR) + "/doc/" + page);
    const size_t from = text.find(".SH OPTIONS");
    const size_t to = text.find(".SH ", from + 1);
    const std::string section = text.substr(from, to - from);
    for (size_t tag = section.find(".TP\n.B"); tag != std::string::npos; tag = section.find(".TP\n.B", tag + 1)) {
        const size_t start = tag + 4;
        options_in_line(section.substr(start, section.find('\n', start) - start), options);
    }
    return options;
}

// The options a help text describes: those that begin its lines ("  -d",
// "  -h, --help", "  --at TIME  start ...").
std::set<std::string> options_in_help(const std::string& help) {
    std::set<std::string> options;
    size_t line = 0;
    while (line < help.size()) {
        const size_t end = std::min(help.find('\n', line), help.size());
        size_t at = help.find_first_not_of(' ', line);
        while (at < end && help[at] == '-') {
            const size_t name_end = std::min(help.find_first_not_of("-abcdefghijklmnopqrstuvwxyz0123456789", at), end);
            options.insert(help.substr(at, name_end - at));
            at = help.compare(name_end, 2, ", ") == 0 ? name_end + 2 : end;
        }
        line = end + 1;
    }
    return options;
}

TEST(tool_options, each_tool_tells_its_version_and_every_option_of_its_manual) {
    for (const tool& t : TOOLS) {
        const tool_run version = run_tool(t.program, {"--version"});
        EXPECT_TRUE(version.result.exited && version.result.status == 0) << t.name;
        EXPECT_EQ(version.out, std::string(t.name) + " " BEERTV_VERSION "\n");
        EXPECT_EQ(version.err, "") << t.name;

        const tool_run help = run_tool(t.program, {"--help"});
        EXPECT_TRUE(help.result.exited && help.result.status == 0) << t.name;
        const std::set<std::string> options = options_in_manual(t.manual);
        EXPECT_TRUE(options.contains("--help") && options.contains("--version")) << t.manual;
        for (const std::string& o : options) EXPECT_NE(help.out.find(o), std::string::npos) << t.name << " " << o;
        // And the other way: the manual describes every option the help offers.
        const std::set<std::string> offered = options_in_help(help.out);
        EXPECT_TRUE(offered.contains("--help") && offered.contains("--version")) << help.out;
        for (const std::string& o : offered) EXPECT_TRUE(options.contains(o)) << t.manual << " lacks " << o;
    }
}

// As the manual says: status 2 and the usage, before anything is recorded or opened.
TEST(tool_options, the_channel_refuses_an_address_it_could_never_listen_on) {
    const struct {
        const char* option;
        const char* address;
        const char* said;
    } cases[] = {
        {"--listen", "127.0.0.1", "expected ADDRESS:PORT"},
        {"--listen", "127.0.0.1:", "not a port"},
        {"--listen", "localhost:2323", "not a numeric address"},
        {"--listen", "127.0.0.1:70000", "not a port: 70000"},
        {"--listen", "[::1]:99999", "not a port"},
        {"--ssh", "127.0.0.1:65536", "not a port"},
        {"--http", "::1:8080", "not a numeric address"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {c.option, c.address};
        if (std::string(c.option) == "--ssh") arguments.insert(arguments.end(), {"--host-key", "key"});
        const tool_run run = run_tool(BEERTV_CHANNEL, arguments);
        EXPECT_TRUE(run.result.exited && run.result.status == 2) << c.option << " " << c.address << ": " << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Usage: beertv-channel"), std::string::npos) << run.err;
    }
}

}  // namespace
