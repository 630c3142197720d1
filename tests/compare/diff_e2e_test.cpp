// The real diff on two builds of one program collected by the real
// collector (tests/compare/programs/two_builds.c): the second build walks a
// grid column by column and runs one loop more. Also the files diff refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "collected.h"
#include "compare_e2e.h"
#include "model/result_loader.h"
#include "support/files.h"

namespace zemlo::testing {
namespace {

// A CSV row of diff, by its columns.
struct Row {
  size_t rank = 0;
  std::string status, before_id, after_id, name, measure, before, after, change, percent;
  bool over_limit = false;
};

const std::vector<std::string> kColumns = {"rank",   "status",         "before_id", "after_id",
                                           "name",   "measure",        "before",    "after",
                                           "change", "change_percent", "over_limit"};

std::vector<Row> rows_of(const std::string& csv) {
  const auto records = parse_csv(csv);
  EXPECT_FALSE(records.empty());
  if (records.empty()) return {};
  EXPECT_EQ(records[0], kColumns);
  std::vector<Row> rows;
  for (size_t i = 1; i < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r.size(), kColumns.size());
    if (r.size() != kColumns.size()) continue;
    rows.push_back(
        {std::stoul(r[0]), r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10] == "1"});
  }
  return rows;
}

// Both files collected once for all the tests: scan each build's function,
// collect it with the block figures on.
struct TwoBuildsNames {
  static constexpr const char* kFirst = "two_builds_first";
  static constexpr const char* kSecond = "two_builds_second";
  static constexpr const char* kFunction = "work";
  static constexpr const char* kOptions = "--lines=yes --strides=yes";
};

class TwoBuilds : public CollectedBuilds<TwoBuildsNames> {
 protected:
  static CommandResult diff(std::vector<std::string> options) {
    std::vector<std::string> words = {"diff", first_, second_};
    words.insert(words.end(), options.begin(), options.end());
    return run_client(words);
  }

  // The rows of the block whose name starts with `prefix`, by measure.
  static std::map<std::string, Row> block_rows(const std::vector<Row>& rows,
                                               const std::string& prefix) {
    std::map<std::string, Row> found;
    for (const Row& row : rows) {
      if (row.name.starts_with(prefix)) found[row.measure] = row;
    }
    return found;
  }
};

// The loop whose order was swapped: the same accesses and lines, its unit
// steps turned into constant ones (one irregular first step per instance of
// the inner loop); the unchanged loop unchanged; the new loop listed alone.
TEST_F(TwoBuilds, FindsTheChangedLoopAndItsChangeExactly) {
  const CommandResult r = diff({"--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Row> rows = rows_of(r.out);

  using Expected = std::map<std::string, std::vector<std::string>>;  // before, after, change
  const Expected swapped = {
      {"instances", {"", "", "0"}},  // the outer loop 1, the inner 64: checked below
      {"accesses", {"4096", "4096", "0"}},
      {"accesses-8", {"4096", "4096", "0"}},
      {"loads", {"4096", "4096", "0"}},
      {"stores", {"0", "0", "0"}},
      {"lines", {"512", "512", "0"}},
      {"stride-unit", {"4032", "0", "-4032"}},
      {"stride-constant", {"0", "3968", "3968"}},
      {"stride-irregular", {"0", "64", "64"}},
      {"stride-none", {"64", "64", "0"}}};
  for (const auto& [loop, instances] : {std::pair{"s loop 0 in work at two_builds.c:", "1"},
                                        std::pair{"s loop 1 in work at two_builds.c:", "64"}}) {
    SCOPED_TRACE(loop);
    const std::map<std::string, Row> got = block_rows(rows, loop);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.at("instances").status, "matched");
    EXPECT_EQ(got.at("instances").before, instances);
    for (const auto& [measure, values] : swapped) {
      SCOPED_TRACE(measure);
      if (!values[0].empty()) {
        EXPECT_EQ(got.at(measure).before, values[0]);
        EXPECT_EQ(got.at(measure).after, values[1]);
      }
      EXPECT_EQ(got.at(measure).change, values[2]);
    }
  }

  const std::map<std::string, Row> same = block_rows(rows, "s loop 2 in work at two_builds.c:");
  ASSERT_FALSE(same.empty());
  for (const auto& [measure, row] : same) {
    EXPECT_EQ(row.status, "matched");
    EXPECT_EQ(row.change, "0") << measure;
    EXPECT_EQ(row.before, row.after) << measure;
  }
  EXPECT_EQ(same.at("accesses").after, "4096");

  const std::map<std::string, Row> added = block_rows(rows, "s loop 3 in work at two_builds.c:");
  ASSERT_FALSE(added.empty());
  EXPECT_EQ(added.at("accesses").status, "after-only");
  EXPECT_EQ(added.at("accesses").before, "");
  EXPECT_EQ(added.at("accesses").after, "1024");
  EXPECT_EQ(added.at("accesses").change, "");
  EXPECT_EQ(added.at("instances").after, "1");
}

// Every value of every row is what the two files hold, read here on their
// own; the rows come by the largest change in accesses first.
TEST_F(TwoBuilds, ValuesAreThoseOfTheFiles) {
  const CommandResult r = diff({"--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  Block first, second;
  ASSERT_TRUE(load_result_file(first, first_));
  ASSERT_TRUE(load_result_file(second, second_));
  auto by_id = [](const Block& root, const std::string& id) -> const Block* {
    const Block* found = nullptr;
    if (id.empty()) return found;
    std::vector<const Block*> pending{&root};
    while (!pending.empty() && !found) {
      const Block* block = pending.back();
      pending.pop_back();
      if (std::to_string(block->id()) == id) found = block;
      for (const auto& child : block->children()) pending.push_back(child.get());
    }
    return found;
  };
  auto value = [](const std::string& path, const Block* block, const std::string& measure) {
    if (!block) return std::string();
    if (measure == "instances") return std::to_string(block->instances());
    if (measure == "instructions") return std::to_string(block->instructions());
    if (measure == "accesses") return std::to_string(hits_of(*block));
    if (measure.starts_with("accesses-")) {
      uint64_t hits = 0;
      for (const auto& map : block->maps()) {
        if (std::to_string(map->addr_size()) == measure.substr(9)) hits += map->hits();
      }
      return std::to_string(hits);
    }
    const auto figures = figures_of(path, *block);
    const auto found = figures.find(measure);
    return found == figures.end() ? std::string() : found->second;
  };
  const std::vector<Row> rows = rows_of(r.out);
  ASSERT_GT(rows.size(), 40u);
  size_t last_rank = 0;
  uint64_t last_change = UINT64_MAX;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name + " " + row.measure);
    const Block* before = by_id(first, row.before_id);
    const Block* after = by_id(second, row.after_id);
    EXPECT_EQ(row.before, value(first_, before, row.measure));
    EXPECT_EQ(row.after, value(second_, after, row.measure));
    EXPECT_EQ(row.name, (after ? after : before)->name());
    if (!row.before.empty() && !row.after.empty()) {
      const long long change = std::stoll(row.after) - std::stoll(row.before);
      EXPECT_EQ(row.change, std::to_string(change));
    }
    EXPECT_FALSE(row.over_limit);
    if (row.measure != "accesses") continue;
    EXPECT_GT(row.rank, last_rank);
    const uint64_t change = std::llabs(std::stoll(row.after.empty() ? "0" : row.after) -
                                       std::stoll(row.before.empty() ? "0" : row.before));
    EXPECT_LE(change, last_change);
    last_rank = row.rank;
    last_change = change;
  }
}

// JSON holds what CSV holds.
TEST_F(TwoBuilds, JsonHoldsWhatCsvHolds) {
  const CommandResult csv = diff({"--csv"});
  const CommandResult json = diff({"--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  const nlohmann::json parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed["before"], first_);
  EXPECT_EQ(parsed["after"], second_);
  EXPECT_TRUE(parsed["fail_above_percent"].is_null());
  EXPECT_EQ(parsed["after_only"], 1);
  size_t compared = 0;
  for (const Row& row : rows_of(csv.out)) {
    const nlohmann::json& block = parsed["blocks"][row.rank - 1];
    EXPECT_EQ(block["rank"], row.rank);
    EXPECT_EQ(block["status"], row.status);
    EXPECT_EQ(block["name"], row.name);
    const nlohmann::json& measure = block["measures"][row.measure];
    auto text = [](const nlohmann::json& value) {
      return value.is_null() ? std::string() : value.dump();
    };
    EXPECT_EQ(text(measure["before"]), row.before) << row.measure;
    EXPECT_EQ(text(measure["after"]), row.after) << row.measure;
    EXPECT_EQ(text(measure["change"]), row.change) << row.measure;
    if (!row.percent.empty()) {
      EXPECT_DOUBLE_EQ(measure["change_percent"].get<double>(), std::stod(row.percent));
    }
    ++compared;
  }
  EXPECT_GT(compared, 40u);
  // The tree is there to be rebuilt: every block names its parent's rank.
  for (const nlohmann::json& block : parsed["blocks"]) {
    if (block["name"] == "root") {
      EXPECT_TRUE(block["parent_rank"].is_null());
    } else {
      EXPECT_EQ(parsed["blocks"][block["parent_rank"].get<size_t>() - 1]["rank"],
                block["parent_rank"]);
    }
  }
}

// For a reader: each block's table right-aligned under its header, and the
// block of one file only at the end.
TEST_F(TwoBuilds, TextIsAlignedForAReader) {
  const CommandResult r = diff({});
  ASSERT_EQ(r.status, 0) << r.err;
  std::istringstream lines(r.out);
  std::vector<std::string> section;
  bool found = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("loop 1 in work at two_builds.c:")) {
      found = true;
      std::getline(lines, line);  // where the block is
      while (std::getline(lines, line) && !line.empty()) section.push_back(line);
      break;
    }
  }
  ASSERT_TRUE(found) << r.out;
  ASSERT_GT(section.size(), 10u);
  const std::string& header = section[0];
  for (const char* column : {"before", "after", "change"}) {
    const size_t end = header.find(column) + std::string(column).size();
    for (size_t i = 1; i < section.size(); ++i) {
      SCOPED_TRACE(section[i]);
      ASSERT_GT(section[i].size(), end - 1);
      EXPECT_NE(section[i][end - 1], ' ') << column;
      if (section[i].size() > end) {
        EXPECT_EQ(section[i][end], ' ') << column;
      }
    }
  }
  EXPECT_TRUE(
      std::regex_search(r.out, std::regex("\n  unit stride +4,032 +0 +-4,032 +-100\\.00%\n")))
      << r.out;
  EXPECT_TRUE(std::regex_search(
      r.out, std::regex("\nOnly in " + second_ + ":\n  loop 3 in work at two_builds.c:")))
      << r.out;
}

// The gate: the lines of the blocks that grew past the limit come last,
// exactly those, and the status says so; under the limit nothing of it.
TEST_F(TwoBuilds, FailAboveGatesOnAccessesAndInstructions) {
  const std::vector<Row> rows = rows_of(diff({"--csv"}).out);
  // What grew, and by how much, from the values.
  std::vector<std::pair<double, const Row*>> growth;
  for (const Row& row : rows) {
    if (row.status != "matched" || (row.measure != "accesses" && row.measure != "instructions"))
      continue;
    const double before = std::stod(row.before), after = std::stod(row.after);
    if (after > before) growth.push_back({(after - before) / before * 100, &row});
  }
  ASSERT_FALSE(growth.empty()) << "the second build runs a loop more: the root grows";
  std::sort(growth.begin(), growth.end(), [](auto& a, auto& b) { return a.first < b.first; });
  const double limit = growth[0].first / 2;  // every growth breaks it

  const CommandResult over = diff({"--fail-above=" + std::to_string(limit)});
  EXPECT_EQ(over.status, 3) << over.err;
  const size_t tail = over.out.rfind("\nGrew by more than ");
  ASSERT_NE(tail, std::string::npos) << over.out;
  std::istringstream lines(over.out.substr(tail + 1));
  std::string line;
  std::getline(lines, line);
  std::vector<std::string> printed;
  while (std::getline(lines, line)) printed.push_back(line);
  ASSERT_EQ(printed.size(), growth.size()) << over.out;
  for (const auto& [percent, row] : growth) {
    const std::string what = row->measure == "accesses" ? "): accesses " : "): instructions ";
    const bool listed = std::any_of(printed.begin(), printed.end(), [&](const std::string& l) {
      return l.find("(block " + row->before_id + " -> " + row->after_id + what) !=
             std::string::npos;
    });
    EXPECT_TRUE(listed) << row->name << " " << row->measure;
  }

  const CommandResult csv = diff({"--csv", "--fail-above=" + std::to_string(limit)});
  EXPECT_EQ(csv.status, 3);
  size_t flagged = 0;
  for (const Row& row : rows_of(csv.out)) flagged += row.over_limit;
  EXPECT_EQ(flagged, growth.size());
  EXPECT_EQ(std::count(csv.err.begin(), csv.err.end(), '\n'), static_cast<long>(growth.size()))
      << csv.err;

  const CommandResult under = diff({"--fail-above=" + std::to_string(growth.back().first + 1)});
  EXPECT_EQ(under.status, 0) << under.err;
  EXPECT_EQ(under.out.find("Grew by more than"), std::string::npos);
}

// A file compared with itself: every block in both, nothing changed.
TEST_F(TwoBuilds, AFileAndItselfHaveNoChange) {
  const CommandResult r = run_client({"diff", first_, first_, "--csv", "--fail-above=0"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<Row> rows = rows_of(r.out);
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    EXPECT_EQ(row.status, "matched");
    EXPECT_EQ(row.before_id, row.after_id);
    EXPECT_EQ(row.change, row.before.empty() ? "" : "0") << row.name << " " << row.measure;
  }
}

struct BadInput {
  const char* name;
  std::vector<std::string> words;  // after "diff", in a folder with the files below
  std::string first_error_line;    // "" when any
  std::string says;
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class DiffRefuses : public ::testing::TestWithParam<BadInput> {};

// Inputs diff cannot use, in a folder holding a.zres (a loop), b.zres (a
// region: another program), notes.txt (not a result file): status 1, a
// reason on standard error, nothing on standard output.
TEST_P(DiffRefuses, WithStatus1AndAReason) {
  const BadInput& c = GetParam();
  TempDir dir;
  write_result(dir / "a.zres", {{1, 0, 0, "root", 1, 100, {}, {}},
                                {2, 1, 0, "s loop 0 in f (a+0x10)", 1, 50, {}, {}}});
  write_result(dir / "b.zres",
               {{1, 0, 0, "root", 1, 100, {}, {}}, {2, 1, 1, "t other", 1, 50, {}, {}}});
  write_file(dir / "notes.txt", "not a result file\n");
  std::vector<std::string> words = {"diff"};
  words.insert(words.end(), c.words.begin(), c.words.end());
  const CommandResult r = run_client(words, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  if (!c.first_error_line.empty()) {
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.first_error_line) << r.err;
  }
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffRefuses,
    ::testing::Values(
        BadInput{"a missing first file",
                 {"gone.zres", "a.zres"},
                 "Failed to load file: gone.zres\n",
                 "gone.zres: no such file"},
        BadInput{"a missing second file",
                 {"a.zres", "gone.zres"},
                 "Failed to load file: gone.zres\n",
                 "no such file"},
        BadInput{"a folder", {"a.zres", "."}, "Failed to load file: .\n", "folder"},
        BadInput{"not a result file",
                 {"notes.txt", "a.zres"},
                 "Failed to load file: notes.txt\n",
                 "not supported"},
        BadInput{"files of different programs",
                 {"a.zres", "b.zres"},
                 "",
                 "no block in common but the root"},
        BadInput{"one file", {"a.zres"}, "", "two result files"},
        BadInput{"four files", {"a.zres", "a.zres", "a.zres", "a.zres"}, "", "two result files"},
        BadInput{"a file as the output folder",
                 {"a.zres", "a.zres", "a.zres"},
                 "",
                 "a.zres is a file, not a report folder"},
        BadInput{
            "two formats", {"a.zres", "a.zres", "--csv", "--json"}, "", "one of --csv and --json"},
        BadInput{"a limit that is no number",
                 {"a.zres", "a.zres", "--fail-above=five"},
                 "",
                 "not \"five\""},
        BadInput{"a negative limit", {"a.zres", "a.zres", "--fail-above=-1"}, "", "percentage"},
        BadInput{
            "an unknown option", {"a.zres", "a.zres", "--color"}, "", "unknown option --color"}));

// Names and paths that are not UTF-8 (a folder named in Latin-1, a block
// named by a program that wrote other bytes): every --json output parses,
// and a CSV field is UTF-8 too, such a byte read as its Latin-1 character.
struct TextForm {
  const char* name;
  std::vector<std::string> words;  // after the command word; files in the folder "caf\xe9"
  bool json;
};

void PrintTo(const TextForm& c, std::ostream* os) { *os << c.name; }

class NotUtf8 : public ::testing::TestWithParam<TextForm> {};

// Well-formed UTF-8 throughout.
bool is_utf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

TEST_P(NotUtf8, TextIsAlwaysUtf8) {
  const TextForm& c = GetParam();
  TempDir dir;
  const std::string folder = dir / "caf\xe9";
  std::filesystem::create_directories(folder);
  const std::vector<tools::BlockSpec> blocks = {
      {1, 0, 0, "root", 1, 100, {}, {}},
      {2, 1, 1, "t caf\xe9 \xc3\xa9t\xc3\xa9 \xff\xfe \xed\xa0\x80", 2, 60, {}, {}}};
  write_result(folder + "/a.zres", blocks, {{"zrun", "program=/x/app\n"}});
  write_result(folder + "/b.zres", blocks, {{"zrun", "program=/x/app\n"}});
  std::vector<std::string> words = c.words;
  for (std::string& word : words) {
    if (word.ends_with(".zres")) word = folder + "/" + word;
  }
  const CommandResult r = run_client(words);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_utf8(r.out)) << r.out;
  // The Latin-1 reading of the bytes that are not UTF-8; the UTF-8 kept.
  const std::string name = "caf\u00e9 \u00e9t\u00e9 \u00ff\u00fe \u00ed\u00a0\u0080";
  if (c.json) {
    nlohmann::json json;
    ASSERT_NO_THROW(json = nlohmann::json::parse(r.out)) << r.out;
    EXPECT_NE(json.dump().find("caf\u00e9/a.zres"), std::string::npos) << json.dump();
    EXPECT_NE(json.dump().find(name), std::string::npos) << json.dump();
  } else {
    EXPECT_NE(r.out.find(name), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, NotUtf8,
    ::testing::Values(TextForm{"top_json", {"top", "a.zres", "--json"}, true},
                      TextForm{"top_csv", {"top", "a.zres", "--csv"}, false},
                      TextForm{"diff_json", {"diff", "a.zres", "b.zres", "--json"}, true},
                      TextForm{"diff_csv", {"diff", "a.zres", "b.zres", "--csv"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs of two programs: diff says so on standard error, as merge does, when
// nothing but the root is in common; its status is what the comparison
// gives (a refusal when both have blocks and none match).
struct Programs {
  const char* name;
  std::vector<tools::BlockSpec> before, after;
  const char* after_program;
  int status;
  std::string err;
};

void PrintTo(const Programs& c, std::ostream* os) { *os << c.name; }

class DiffOfPrograms : public ::testing::TestWithParam<Programs> {};

TEST_P(DiffOfPrograms, SaysWhenTheyDiffer) {
  const Programs& c = GetParam();
  TempDir dir;
  write_result(dir / "a.zres", c.before, {{"zrun", "program=/x/gzip\n"}});
  write_result(dir / "b.zres", c.after,
               {{"zrun", std::string("program=/x/") + c.after_program + "\n"}});
  const CommandResult r = run_client({"diff", "a.zres", "b.zres", "--csv"}, dir.path());
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  if (c.err.empty()) {
    EXPECT_EQ(r.err, "");
  }
}

const tools::BlockSpec kRoot = {1, 0, 0, "root", 1, 100, {}, {}};
const tools::BlockSpec kLoad = {2, 1, 1, "t load", 1, 40, {}, {}};
const tools::BlockSpec kPack = {2, 1, 1, "t pack", 2, 20, {}, {}};

INSTANTIATE_TEST_SUITE_P(
    Cases, DiffOfPrograms,
    ::testing::Values(
        Programs{"only_the_root_in_common",
                 {kRoot, kLoad},
                 {kRoot},
                 "bzip2",
                 0,
                 "zemloclient: b.zres is a run of bzip2, a.zres of gzip: compared all the same\n"},
        Programs{"nothing_in_common",
                 {kRoot, kLoad},
                 {kRoot, kPack},
                 "bzip2",
                 1,
                 "zemloclient: b.zres is a run of bzip2, a.zres of gzip\n"
                 "zemloclient: a.zres and b.zres have no block in common but the root"},
        Programs{
            "two_builds_with_blocks_in_common", {kRoot, kLoad}, {kRoot, kLoad}, "gzip-new", 0, ""},
        Programs{"one_program", {kRoot, kLoad}, {kRoot}, "gzip", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemlo::testing
