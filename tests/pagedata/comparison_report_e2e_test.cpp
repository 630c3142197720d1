// The real diff with an output folder: the pages of a comparison of two
// builds of one program collected by the real collector
// (tests/compare/programs/two_builds.c), and the output folder judged as
// html judges its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

#include "collected.h"
#include "compare_e2e.h"
#include "support/files.h"

namespace fs = std::filesystem;

namespace zemlo::testing {
namespace {

const std::string kTemplate = std::string(ZEMLO_BINARY_DIR) + "/stage/resource/zemlo_html_template";

// The JSON text that js/comparison.js hands the page: its single-quoted
// string literals, joined.
std::string json_of_comparison_js(const std::string& script) {
  EXPECT_TRUE(script.starts_with("var zemlo_comparison_json = [\n'") &&
              script.ends_with("'\n].join('');\n"))
      << script.substr(0, 80);
  std::string text;
  bool inside = false;
  for (size_t i = 0; i < script.size(); ++i) {
    const char c = script[i];
    if (c == '\'') {
      inside = !inside;
    } else if (inside && c == '\\') {
      const char escaped = script[++i];
      text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped;
    } else if (inside) {
      text += c;
    }
  }
  return text;
}

// Whether `page` is `printed` with every number a string of the same value.
void expect_numbers_quoted(const nlohmann::json& printed, const nlohmann::json& page,
                           const std::string& where) {
  if (printed.is_number()) {
    ASSERT_TRUE(page.is_string()) << where;
    EXPECT_EQ(nlohmann::json::parse(page.get<std::string>()), printed) << where;
  } else if (printed.is_structured()) {
    ASSERT_EQ(page.type(), printed.type()) << where;
    ASSERT_EQ(page.size(), printed.size()) << where;
    if (printed.is_object()) {
      for (const auto& [key, value] : printed.items()) {
        expect_numbers_quoted(value, page.at(key), where + "/" + key);
      }
    } else {
      for (size_t i = 0; i < printed.size(); ++i) {
        expect_numbers_quoted(printed.at(i), page.at(i), where + "/" + std::to_string(i));
      }
    }
  } else {
    EXPECT_EQ(page, printed) << where;
  }
}

// The files the pages read for one side's maps: block-<id>.js for every
// block of that side that made accesses.
std::set<std::string> expected_maps_files(const nlohmann::json& comparison,
                                          const std::string& side) {
  std::set<std::string> files;
  for (const auto& block : comparison["blocks"]) {
    const auto& accesses = block["measures"]["accesses"][side];
    if (!block[side + "_id"].is_null() && !accesses.is_null() && accesses.get<uint64_t>() > 0) {
      files.insert("block-" + std::to_string(block[side + "_id"].get<uint64_t>()) + ".js");
    }
  }
  return files;
}

TEST(ComparisonPages, OfTwoCollectedBuildsHoldWhatDiffPrints) {
  if (!collector_built()) GTEST_SKIP() << "the collector is not built (no valgrind package)";
  TempDir dir;
  std::vector<std::string> files;
  for (const std::string build : {"two_builds_first", "two_builds_second"}) {
    const std::string loops = dir / (build + ".loops");
    ASSERT_EQ(run_client({"scan", compiled_program(build), "work", loops}).status, 0);
    const Collected got = collect(dir / build, loops, {compiled_program(build)});
    ASSERT_EQ(got.run.status, 0) << got.run.err;
    ASSERT_FALSE(got.result_file.empty()) << got.run.err;
    files.push_back(got.result_file);
  }
  const std::string pages = dir / "pages";
  const CommandResult with_pages = run_client({"diff", files[0], files[1], pages});
  ASSERT_EQ(with_pages.status, 0) << with_pages.err;
  // The same comparison is printed, and the pages are where it says.
  EXPECT_EQ(with_pages.out, run_client({"diff", files[0], files[1]}).out);
  EXPECT_NE(with_pages.err.find("zemloclient: comparison pages written; open " + pages +
                                "/index.html in a browser\n"),
            std::string::npos)
      << with_pages.err;

  EXPECT_TRUE(fs::is_regular_file(pages + "/.zemlo-report"));
  EXPECT_EQ(read_file(pages + "/index.html"), read_file(kTemplate + "/compare.html"));
  EXPECT_EQ(read_file(pages + "/viewer/compare.js"), read_file(kTemplate + "/viewer/compare.js"));
  const std::string json = json_of_comparison_js(read_file(pages + "/js/comparison.js"));
  const CommandResult printed = run_client({"diff", files[0], files[1], "--json"});
  ASSERT_EQ(printed.status, 0);
  const nlohmann::json comparison = nlohmann::json::parse(printed.out);
  expect_numbers_quoted(comparison, nlohmann::json::parse(json), "");

  // The changed loop, the unchanged one and the one of the second build
  // only are all there, with the maps of each file that has them.
  std::set<std::string> statuses;
  for (const auto& block : comparison["blocks"]) statuses.insert(block["status"]);
  EXPECT_EQ(statuses, (std::set<std::string>{"matched", "after-only"}));
  for (const std::string side : {"before", "after"}) {
    const std::set<std::string> expected = expected_maps_files(comparison, side);
    EXPECT_GE(expected.size(), side == "before" ? 2u : 3u);
    EXPECT_EQ(files_below(pages + "/js/" + side), expected) << side;
    for (const std::string& name : expected) {
      const std::string id = name.substr(6, name.size() - 9);
      EXPECT_TRUE(read_file(pages + "/js/" + side + "/" + name)
                      .starts_with("zemlo_block_maps(\"" + id + "\",[\n{\"addr_size\":"))
          << side << " " << name;
    }
  }
}

// Result files of one small program, for the output folder's cases.
class ComparisonPagesPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"before.zres", "after.zres"}) {
      write_result(dir_ / name,
                   {{1, 0, 0, "root", 1, 100, {}, {{4, 8, 0, {1, 2, 3, 4}, {}, {}}}},
                    {2, 1, 0, "s loop", 2, 40, {}, {{4, 8, 0, {0, 5, 0, 6}, {}, {}}}}});
    }
    write_file(dir_ / "thesis/chapter1.tex", "precious\n");
    write_file(dir_ / "notes.txt", "precious\n");
    // An earlier report that holds one of the inputs.
    write_file(dir_ / "old/.zemlo-report", "");
    write_result(dir_ / "old/after.zres", {{1, 0, 0, "root", 1, 100, {}, {}}});
  }

  CommandResult diff(const std::string& after, const std::string& output) {
    return run_client({"diff", "before.zres", after, output}, dir_.path());
  }

  TempDir dir_;
};

TEST_F(ComparisonPagesPlace, RefusalsTouchNothingAndPrintNothing) {
  struct Case {
    std::string after;
    std::string output;
    std::string err;
  };
  const Case cases[] = {
      {"after.zres", "thesis",
       "zemloclient: thesis is not empty and holds no report (no .zemlo-report, hmaps/ or "
       "js/data.js); it is not replaced\n"},
      {"after.zres", "notes.txt",
       "zemloclient: notes.txt is a file, not a report folder; it is not replaced\n"},
      {"after.zres", "", "zemloclient: the output folder name is empty\n"},
      // Judged for the second input too, not only the first.
      {"old/after.zres", "old", "zemloclient: replacing old would remove the result file\n"},
  };
  for (const Case& c : cases) {
    const std::string before = fingerprint(dir_.path());
    const CommandResult result = diff(c.after, c.output);
    EXPECT_EQ(result.status, 1) << c.output;
    EXPECT_EQ(result.out, "") << c.output;
    EXPECT_EQ(result.err, "Failed to clean output folder\n" + c.err) << c.output;
    EXPECT_EQ(fingerprint(dir_.path()), before) << c.output;
  }
}

TEST_F(ComparisonPagesPlace, ReplaceAnEarlierReportAsAWhole) {
  ASSERT_EQ(run_client({"html", "before.zres", "report"}, dir_.path()).status, 0);
  ASSERT_TRUE(fs::exists(dir_ / "report/js/data.js"));
  const CommandResult result = diff("after.zres", "report");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::exists(dir_ / "report/js/data.js"));
  EXPECT_FALSE(fs::exists(dir_ / "report/hmaps"));
  EXPECT_EQ(files_below(dir_ / "report/js"),
            (std::set<std::string>{"comparison.js", "after/block-1.js", "after/block-2.js",
                                   "before/block-1.js", "before/block-2.js"}));
  // And html takes the folder back.
  ASSERT_EQ(run_client({"html", "after.zres", "report"}, dir_.path()).status, 0);
  EXPECT_FALSE(fs::exists(dir_ / "report/js/comparison.js"));
}

}  // namespace
}  // namespace zemlo::testing
