// The lines the real zemloclient adds on standard error to explain a result:
// each case checks the status, that standard output is exactly what it was
// without the explanation, and the explanation itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "resultwriter/result_writer.h"
#include "support/files.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

using testing::run_command;
using testing::TempDir;
using tools::BlockSpec;
using tools::MapSpec;
using tools::ResultFileWriter;

// The root (id 1) and block 7 with maps of address sizes 8 and 64.
void write_two_blocks(ResultFileWriter& writer) {
  // The root sets no parent, while block 7 names it through parent_id 1. The root has no hit maps,
  // so block 7 is the only block the hints can list as having some.
  BlockSpec root;
  root.id = 1;
  root.name = "root";
  writer.add_block(root);
  BlockSpec child;
  child.id = 7;
  child.parent_id = 1;
  child.name = "s work";
  // Each map has side 2 and therefore 2 × 2 = 4 cells, given row by row. The second value is the
  // address size, and the pair 8 and 64 is what the hints print as "7 (address size 8, 64)".
  child.maps.push_back(MapSpec{2, 8, 0, {1, 2, 3, 4}, {}, {}});
  child.maps.push_back(MapSpec{2, 64, 0, {4, 3, 2, 1}, {}, {}});
  writer.add_block(child, 6);
}

// Builds one folder of result files for the table of cases: a good one, three that carry extra
// bytes or records after the good blocks, and two that are not result files. It also lays out a
// second installation under bare/. temp_ must stay declared before good_, because members are
// initialised in declaration order and good_ is a path inside temp_.
class Hints : public ::testing::Test {
 protected:
  void SetUp() override {
    write(good_, [](ResultFileWriter&) {});
    BlockSpec third;
    third.id = 9;
    third.parent_id = 1;
    third.maps.push_back(MapSpec{16, 8, 0, {}, {}, {}});
    const std::string record = tools::encode_block(third);
    // The third block's record, cut after its header and 40 bytes.
    write(temp_ / "cut.zres", [&](ResultFileWriter& w) {
      // The explicit length 4 is needed: built from the literal alone, the string would stop at
      // the first zero byte and hold one byte instead of four.
      w.add_bytes(std::string("\x01\x00\x00\x00", 4));  // data record, version 0
      const uint32_t size = static_cast<uint32_t>(record.size());
      // The header announces the size of the whole record, so the 40 bytes that follow fall short
      // of it. The header is 4 + 4 + 4 = 12 bytes, which is why the case for this file expects 12
      // + 40 = 52 unread bytes.
      w.add_bytes(std::string(reinterpret_cast<const char*>(&size), 4) + std::string(4, '\0'));
      w.add_bytes(record.substr(0, 40));
    });
    write(temp_ / "odd.zres", [&](ResultFileWriter& w) {
      // The third argument matches the payload length, 4 for "abcd" and 3 for "xyz", so the reader
      // can step over the first record and reach the second. Both are then counted in the expected
      // "2 records".
      w.add_record(9, 0, 4, 0, "abcd");  // a kind of record nobody knows
      w.add_record(1, 0, 3, 0, "xyz");   // a block record that does not decode
    });
    // No block in the file has id 99, so the same block that could hang below the root now has a
    // parent that cannot be found.
    third.parent_id = 99;
    write(temp_ / "orphan.zres", [&](ResultFileWriter& w) { w.add_block(third); });
    // The first two bytes are read as a little-endian version number: 'h' is 0x68 and 'e' is 0x65,
    // giving 0x6568 = 25960, the version quoted in the expected hint. Changing this text changes
    // that number.
    std::ofstream(temp_ / "notes.txt") << "hello\n";
    // One byte cannot hold the two-byte version, so this file takes the "too short" explanation
    // instead of the "not supported" one.
    std::ofstream(temp_ / "one-byte.zres") << "x";
    // A copy of the program with no report template beside it.
    fs::create_directories(temp_ / "bare/bin");
    fs::copy_file(ZEMLO_CLIENT, temp_ / "bare/bin/zemloclient");
    // The picture module is part of every installation; only the template
    // is missing from this one.
    fs::create_directories(temp_ / "bare/lib/zemloclient");
    // The module goes to the same place relative to bin/ as in the staged installation, so the
    // copied program finds it and the html command can still draw.
    fs::copy_file(fs::path(ZEMLO_CLIENT).parent_path() / "../lib/zemloclient/zemlo_pictures.so",
                  temp_ / "bare/lib/zemloclient/zemlo_pictures.so");
  }

  // Writes the two good blocks first and then lets `extra` append to them. That shared beginning
  // is why the cases can demand the summary of the good file for the damaged ones. The stream
  // closes on return, so the file is complete before a client opens it.
  template <typename Extra>
  void write(const std::string& path, Extra extra) {
    std::ofstream out(path, std::ios::binary);
    ResultFileWriter writer(out);
    write_two_blocks(writer);
    extra(writer);
  }

  std::string stdout_of(const std::vector<std::string>& argv) { return run_command(argv).out; }

  TempDir temp_;
  const std::string good_ = temp_ / "good.zres";
};

TEST_F(Hints, ExplainWithoutChangingTheOutput) {
  const std::string client = ZEMLO_CLIENT;
  const std::string t = temp_.path();
  // The expected output comes from the program itself, run on the undamaged file. The later check
  // for block 7 keeps the comparison from passing on an empty or failed summary.
  const std::string good_summary = stdout_of({client, "summary", good_});
  const std::string usage = stdout_of({client});
  // rfind with position 0 can match only at the start, so this tests a prefix without searching
  // the rest of the text.
  ASSERT_EQ(usage.rfind("Usage: zemloclient <command> <command options>\n", 0), 0u);
  const std::string manual =
      "zemloclient: 'zemloclient <command> --help' describes a command; 'man zemloclient' "
      "describes them all, with their exit statuses\n";
  const std::string order =
      "; the arguments are: plothmap <result file> <block id> <address size> <output png file>\n";
  // After the usage text: the commands it does not list.
  const std::string more =
      "zemloclient: more commands: top, diff, merge, objects (zemloclient <command> --help)\n";
  ASSERT_NE(good_summary.find("Block ID:                       7\n"), std::string::npos);
  // With `contains` left false the whole of standard error must match, so an extra or missing hint
  // line fails the case.
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;  // exact, or what it must contain when `contains`
    bool contains = false;
  };
  // Some numbers worth knowing: "-1" wraps to 2^64 − 1 = 18446744073709551615, and "8x" is read as
  // 8, so that case warns but still draws. In the first plothmap case the picture path stands
  // where the block id belongs and becomes id 0, so the lookup fails before anything is drawn. For
  // a file that cannot be loaded, html reports on standard output, whereas summary and plothmap
  // report on standard error.
  const Case cases[] = {
      // Words that are not commands still print the usage text with status 0.
      {{"summry", good_},
       0,
       usage,
       more + "zemloclient: unknown command 'summry' (did you mean 'summary'?)\n"},
      {{"report", good_}, 0, usage, more + "zemloclient: unknown command 'report'\n"},
      {{"--version"}, 0, "zemloclient " ZEMLO_VERSION "\n", ""},
      {{"-V"}, 0, usage, more + "zemloclient " ZEMLO_VERSION "\n"},
      {{"--help"}, 0, usage, more + manual},
      {{"-h"}, 0, usage, more + manual},
      // plothmap's numbers in the wrong place.
      {{"plothmap", good_, t + "/p.png", "7", "8"},
       2,
       "",
       "zemloclient: the block id '" + t + "/p.png' is not a decimal number and is read as 0" +
           order +
           "Failed to find specified memory hit map.\nzemloclient: no block below the "
           "root has id 0; blocks with hit maps: 7 (address size 8, 64) (zemloclient summary "
           "lists them all)\n"},
      {{"plothmap", good_, "-1", "8", t + "/p.png"},
       2,
       "",
       "zemloclient: the block id '-1' is negative and is read as 18446744073709551615; block "
       "ids are 0 or more\nFailed to find specified memory hit map.\nzemloclient: no block below "
       "the root has id 18446744073709551615; blocks with hit maps: 7 (address size 8, 64) "
       "(zemloclient summary lists them all)\n"},
      {{"plothmap", good_, "7", "8x", t + "/p.png"},
       0,
       "",
       "zemloclient: the address size '8x' is not a decimal number and is read as its leading "
       "digits" +
           order},
      // What the file could not show.
      {{"summary", t + "/cut.zres"},
       0,
       good_summary,
       "zemloclient: " + std::to_string(12 + 40) + " bytes at the end of " + t +
           "/cut.zres could not be read; the result may be incomplete\n"},
      {{"summary", t + "/odd.zres"},
       0,
       good_summary,
       "zemloclient: 2 records of " + t +
           "/odd.zres were damaged, or of a newer version or kind, and left out\n"},
      {{"summary", t + "/orphan.zres"},
       0,
       good_summary,
       "zemloclient: 1 block of " + t +
           "/orphan.zres names a parent block that is not in the file; left out\n"},
      // Why a file cannot be loaded.
      {{"summary", t + "/missing.zres"},
       1,
       "",
       "Failed to load file: " + t + "/missing.zres\nzemloclient: " + t +
           "/missing.zres: no such file\n"},
      {{"summary", t},
       1,
       "",
       "Failed to load file: " + t + "\nzemloclient: " + t +
           ": it is a folder, not a result file\n"},
      {{"plothmap", t + "/notes.txt", "7", "8", t + "/p.png"},
       1,
       "",
       "Failed to load file: " + t + "/notes.txt\nzemloclient: " + t +
           "/notes.txt: not a result file, or one of version 25960, which is not supported "
           "(versions 0 and 1 are)\n"},
      {{"html", t + "/one-byte.zres", t + "/r"},
       1,
       "Failed to load file: " + t + "/one-byte.zres\n",
       "zemloclient: " + t + "/one-byte.zres: it is too short to be a result file (1 byte)\n"},
      // plothmap that finds no map.
      {{"plothmap", good_, "7", "16", t + "/p.png"},
       2,
       "",
       "Failed to find specified memory hit map.\nzemloclient: block 7 has hit maps of address "
       "size 8, 64, not 16\n"},
      {{"plothmap", good_, "5", "8", t + "/p.png"},
       2,
       "",
       "Failed to find specified memory hit map.\nzemloclient: no block below the root has id 5; "
       "blocks with hit maps: 7 (address size 8, 64) (zemloclient summary lists them all)\n"},
      // scan and dbscan.
      {{"scan", t + "/missing", "f", t + "/loops.txt"},
       1,
       "symbolManager->loadSymbolsFromModule returns status = cannot open file\n",
       "zemloclient: cannot read " + t + "/missing: no such file\n"},
      {{"scan", client, "zemlo::run_sumary", t + "/loops.txt"},
       1,
       "",
       "Function zemlo::run_sumary wasn't found\nzemloclient: did you mean zemlo::run_summary?\n",
       true},
      {{"dbscan", t + "/notes.txt", "f", t + "/loops.txt"},
       2,
       "",
       "Version of the database is not compatible. Make sure it has last instruction address "
       "column in basic block table.\nzemloclient: " +
           t + "/notes.txt is not an SQLite database\n"},
      // html: where to look, and where the template was looked for.
      {{"html", good_, t + "/report"},
       0,
       "",
       "zemloclient: report written; open " + t + "/report/index.html in a browser\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{client};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto result = run_command(argv);
    // The joined arguments identify the failing row, since the loop goes on to the next case after
    // a failed expectation.
    std::string what;
    for (const std::string& arg : c.args) what += arg + " ";
    EXPECT_EQ(result.status, c.status) << what;
    EXPECT_EQ(result.out, c.out) << what;
    if (c.contains) {
      EXPECT_NE(result.err.find(c.err), std::string::npos) << what << "\n" << result.err;
    } else {
      EXPECT_EQ(result.err, c.err) << what;
    }
  }
  // The scan and dbscan cases all name this file and all fail, so none of them may leave it
  // behind, not even empty.
  EXPECT_FALSE(fs::exists(t + "/loops.txt"));
  EXPECT_TRUE(fs::exists(t + "/p.png"));  // only the "8x" case draws

  // A missing template is not an error: the status stays 0 and the hint names the folder that was
  // tried, which lies beside bin/ and not inside it. The data file checked at the end shows that
  // the report was still produced.
  const auto bare = run_command({t + "/bare/bin/zemloclient", "html", good_, t + "/bare-report"});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, "zemloclient: no report template in " + t +
                          "/bare/resource/zemlo_html_template (looked beside the program); the "
                          "report gets its pictures and data but no pages\nzemloclient: report "
                          "written to " +
                          t + "/bare-report\n");
  EXPECT_TRUE(fs::exists(t + "/bare-report/js/data.js"));
}

// The help of a command and the version, from the staged program.
TEST(HelpAndVersion, GoToStandardOutputWithStatus0) {
  // Help that is asked for goes to standard output with nothing on standard error, unlike the
  // "--help" without a command in the table above, which prints the usage text plus hints.
  const auto help = run_command({ZEMLO_CLIENT, "summary", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: zemloclient summary <result file>\n\n")) << help.out;
  EXPECT_NE(help.out.find("\nExample:\n  zemloclient summary "), std::string::npos) << help.out;
  EXPECT_EQ(help.err, "");
  const auto version = run_command({ZEMLO_CLIENT, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zemloclient " ZEMLO_VERSION "\n");
  EXPECT_EQ(version.err, "");
}

}  // namespace
}  // namespace zemlo
