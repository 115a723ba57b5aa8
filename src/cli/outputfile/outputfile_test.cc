/*
 * Runs OutputFile against a real folder and judges it by what a directory listing and the target's
 * bytes show. Each test gets a fresh folder, so a listing compared as a whole also proves that no
 * temporary file was left behind. The cases follow a file through commit, through destruction
 * without commit and through failures at creation and at the rename; FolderOf is checked on plain
 * strings.
 */
#include "cli/outputfile/outputfile.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace sorvik::outputfile {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "/outputfile_test.XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so `pattern` holds the real folder name
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Dot files are listed too, which is how a temporary file shows up. Sorted, because
  // directory_iterator gives no fixed order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
};

TEST_F(OutputFileTest, AppearsOnlyOnCommitWithTheUsualMode) {
  const std::string target = dir_ + "/rows.json";
  auto f = OutputFile::Create(target);
  ASSERT_TRUE(f.ok()) << f.error().message();
  // An Error converts to true when it holds a failure, so ASSERT_FALSE here means that the write
  // succeeded.
  ASSERT_FALSE((*f)->Write("one\n"));
  ASSERT_FALSE((*f)->Write("two\n"));
  // Only the temporary file so far, hidden and named after the target.
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_THAT(names[0], StartsWith(".rows.json.tmp-"));

  ASSERT_FALSE((*f)->Commit());
  EXPECT_EQ(Names(), std::vector<std::string>{"rows.json"});
  EXPECT_EQ(Read(target), "one\ntwo\n");
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // umask can only be read by setting it, so the old mask is put back at once. With a mask of 022
  // the expected mode is 0644, where mkstemp alone would leave 0600.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(OutputFileTest, AbandonedFileLeavesTheEarlierOneWhole) {
  const std::string target = dir_ + "/rows.json";
  {
    auto f = OutputFile::Create(target);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE((*f)->Write("earlier\n"));
    ASSERT_FALSE((*f)->Commit());
  }
  {
    auto f = OutputFile::Create(target);
    ASSERT_TRUE(f.ok());
    ASSERT_FALSE((*f)->Write("later, never committed\n"));
  }  // destroyed
  EXPECT_EQ(Names(), std::vector<std::string>{"rows.json"});
  EXPECT_EQ(Read(target), "earlier\n");
}

TEST_F(OutputFileTest, Errors) {
  auto missing = OutputFile::Create(dir_ + "/no/such/rows.json");
  ASSERT_FALSE(missing.ok());
  // The message names the target as the caller gave it, not the temporary file whose creation
  // failed.
  EXPECT_EQ(missing.error().message(), "cannot write " + dir_ + "/no/such/rows.json: No such file or directory");

  // A target that is a folder fails at the rename, and its file is gone.
  fs::create_directory(dir_ + "/folder");
  fs::create_directory(dir_ + "/folder/inside");
  auto f = OutputFile::Create(dir_ + "/folder");
  ASSERT_TRUE(f.ok());
  // Create succeeds because the temporary file sits beside the folder, not in it; only the rename
  // meets the folder.
  Error e = (*f)->Commit();
  EXPECT_THAT(e.message(), StartsWith("cannot write " + dir_ + "/folder: "));
  EXPECT_EQ(Names(), std::vector<std::string>{"folder"});
}

TEST_F(OutputFileTest, FolderOf) {
  EXPECT_EQ(FolderOf("rows.json"), ".");
  // The root slash is kept, since cutting the path before it would leave an empty folder name.
  EXPECT_EQ(FolderOf("/rows.json"), "/");
  EXPECT_EQ(FolderOf("a/b/rows.json"), "a/b");
}

}  // namespace
}  // namespace sorvik::outputfile
