// The partial files: made exclusively, under names nobody can guess, and
// renamed into place.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "recorder/output_files.h"
#include "support/files.h"
#include "support/temp_directory.h"

namespace {

TEST(OutputFiles, PartialFilesAreNewHiddenAndUnguessable) {
    temp_directory dir("output-files");
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        output_file file;
        std::string error;
        ASSERT_TRUE(create_output_file(dir.path(), "beertv.wav", file, error)) << error;
        EXPECT_EQ(file.final_path, dir.file("beertv.wav"));
        const std::string name = file.partial_path.substr(dir.path().size() + 1);
        EXPECT_EQ(name.rfind(".beertv.wav.partial-", 0), 0u) << name;
        EXPECT_EQ(name.find(std::to_string(getpid())), std::string::npos) << name;
        names.insert(name);
        // lstat does not follow links, so a symbolic link under the partial name would fail the
        // regular file check instead of passing as its target.
        struct stat status;
        ASSERT_EQ(lstat(file.partial_path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_size, 0);
        EXPECT_EQ(write(file.descriptor, "x", 1), 1);
        close(file.descriptor);
        // Each file is discarded before the next is made, so no name is avoided merely because it
        // is taken. The twenty different names counted at the end have to come from the naming
        // itself.
        discard_partial_files();
        EXPECT_EQ(file_size(file.partial_path), -1);
    }
    EXPECT_EQ(names.size(), 20u);
}

TEST(OutputFiles, PublishRenamesAndForgets) {
    temp_directory dir("output-publish");
    output_file file;
    std::string error;
    ASSERT_TRUE(create_output_file(dir.path(), "beertv.cast", file, error)) << error;
    ASSERT_EQ(write(file.descriptor, "cast", 4), 4);
    close(file.descriptor);
    ASSERT_TRUE(publish(file, error)) << error;
    // Discarding after publishing must find nothing to remove: the finished file keeps its content
    // under the final name, and the partial name is gone because publishing renamed it.
    discard_partial_files();
    EXPECT_EQ(read_file(dir.file("beertv.cast")), "cast");
    EXPECT_EQ(file_size(file.partial_path), -1);
}

}  // namespace
