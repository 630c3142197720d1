// The figures of top, exactly, from files the test writer makes, and the
// forms top prints them in.
#include "top/top.h"

#include <gtest/gtest.h>

#include <sstream>

#include "model/result_file.h"
#include "top/top_rows.h"
#include "top_test_support.h"

namespace zemlo {
namespace {

// The check does not stop the test, so a file that failed to load is still returned. Several
// callers pass a temporary string, which means the file returned is read after those bytes are
// gone.
ResultFile load(const std::string& bytes) {
  ResultFile file = ResultFile::from_bytes(bytes.data(), bytes.size());
  EXPECT_TRUE(file.loaded());
  return file;
}

TEST(TopTable, FiguresOfAnInclusiveRun) {
  const ResultFile file = load(testing::top_run_bytes());
  const TopTable table = top_table(file.root(), file.records(), 20);
  EXPECT_TRUE(table.inclusive);
  // The root is not counted here; it has its own row, the run, and the three are ids 2, 3 and 4.
  EXPECT_EQ(table.blocks, 3u);

  const TopRow& run = table.run;
  EXPECT_EQ(run.rank, 0u);
  EXPECT_EQ(run.accesses, 1000u);
  EXPECT_EQ(run.access_share, 100.0);
  EXPECT_EQ(run.instruction_share, 100.0);
  // Only direct children are taken off: a1's 150 accesses are already inside a's 600, so
  // subtracting them here too would count them twice.
  EXPECT_EQ(run.own_accesses, 100u);  // 1000 - 600 - 300
  EXPECT_EQ(run.own_access_share, 10.0);
  EXPECT_EQ(run.own_instructions, 2000u);  // 10000 - 6000 - 2000

  // This has to stop the test on failure, because the lines below index the rows. Rows come by
  // falling accesses, 600, 300, 150, whatever their depth in the tree.
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0].block->id(), 2u);
  EXPECT_EQ(table.rows[1].block->id(), 3u);
  EXPECT_EQ(table.rows[2].block->id(), 4u);
  for (size_t index = 0; index < 3; ++index) EXPECT_EQ(table.rows[index].rank, index + 1);

  // Only a1 nests in a, so a's own figures are 600 - 150 = 450 accesses and 6000 - 1000 = 5000
  // instructions. Own shares are still taken of the run's totals: 450 of 1000 is 45 percent. With
  // 3 instances there are 600 / 3 = 200 accesses each, and 10 lines of 64 bytes make a set of 640
  // bytes.
  const TopRow& a = table.rows[0];
  EXPECT_EQ(a.accesses, 600u);
  EXPECT_EQ(a.access_share, 60.0);
  EXPECT_EQ(a.own_accesses, 450u);
  EXPECT_EQ(a.own_access_share, 45.0);
  EXPECT_EQ(a.instruction_share, 60.0);
  EXPECT_EQ(a.own_instructions, 5000u);
  EXPECT_EQ(a.own_instruction_share, 50.0);
  EXPECT_EQ(a.accesses_per_instance, 200.0);
  EXPECT_EQ(a.instructions_per_instance, 2000.0);
  EXPECT_EQ(a.working_set_bytes, 640u);
  EXPECT_EQ(a.accesses_per_line, 60.0);

  // Nothing nests in b, so its own accesses equal its total. The ratio is given even though the
  // line count is a lower bound: 300 / 5 = 60.
  const TopRow& b = table.rows[1];
  EXPECT_EQ(b.own_accesses, 300u);
  EXPECT_EQ(b.working_set_bytes, 320u);  // a lower bound, as its lines are
  EXPECT_EQ(b.accesses_per_line, 60.0);

  // The writer gave a1 zero instances and no zbst record, so the figures that depend on them are
  // absent, not zero. Its share is of the run, 150 of 1000, not of its parent a.
  const TopRow& a1 = table.rows[2];
  EXPECT_EQ(a1.access_share, 15.0);
  EXPECT_FALSE(a1.accesses_per_instance);  // no instances
  EXPECT_FALSE(a1.working_set_bytes);      // no figures
  EXPECT_FALSE(a1.accesses_per_line);
}

TEST(TopTable, NoOwnSharesWhereTheRunDoesNotSayCountsNest) {
  // Without inclusive=1 in the run record, a block's total cannot be assumed to contain its
  // children's, so subtracting them would mean nothing. Shares of the root's total need no nesting
  // and stay.
  const ResultFile file = load(testing::top_run_bytes(false));
  const TopTable table = top_table(file.root(), file.records(), 2);
  EXPECT_FALSE(table.inclusive);
  ASSERT_EQ(table.rows.size(), 2u);
  for (const TopRow* row : {&table.run, &table.rows[0], &table.rows[1]}) {
    EXPECT_FALSE(row->own_accesses);
    EXPECT_FALSE(row->own_access_share);
    EXPECT_FALSE(row->own_instructions);
    EXPECT_TRUE(row->access_share);
  }
}

// Equal accesses keep the order of the file's tree; children that hold more
// than their block (no inclusive file does) give no own figure; a root
// without accesses gives no shares.
TEST(TopTable, TiesInTreeOrderAndFiguresThatCannotBe) {
  std::ostringstream out;
  tools::ResultFileWriter w(out);
  // The run says that counts nest, so own figures missing below are due to the numbers and not to
  // the run record.
  w.add_string("zrun", "inclusive=1");
  // No maps and no instructions: both of the root's totals are 0, and a share would divide by
  // zero.
  w.add_block(testing::top_block(1, 0, "root", 1, 0, {}));
  // This block holds less than the one nested in it: 5 accesses against 50, and 10 instructions
  // against 20.
  w.add_block(testing::top_block(2, 1, "s first", 1, 10, {5}));
  w.add_block(testing::top_block(3, 2, "s inner", 1, 20, {50}));
  w.add_block(testing::top_block(4, 1, "s second", 1, 10, {50}));
  const std::string bytes = out.str();
  const ResultFile file = load(bytes);
  const TopTable table = top_table(file.root(), file.records(), 5);
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0].block->id(), 3u);  // 50, met first
  EXPECT_EQ(table.rows[1].block->id(), 4u);  // 50
  EXPECT_EQ(table.rows[2].block->id(), 2u);  // 5
  // 5 - 50 and 10 - 20 would fall below zero, which unsigned arithmetic would wrap to a huge
  // count; no figure is given instead.
  EXPECT_FALSE(table.rows[2].own_accesses);
  EXPECT_FALSE(table.rows[2].own_instructions);
  EXPECT_FALSE(table.run.access_share);
  EXPECT_FALSE(table.run.instruction_share);
  EXPECT_FALSE(table.rows[0].access_share);
}

TEST(TopFormats, CsvHasOneColumnPerFigureAndEmptyFieldsForWhatIsMissing) {
  const ResultFile file = load(testing::top_run_bytes());
  const std::string csv =
      format_top(top_table(file.root(), file.records(), 1), "r.zres", OutputForm::kCsv);
  // A missing figure still takes its place between commas, so both rows keep the header's 36
  // columns: the run fills the first 15 and leaves 21 empty. The name is quoted for its comma and
  // quotes, with each inner quote doubled, and the strides are quoted for the comma in their list.
  EXPECT_EQ(csv,
            "rank,id,type,name,accesses,access_share,own_accesses,own_access_share,instructions,"
            "instruction_share,own_instructions,own_instruction_share,instances,"
            "accesses_per_instance,instructions_per_instance,reads,read_bytes,writes,write_bytes,"
            "lines,lines_exact,working_set_bytes,accesses_per_line,stride_unit,stride_constant,"
            "stride_irregular,stride_none,top_strides,threads,shared_lines,shared_written_lines,"
            "function,file,line,module,address\r\n"
            "0,1,site,root,1000,100,100,10,10000,100,2000,20,1,1000,10000,,,,,,,,,,,,,,,,,,,,,"
            "\r\n"
            "1,2,site,\"loop, \"\"a\"\"\",600,60,450,45,6000,60,5000,50,3,200,2000,450,3600,150,"
            "1200,10,1,640,60,300,150,100,50,\"8:300,-4096:150\",2,3,1,work,app.c,12,/bin/app,"
            "0x1a2b\r\n");
}

TEST(TopFormats, TextIsAlignedWithDashesForWhatIsMissing) {
  const ResultFile file = load(testing::top_run_bytes());
  const std::string text =
      format_top(top_table(file.root(), file.records(), 20), "r.zres", OutputForm::kText);
  // The first "own %" belongs to accesses, the second to instructions. The u/c/i/n column shows
  // stride counts as rounded percentages of their sum: 300, 150, 100 and 50 of 600 give
  // 50/25/17/8. Block 3 has lines-exact=0, so its lines and the set derived from them both carry
  // ">=".
  const std::string lines[] = {
      "r.zres: 3 of 3 blocks below the root, by memory accesses; shares of the run (the root) in "
      "percent; own: without the blocks nested in it",
      "rank  accesses  acc %  own %  instr %  own %  instances  acc/inst  instr/inst  reads  "
      "writes  lines      set  acc/line   u/c/i/n %      top strides  shared  written  block"
      "        place",
      " run      1000  100.0   10.0    100.0   20.0          1      1000       10.0K      -       "
      "-      -        -         -           -                -       -        -  1 root       -",
      "   1       600   60.0   45.0     60.0   50.0          3     200.0        2000    450     "
      "150     10    640 B      60.0  50/25/17/8  8:300,-4096:150       3        1  2 loop, \"a\""
      "  work (app.c:12)",
      "   2       300   30.0   30.0     20.0   20.0          1     300.0        2000      -       "
      "-    >=5  >=320 B      60.0           -                -       -        -  3 b          -",
      "   3       150   15.0   15.0     10.0   10.0          0         -           -      -       "
      "-      -        -         -           -                -       -        -  4 a1         -",
  };
  // The whole text is compared at once, so column widths and the final newline count as well.
  std::string expected;
  for (const std::string& line : lines) expected += line + "\n";
  EXPECT_EQ(text, expected);
}

// top's words: a result file, then a count and one form's option, each
// optional, the option anywhere; nullopt (the driver prints the usage text)
// for anything else, with why on standard error where the words alone do not
// show it.
struct TopWordsCase {
  std::vector<std::string> words;
  std::optional<TopRequest> request;
  // The complete text expected on standard error; empty means that nothing may be written.
  std::string err;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TopWordsCase. It makes a failing case show its words.
void PrintTo(const TopWordsCase& c, std::ostream* os) {
  for (const std::string& word : c.words) *os << "'" << word << "' ";
}

class TopWords : public ::testing::TestWithParam<TopWordsCase> {};

TEST_P(TopWords, ReadAsTheSynopsisSays) {
  const TopWordsCase& c = GetParam();
  std::ostringstream err;
  const std::optional<TopRequest> request = parse_top_words(c.words, err);
  // Stops the test when only one side has a value; past this line, a parsed request means that
  // c.request can be dereferenced too.
  ASSERT_EQ(request.has_value(), c.request.has_value());
  if (request) {
    EXPECT_EQ(request->result_file, c.request->result_file);
    EXPECT_EQ(request->count, c.request->count);
    EXPECT_EQ(request->form, c.request->form);
  }
  // Checked for accepted words as well, which must produce no message.
  EXPECT_EQ(err.str(), c.err);
}

// Starts with the quote that closes the rejected word. It is a std::string so that the literals in
// the cases can be joined to it with +.
const std::string kNotACount = "', is not a whole number from 1 up\n";

// A lone file name gives the defaults, 20 blocks as text. The largest accepted count is 2^64 - 1;
// one more gets the "too large" message, while a sign or trailing letter makes the word no number
// at all. A missing file or a second count is refused without a message.
INSTANTIATE_TEST_SUITE_P(
    Cases, TopWords,
    ::testing::Values(
        TopWordsCase{{"r.zres"}, TopRequest{"r.zres", 20, OutputForm::kText}, ""},
        TopWordsCase{{"r.zres", "5", "--csv"}, TopRequest{"r.zres", 5, OutputForm::kCsv}, ""},
        TopWordsCase{{"--json", "r.zres", "18446744073709551615"},
                     TopRequest{"r.zres", 18446744073709551615u, OutputForm::kJson},
                     ""},
        TopWordsCase{{}, std::nullopt, ""}, TopWordsCase{{"--csv"}, std::nullopt, ""},
        TopWordsCase{
            {"r", "0"}, std::nullopt, "zemloclient: top: how many blocks to show, '0" + kNotACount},
        TopWordsCase{
            {"r", "x"}, std::nullopt, "zemloclient: top: how many blocks to show, 'x" + kNotACount},
        TopWordsCase{{"r", "+5"},
                     std::nullopt,
                     "zemloclient: top: how many blocks to show, '+5" + kNotACount},
        TopWordsCase{{"r", "5x"},
                     std::nullopt,
                     "zemloclient: top: how many blocks to show, '5x" + kNotACount},
        TopWordsCase{
            {"r", "18446744073709551616"},
            std::nullopt,
            "zemloclient: top: how many blocks to show, '18446744073709551616', is too large (at "
            "most 18446744073709551615)\n"},
        TopWordsCase{{"r", "5", "6"}, std::nullopt, ""},
        TopWordsCase{{"r", "--csv", "--json"},
                     std::nullopt,
                     "zemloclient: top takes one of --csv and --json\n"}));

}  // namespace
}  // namespace zemlo
