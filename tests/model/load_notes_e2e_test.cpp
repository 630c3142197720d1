// What a result file holds but a report cannot show as it is, through the
// real zemloclient: each case gets one line on standard error, and the
// command's status and standard output stay what they are without it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>

#include "model/result_loader.h"
#include "model/summary.h"
#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/run_command.h"

namespace zemlo {
namespace {

using testing::run_client;
using testing::TempDir;
using tools::BlockSpec;
using tools::MapSpec;
using tools::ResultFileWriter;

// The side becomes 2 for exactly four cells and 1 for any other number, so callers pass one cell
// or four to keep side × side equal to the cells given.
BlockSpec block(uint32_t id, uint32_t parent, std::string name, std::vector<uint64_t> cells = {1}) {
  BlockSpec written;
  written.id = id;
  written.parent_id = parent;
  written.name = std::move(name);
  written.instances = 1;
  written.instructions = 100 * id;
  MapSpec map;
  map.side = static_cast<uint16_t>(cells.size() == 4 ? 2 : 1);
  map.addr_size = 8;
  map.cells = std::move(cells);
  written.maps.push_back(std::move(map));
  return written;
}

// With this record in front, a file is expected to close with zend: the cut case below has zrun
// without zend and gets a line, while the older file has neither and stays silent.
void run_record(ResultFileWriter& writer) {
  writer.add_string("zrun", "tool=zemlo 1.0\npid=42\ninclusive=1\n");
}

// The expected line is the whole of standard error, prefix included. Its first @ stands for the
// path, which is known only once the test has made its folder.
struct NoteCase {
  std::string name;
  std::function<void(ResultFileWriter&)> write;
  std::string line;  // the line on standard error, after "zemloclient: <path>"; "" for none
};

// gtest finds this through the parameter's namespace and prints the case name in failure messages
// instead of raw bytes.
void PrintTo(const NoteCase& note, std::ostream* out) { *out << note.name; }

// The table is built on the first call, so it is ready whenever gtest asks for the parameters,
// whatever the order of static initialisation.
const std::vector<NoteCase>& note_cases() {
  static const std::vector<NoteCase> cases = {
      {"a complete file",
       [](ResultFileWriter& w) {
         run_record(w);
         w.add_block(block(1, 0, "root"), 6);
         w.add_block(block(2, 1, "s a"));
         // The count has to match the add_block calls above, here two, or the file would earn the
         // note of the mismatch case.
         w.add_string("zend", "blocks=2");
       },
       ""},
      {"an older file without run and end records",
       [](ResultFileWriter& w) {
         w.add_block(block(1, 0, "root"));
         w.add_block(block(2, 1, "s a"));
       },
       ""},
      {"cut at a record boundary",
       [](ResultFileWriter& w) {
         run_record(w);
         w.add_block(block(1, 0, "root"));
         // The last block is written whole, so the missing zend is the one sign that something was
         // cut off.
         w.add_block(block(2, 1, "s a"), 6);
       },
       "zemloclient: @ ends without the record that closes a complete result file: it was cut "
       "short, and the result may be incomplete\n"},
      {"an end record that counts other blocks",
       [](ResultFileWriter& w) {
         run_record(w);
         w.add_block(block(1, 0, "root"));
         w.add_block(block(2, 1, "s a"));
         w.add_string("zend", "blocks=3");
       },
       "zemloclient: @ says its run wrote 3 blocks, but 2 were read; the result may be "
       "incomplete\n"},
      {"a file of its version alone", [](ResultFileWriter&) {},
       "zemloclient: @ holds no records, only the version of the format: there is no block to "
       "show\n"},
      {"a block without parent that is not the root",
       [](ResultFileWriter& w) {
         w.add_block(block(1, 0, "root"));
         w.add_block(block(2, 1, "s a"));
         // The root has parent id 0 as well and is told apart by its name, so this block counts as
         // the stray one.
         w.add_block(block(3, 0, "s stray"));
       },
       "zemloclient: 1 block of @ has no parent (parent id 0) but is not named root; left out\n"},
      {"a second root",
       [](ResultFileWriter& w) {
         w.add_block(block(1, 0, "root"));
         w.add_block(block(2, 1, "s a"));
         // Block 2 is already linked when this record arrives, so the case covers children that
         // outlive the root record they were read under.
         w.add_block(block(1, 0, "root", {7}));
       },
       "zemloclient: @ holds 2 blocks named root; each replaced the one before it, so the root "
       "shows the last one, with the children of all\n"},
      {"hits past 2^64",
       [](ResultFileWriter& w) {
         // UINT64_MAX + 2 wraps to 1, so the root's map is noted. Block 2's map sums to exactly
         // UINT64_MAX, which still fits, so the line speaks of 1 hit map and not 2.
         w.add_block(block(1, 0, "root", {UINT64_MAX, 2, 0, 0}), 6);
         w.add_block(block(2, 1, "s a", {UINT64_MAX, 0, 0, 0}));
       },
       "zemloclient: the hits of 1 hit map of @ add up past 18446744073709551615 and are shown "
       "wrapped (modulo 2^64)\n"},
  };
  return cases;
}

class LoadNotes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(LoadNotes, OneLineOnStandardErrorAndNothingElseChanges) {
  const NoteCase& note = GetParam();
  TempDir dir;
  const std::string path = dir / "r.zres";
  {
    // The inner scope closes the stream, so the bytes are on disk before the load and the client
    // read them.
    std::ofstream out(path, std::ios::binary);
    ResultFileWriter writer(out);
    note.write(writer);
  }
  std::string line = note.line;
  if (const size_t at = line.find('@'); at != std::string::npos) line.replace(at, 1, path);

  // The summary is what the tree gives, whatever the notes say.
  Block root;
  // Loading in this process gives the expected summary, so the client's output is compared with
  // the tree itself and not with a stored text.
  ASSERT_TRUE(load_result_file(root, path));
  std::ostringstream summary;
  print_block(summary, root);
  const auto result = run_client({"summary", path});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, summary.str());
  EXPECT_EQ(result.err, line);

  const auto html = run_client({"html", path, dir / "report"});
  EXPECT_EQ(html.status, 0);
  EXPECT_EQ(html.out, "");
  if (!line.empty()) {
    // For html the line is searched for within standard error, while the summary command above
    // must print exactly the line and nothing more.
    EXPECT_NE(html.err.find(line), std::string::npos) << html.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, LoadNotes, ::testing::ValuesIn(note_cases()),
                         [](const auto& info) {
                           std::string name;
                           // gtest accepts letters, digits and underscores in test names, so "hits
                           // past 2^64" becomes hits_past_2_64. Case names must still differ after
                           // this replacement.
                           for (char c : info.param.name) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

// The sample (written before files had run and end records) loads without a
// word.
TEST(LoadNotesSample, NothingToSay) {
  const auto result =
      run_client({"summary", std::string(ZEMLO_SOURCE_DIR) + "/samples/sample.zres"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace zemlo
