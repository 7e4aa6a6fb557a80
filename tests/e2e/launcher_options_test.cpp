// The launcher's own options: --version and the help are answered without a
// show, and anything else that looks like an option is refused, so that a
// typo never starts the twelve-minute show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_directory.h"
#include "support/wait_until.h"

namespace {

struct launcher_run {
    child_result result;
    std::string out, err;
};

// With no sound anywhere: a show that started by mistake fails or is killed
// at the deadline, and neither counts as an answer.
launcher_run run_launcher(const std::vector<std::string>& arguments) {
    temp_directory dir("launcher-options");
    child_setup setup;
    setup.argv = {BEERTV_LAUNCHER};
    setup.argv.insert(setup.argv.end(), arguments.begin(), arguments.end());
    setup.directory = dir.path();
    setup.stdout_path = dir.file("out");
    setup.stderr_path = dir.file("err");
    launcher_run run;
    run.result = run_to_end(setup, 20s);
    run.out = read_file(dir.file("out"));
    run.err = read_file(dir.file("err"));
    return run;
}

std::string describe(const std::vector<std::string>& arguments) {
    std::string text = "beertv";
    for (const auto& a : arguments) text += " '" + a + "'";
    return text;
}

TEST(launcher_options, version_and_help_are_answered) {
    const launcher_run version = run_launcher({"--version"});
    EXPECT_TRUE(version.result.exited && version.result.status == 0);
    EXPECT_EQ(version.out, "beertv " BEERTV_VERSION "\n");
    EXPECT_EQ(version.err, "");
    for (const auto& asking : {std::vector<std::string>{"-h"}, {"--help"}, {"-d", "--help"}}) {
        const launcher_run help = run_launcher(asking);
        EXPECT_TRUE(help.result.exited && help.result.status == 0) << describe(asking);
        EXPECT_TRUE(help.out.starts_with("Usage: beertv [-d] [--at TIME]\n")) << describe(asking);
        EXPECT_NE(help.out.find("--version"), std::string::npos) << describe(asking);
    }
}

TEST(launcher_options, other_options_are_refused_with_the_usage) {
    const std::vector<std::string> refused[] = {{"-D"}, {"-x"}, {"--verbose"}, {"-dx"}, {"-d", "-q"}, {"x", "--"}, {"-"}};
    for (const auto& arguments : refused) {
        const launcher_run run = run_launcher(arguments);
        EXPECT_TRUE(run.result.exited && run.result.status == 2)
            << describe(arguments) << ": status " << run.result.status << ", timed out " << run.result.timed_out;
        EXPECT_EQ(run.out, "") << describe(arguments);
        std::string unknown;
        for (const auto& a : arguments)
            if (unknown.empty() && a.starts_with("-") && a != "-d") unknown = a;
        EXPECT_TRUE(run.err.starts_with("beertv: unknown option " + unknown + "\nUsage: beertv [-d] [--at TIME]\n"))
            << describe(arguments) << ":\n" << run.err;
    }
}

}  // namespace
