// The picture commands run from a module that the program loads at run time;
// the other commands must not need it, and a missing module must say so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/files.h"
#include "support/run_command.h"

namespace zemlo {
namespace {

namespace fs = std::filesystem;
using testing::run_command;
using testing::TempDir;

const std::string kSample = ZEMLO_SOURCE_DIR "/samples/sample.zres";

// An installation with the program but without its picture module.
class WithoutPictureModule : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    fs::copy_file(ZEMLO_CLIENT, client_);
    fs::permissions(client_, fs::perms::owner_all);
  }
  TempDir dir_;
  const std::string client_ = dir_ / "bin/zemloclient";
};

TEST_F(WithoutPictureModule, PictureCommandsSayWhatIsMissingAndFail) {
  const std::string module = dir_.path() + "/lib/zemloclient/zemlo_pictures.so";
  const auto plothmap = run_command({client_, "plothmap", kSample, "2", "8", dir_ / "p.png"});
  EXPECT_EQ(plothmap.status, 1);
  EXPECT_EQ(plothmap.out, "");
  EXPECT_NE(plothmap.err.find("zemloclient: cannot load the picture module " + module + ": "),
            std::string::npos)
      << plothmap.err;
  EXPECT_FALSE(fs::exists(dir_ / "p.png"));

  const auto html = run_command({client_, "html", kSample, dir_ / "report"});
  EXPECT_EQ(html.status, 1);
  EXPECT_EQ(html.out, "");
  EXPECT_NE(html.err.find("cannot load the picture module"), std::string::npos) << html.err;
  EXPECT_FALSE(fs::exists(dir_ / "report"));
}

TEST_F(WithoutPictureModule, OtherCommandsRunAsInTheFullInstallation) {
  const auto here = run_command({client_, "summary", kSample});
  const auto staged = run_command({ZEMLO_CLIENT, "summary", kSample});
  EXPECT_EQ(here.status, 0);
  EXPECT_EQ(here.out, staged.out);
  EXPECT_EQ(here.err, "");
  const auto usage = run_command({client_});
  EXPECT_EQ(usage.status, 1);
  EXPECT_NE(usage.out.find("Usage: zemloclient"), std::string::npos);
}

// The program itself does not link the image library: its start-up cost is
// paid only by the commands that draw.
TEST(PictureModule, ProgramDoesNotLinkTheImageLibrary) {
  const auto ldd = run_command({"/usr/bin/ldd", ZEMLO_CLIENT});
  ASSERT_EQ(ldd.status, 0) << ldd.err;
  EXPECT_EQ(ldd.out.find("libwx_"), std::string::npos) << ldd.out;
  EXPECT_EQ(ldd.out.find("libgtk"), std::string::npos) << ldd.out;
}

}  // namespace
}  // namespace zemlo
