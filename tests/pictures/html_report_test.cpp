// The report folder as write_html_report builds it from a tree built by hand.
#include "pictures/html_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "pagedata/block_json.h"
#include "pagedata/page_data.h"
#include "support/files.h"
#include "support/png_decoder.h"
#include "support/tree_builder.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

using testing::decode_png;
using testing::files_below;
using testing::make_block;
using testing::make_map;
using testing::read_file;
using testing::write_file;

// Holds a tree of three blocks and a small template, and runs the report on them. Tests change the
// tree through root_ or the template folder before calling run, then read the output folder, the
// status and the two streams.
class HtmlReport : public ::testing::Test {
 protected:
  HtmlReport() {
    root_->add_map(make_map(2, 8, 0, {40, 0, 0, 2}));
    root_->add_map(make_map(2, 64, 3, {1, 2, 3, 4}));
    Block& worker = root_->add_child(make_block(2, Task, "t worker", 4, 100));
    worker.add_map(make_map(3, 1, 0, {0, 0, 7, 0, 0, 0, 0, 0, 0}));
    // This block has no maps, so it appears in data.js but has no picture and no maps script.
    worker.add_child(make_block(3, Unknown, "i inner"));
    write_file(template_dir_ + "/index.html", "<html>report</html>");
    write_file(template_dir_ + "/css/style.css", "body {}");
  }

  // Empties both streams first, so the messages checked after a second run are from that run
  // alone. The tree comes from memory; the result file is passed as a path and need not exist on
  // disk.
  int run(const std::string& output) {
    out_.str("");
    err_.str("");
    return write_html_report(file_, result_file_, output, template_dir_, out_, err_);
  }

  // Made from the tree as it is at the time of the call. The table maps a block id and an address
  // size to the picture's name, so a map added by a test needs its own entry here.
  std::string expected_data_js() const {
    const ImageNameTable names{{{1, 8}, "block-1_addr-8.png"},
                               {{1, 64}, "block-1_addr-64.png"},
                               {{2, 1}, "block-2_addr-1.png"}};
    return make_data_js(*root_, names);
  }

  testing::TempDir temp_;
  const std::string template_dir_ = temp_ / "template";
  const std::string result_file_ = temp_ / "results/result.zemlo";
  const std::string output_ = temp_ / "report";
  // A tree built by hand, whose maps hold their counters.
  ResultFile file_{make_block(1, Site, "s main", 1, 500)};
  // Points into file_, so it must be declared after it; the constructor's body then adds the maps
  // and children through it.
  Block* root_ = &file_.root();
  std::ostringstream out_;
  std::ostringstream err_;
};

// What a run on the unchanged tree leaves. Block 2 has a single map and still gets a combined
// picture; block 3 has no maps and no entry.
const std::set<std::string> kFullReport = {
    ".zemlo-report",
    "index.html",
    "css/style.css",
    "hmaps/block-1_addr-8.png",
    "hmaps/block-1_addr-64.png",
    "hmaps/block-2_addr-1.png",
    "hmaps/block-1_combined.png",
    "hmaps/block-2_combined.png",
    "js/data.js",
    "js/tree.js",
    "js/figures.js",
    "js/maps/block-1.js",
    "js/maps/block-2.js",
};

TEST_F(HtmlReport, WritesTemplatePicturesAndData) {
  EXPECT_EQ(run(output_), 0);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(files_below(output_), kFullReport);
  EXPECT_EQ(read_file(output_ + "/index.html"), "<html>report</html>");
  EXPECT_EQ(read_file(output_ + "/js/data.js"), expected_data_js());
  const auto combined = decode_png(output_ + "/hmaps/block-1_combined.png");
  ASSERT_TRUE(combined.ok);
  EXPECT_EQ(combined.width, 2u);
  // The height is the side 2 times the largest address size, 64.
  EXPECT_EQ(combined.height, 128u);
  EXPECT_TRUE(decode_png(output_ + "/hmaps/block-2_addr-1.png").ok);
}

// data.js and tree.js are written in pieces as the tree is walked: for a
// tree of many pieces, deep and wide, with names that need escaping in both
// files, they are the texts made whole.
TEST_F(HtmlReport, PageDataWrittenInPiecesIsTheWholeText) {
  ResultFile big(make_block(1, Site, "root"));
  // Ids divisible by 3 go under the root, the others under the block deep points to, which moves
  // on at each multiple of 7: 7 and 14 nest, and 21 starts again at the root. The pointer is kept
  // while other children are added, so the loop relies on add_child not moving existing blocks.
  Block* deep = &big.root();
  for (uint64_t id = 2; id < 3000; ++id) {
    // The name has an apostrophe, a backslash, double quotes, a newline, a carriage return and a
    // two-byte character, so escapes and multi-byte characters fall at many offsets in the text.
    Block& child = (id % 3 == 0 ? big.root() : *deep)
                       .add_child(make_block(
                           id, Site, "s it's \\ a \"name\"\n\r{x} \u00e9 " + std::to_string(id)));
    if (id % 7 == 0) deep = &child;
  }
  ASSERT_EQ(write_html_report(big, result_file_, output_, template_dir_, out_, err_), 0);
  const std::string data_js = make_data_js(big.root(), {});
  // Requires more than 262144 bytes, so that the test cannot pass on a tree too small to be
  // written in many pieces.
  ASSERT_GT(data_js.size(), 4u * 64 * 1024);
  EXPECT_EQ(read_file(output_ + "/js/data.js"), data_js);
  EXPECT_EQ(read_file(output_ + "/js/tree.js"), make_tree_js(data_js));
}

TEST_F(HtmlReport, SecondRunStartsFromAnEmptyFolder) {
  ASSERT_EQ(run(output_), 0);
  write_file(output_ + "/hmaps/block-99_addr-1.png", "stale");
  write_file(output_ + "/notes.txt", "stale");
  // With css gone from the template and the root's maps removed below, files that the first run
  // made rightly must now vanish as well, not only the stale ones.
  fs::remove_all(template_dir_ + "/css");
  root_->set_maps({});

  // The trailing slash must name the same folder as the first run did.
  EXPECT_EQ(run(output_ + "/"), 0);
  EXPECT_EQ(files_below(output_),
            (std::set<std::string>{".zemlo-report", "index.html", "hmaps/block-2_addr-1.png",
                                   "hmaps/block-2_combined.png", "js/data.js", "js/tree.js",
                                   "js/figures.js", "js/maps/block-2.js"}));
  EXPECT_TRUE(fs::is_directory(output_ + "/hmaps"));
}

// The template is optional: the status stays 0, and just its own two files are absent.
TEST_F(HtmlReport, MissingTemplateStillGivesPicturesAndData) {
  fs::remove_all(template_dir_);
  EXPECT_EQ(run(output_), 0);
  std::set<std::string> expected = kFullReport;
  expected.erase("index.html");
  expected.erase("css/style.css");
  EXPECT_EQ(files_below(output_), expected);
}

// The picture folder is made even when no picture goes into it. These calls bypass run because
// they use a tree of their own.
TEST_F(HtmlReport, BlocksWithoutMapsGiveAnEmptyPictureFolder) {
  ResultFile bare(make_block(1));
  bare.root().add_child(make_block(2));
  EXPECT_EQ(write_html_report(bare, result_file_, output_, template_dir_, out_, err_), 0);
  EXPECT_TRUE(fs::is_directory(output_ + "/hmaps"));
  EXPECT_TRUE(fs::is_empty(output_ + "/hmaps"));
  EXPECT_EQ(read_file(output_ + "/js/data.js"), make_data_js(bare.root(), {}));
}

// Side-0 maps have no picture (data.js still names it) and oversized combined
// pictures are skipped: neither makes the report incomplete.
TEST_F(HtmlReport, MapsWithoutPicturesAreNoFailure) {
  Block& odd = root_->add_child(make_block(4));
  odd.add_map(make_map(0, 2));
  Block& tall = root_->add_child(make_block(5));
  // The combined picture would have 2 × 2 × 4294967295 = 17179869180 pixels, a count that needs 64
  // bits. The map's own picture is 2 × 2 and is written.
  tall.add_map(make_map(2, UINT32_MAX, 0, {1, 0, 0, 0}));
  EXPECT_EQ(run(output_), 0);
  EXPECT_EQ(out_.str(),
            "Skipped the combined picture of block 5: it would have more than 268435456 pixels\n");
  EXPECT_FALSE(fs::exists(output_ + "/hmaps/block-4_addr-2.png"));
  EXPECT_TRUE(fs::exists(output_ + "/hmaps/block-5_addr-4294967295.png"));
  EXPECT_NE(read_file(output_ + "/js/data.js")
                .find("{\"addr_size\":\"2\",\n\"hits\":\"0\",\n\"img\":\"block-4_addr-2.png\"\n}"),
            std::string::npos);
}

// Things in the template's way stand for folders and files that cannot be
// made: each is reported on its own line, the rest of the report is written,
// and the status says the report is incomplete.
TEST_F(HtmlReport, FailuresAreReportedAndTheRestIsWritten) {
  // The lines are expected in the order printed, and missing lists the entries of kFullReport that
  // must be absent as regular files.
  struct Case {
    const char* what;
    const char* in_the_way;  // a path in the template, "name/" for a folder
    std::vector<std::string> lines;
    std::set<std::string> missing;
  };
  const std::string hmaps = output_ + "/hmaps/";
  // The obstacle reaches the output because the template is copied before the data and pictures
  // are written. The expected lines fix the order of the work: data.js, tree.js, the maps and then
  // figures.js, and each map's picture before the combined ones.
  const Case cases[] = {
      {"data.js cannot be opened",
       "js/data.js/",
       {"Failed to write file: " + output_ + "/js/data.js"},
       {"js/data.js"}},
      {"js is a file",
       "js",
       {"Failed to create folder: " + output_ + "/js",
        "Failed to write file: " + output_ + "/js/data.js",
        "Failed to write file: " + output_ + "/js/tree.js",
        "Failed to create folder: " + output_ + "/js/maps",
        "Failed to write file: " + output_ + "/js/maps/block-1.js",
        "Failed to write file: " + output_ + "/js/maps/block-2.js",
        "Failed to write file: " + output_ + "/js/figures.js"},
       {"js/data.js", "js/tree.js", "js/figures.js", "js/maps/block-1.js", "js/maps/block-2.js"}},
      {"hmaps is a file",
       "hmaps",
       {"Failed to create folder: " + output_ + "/hmaps",
        "Failed to save picture: " + hmaps + "block-1_addr-8.png",
        "Failed to save picture: " + hmaps + "block-1_addr-64.png",
        "Failed to save picture: " + hmaps + "block-2_addr-1.png",
        "Failed to save picture: " + hmaps + "block-1_combined.png",
        "Failed to save picture: " + hmaps + "block-2_combined.png"},
       {"hmaps/block-1_addr-8.png", "hmaps/block-1_addr-64.png", "hmaps/block-2_addr-1.png",
        "hmaps/block-1_combined.png", "hmaps/block-2_combined.png"}},
  };
  for (const Case& c : cases) {
    // Each case starts without an earlier report, which a failed run would
    // leave as it was.
    fs::remove_all(output_);
    fs::remove_all(template_dir_);
    write_file(template_dir_ + "/index.html", "<html>report</html>");
    const std::string in_the_way = template_dir_ + "/" + c.in_the_way;
    // The trailing slash chooses the kind of obstacle: a folder where a file is to be written, or
    // a file where a folder is needed.
    if (in_the_way.back() == '/') {
      fs::create_directories(in_the_way);
    } else {
      write_file(in_the_way, "in the way");
    }
    EXPECT_EQ(run(output_), 1) << c.what;
    std::string lines;
    for (const std::string& line : c.lines) lines += line + "\n";
    EXPECT_EQ(out_.str(), lines) << c.what;
    for (const std::string& file : kFullReport) {
      // The template rebuilt for each case has no style sheet, so its absence says nothing about
      // the failure.
      if (file == "css/style.css") continue;
      // Asks for a regular file, not mere existence: in the first case a folder stands at
      // js/data.js and would count as present.
      EXPECT_EQ(fs::is_regular_file(output_ + "/" + file), c.missing.count(file) == 0)
          << c.what << ": " << file;
    }
  }
}

// Nothing of the report can be written without its folder: one line says
// so, and one on standard error says why, instead of a line per file.
TEST_F(HtmlReport, OutputFolderThatCannotBeMadeIsReportedOnceWithTheReason) {
  write_file(temp_ / "plain-file", "not a folder");
  // The parent of the output path is a plain file, so making the folder fails with the system's
  // "Not a directory", which the client's line on standard error passes on.
  const std::string output = temp_ / "plain-file/report";
  EXPECT_EQ(run(output), 1);
  EXPECT_EQ(out_.str(), "Failed to create folder: " + output + "\n");
  EXPECT_EQ(err_.str(), "zemloclient: " + output + ": Not a directory\n");
  EXPECT_EQ(read_file(temp_ / "plain-file"), "not a folder");
}

TEST_F(HtmlReport, RefusedCleaningTouchesNothing) {
  // Here the result file has to exist on disk, as the output folder is the one that holds it. The
  // run is refused with status 3 instead of the 1 for an incomplete report.
  write_file(result_file_, "result");
  write_file(temp_ / "results/notes.txt", "notes");
  EXPECT_EQ(run(temp_ / "results"), 3);
  EXPECT_EQ(out_.str(), "Failed to clean output folder\n");
  EXPECT_EQ(files_below(temp_ / "results"), (std::set<std::string>{"result.zemlo", "notes.txt"}));
}

}  // namespace
}  // namespace zemlo
