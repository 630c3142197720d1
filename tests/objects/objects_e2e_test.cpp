// The real zemloclient on files with data objects: objects in its three
// forms, top's objects, merge adding objects up by identity across files
// that number them differently, and diff comparing them per block. JSON is
// read back with nlohmann/json.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "objects_test_support.h"
#include "support/files.h"
#include "support/run_command.h"
#include "top/top_test_support.h"

namespace zemlo {
namespace {

using nlohmann::json;
using testing::run_client;

// Each test gets a fresh folder with two files of the same program: path_ with the plain counts,
// other_ with other object ids and module numbers and doubled access counts.
class ObjectsCommand : public ::testing::Test {
 protected:
  ObjectsCommand() {
    testing::write_file(path_, testing::objects_run_bytes());
    testing::write_file(other_, testing::objects_run_bytes(true, 2));
  }

  // Puts the words between the command and --json, so a test gives just the file and perhaps a
  // block id. The status is checked with EXPECT because ASSERT needs a function returning void;
  // after a failure the parse still runs and may throw.
  json objects_json(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"objects"};
    args.insert(args.end(), words.begin(), words.end());
    args.push_back("--json");
    const auto result = run_client(args);
    EXPECT_EQ(result.status, 0) << result.err;
    return json::parse(result.out);
  }

  // name → the object of an objects --json list.
  static std::map<std::string, json> by_label(const json& objects) {
    // A repeated label would overwrite the earlier object, so tests check the list's size where a
    // duplicate matters.
    std::map<std::string, json> found;
    for (const json& object : objects) found[object["label"].get<std::string>()] = object;
    return found;
  }

  // Must stay declared before the two paths: members are initialized in declaration order, and
  // both paths are built from this folder.
  testing::TempDir dir_;
  const std::string path_ = dir_ / "run.zres";
  const std::string other_ = dir_ / "other.zres";
};

TEST_F(ObjectsCommand, TheRunRankedByAccesses) {
  const json out = objects_json({path_});
  EXPECT_EQ(out["file"], path_);
  // Null marks the whole run; with a block id given, this holds that block instead.
  EXPECT_TRUE(out["block"].is_null());
  EXPECT_EQ(out["accesses"], 100);
  const json& objects = out["objects"];
  ASSERT_EQ(objects.size(), 4u);
  EXPECT_EQ(objects[0]["label"], "malloc gemm.cpp:98");
  EXPECT_EQ(objects[0]["kind"], "heap");
  EXPECT_EQ(objects[0]["site"], "gemm.cpp:98");
  EXPECT_EQ(objects[0]["callstack"], json::array({"main (gemm.cpp:98)"}));
  EXPECT_EQ(objects[0]["allocations"], 3);
  // Three allocations of 4096 bytes make 12288 in total, while the peak of 8192 corresponds to two
  // of them alive at once.
  EXPECT_EQ(objects[0]["bytes"], 12288);
  EXPECT_EQ(objects[0]["peak_bytes"], 8192);
  EXPECT_EQ(objects[0]["accesses"], 60);
  EXPECT_EQ(objects[0]["reads"], 50);
  EXPECT_EQ(objects[0]["writes"], 10);
  // The root counts the same 60 accesses but is not listed. For the same reason the stack, counted
  // only in the root, ends with an empty list below.
  ASSERT_EQ(objects[0]["blocks"].size(), 1u);
  EXPECT_EQ(objects[0]["blocks"][0]["id"], 2);
  EXPECT_EQ(objects[0]["blocks"][0]["name"], "loop");
  EXPECT_EQ(objects[1]["label"], "A (global gemm.cpp:12)");
  EXPECT_EQ(objects[1]["size"], 800);
  // A global is not allocated at run time, so the field is null rather than 0.
  EXPECT_TRUE(objects[1]["allocations"].is_null());
  // Ties keep the file's order of ids: C (3) before the stack (4).
  EXPECT_EQ(objects[2]["label"], "calloc gemm.cpp:99");
  EXPECT_EQ(objects[3]["label"], "stack of thread 1");
  EXPECT_EQ(objects[3]["blocks"], json::array());
}

TEST_F(ObjectsCommand, OneBlockAndItsErrors) {
  // Narrowed to the loop, the total is 60 + 20 = 80, and the stack and the calloc site drop out
  // because the loop has no counts for them.
  const json out = objects_json({path_, "2"});
  EXPECT_EQ(out["block"]["id"], 2);
  EXPECT_EQ(out["accesses"], 80);
  ASSERT_EQ(out["objects"].size(), 2u);
  EXPECT_EQ(out["objects"][1]["accesses"], 20);

  const auto missing = run_client({"objects", path_, "9"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "zemloclient: " + path_ + " has no block 9\n");
  // A block id that is no number, a word too many, an unknown option and a file that does not
  // exist. Each must leave stdout empty and say something on stderr, whose wording is not fixed
  // here.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"objects", path_, "x"},
                                                {"objects", path_, "2", "3"},
                                                {"objects", path_, "--xml"},
                                                {"objects", dir_ / "none.zres"}}) {
    const auto wrong = run_client(words);
    EXPECT_EQ(wrong.status, 1) << words.back();
    EXPECT_EQ(wrong.out, "");
    EXPECT_FALSE(wrong.err.empty());
  }
}

TEST_F(ObjectsCommand, TextAndCsv) {
  const auto text = run_client({"objects", path_});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.err, "");
  EXPECT_TRUE(text.out.starts_with(path_ + ": 4 data objects of the run, by accesses")) << text.out;
  EXPECT_NE(text.out.find("malloc gemm.cpp:98      2 loop (100.0 %)\n"), std::string::npos)
      << text.out;
  const auto csv = run_client({"objects", "--csv", path_, "2"});
  EXPECT_EQ(csv.status, 0);
  // Shares are of the chosen block, not the run: 60 of 80 is 75.0, where the run would give 60.0.
  // Fields that do not apply to a global stay empty but keep their commas, so the columns line up,
  // and rows end in CRLF.
  EXPECT_EQ(csv.out,
            "rank,id,name,kind,site,callstack,size,allocations,bytes,peak_bytes,accesses,"
            "access_share,reads,writes,read_bytes,write_bytes,lines,blocks\r\n"
            "1,2,malloc,heap,gemm.cpp:98,main (gemm.cpp:98),4096,3,12288,8192,60,75.0,50,10,400,"
            "80,,\r\n"
            "2,1,A,global,gemm.cpp:12,,800,,,,20,25.0,20,0,160,0,,\r\n");
}

TEST_F(ObjectsCommand, AFileWithoutObjectsHasNone) {
  const std::string plain = dir_ / "plain.zres";
  testing::write_file(plain, testing::top_run_bytes());
  const auto result = run_client({"objects", plain, "--json"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(json::parse(result.out)["objects"], json::array());
  // The hint goes to stderr and the status stays 0, so stdout remains JSON that a script can
  // parse.
  EXPECT_EQ(result.err, "zemloclient: " + plain +
                            " holds no data objects: collect with --objects=yes to have them\n");
}

TEST_F(ObjectsCommand, TopNamesEachBlocksObjectsOnlyWhereTheFileHasThem) {
  const auto text = run_client({"top", path_});
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("  objects\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  malloc gemm.cpp:98 75 %, A (global gemm.cpp:12) 25 %\n"),
            std::string::npos)
      << text.out;
  const json top = json::parse(run_client({"top", "--json", path_}).out);
  const json& loop = top["blocks"][0]["objects"];
  ASSERT_EQ(loop.size(), 2u);
  EXPECT_EQ(loop[0]["name"], "malloc");
  EXPECT_EQ(loop[0]["kind"], "heap");
  EXPECT_EQ(loop[0]["site"], "gemm.cpp:98");
  EXPECT_EQ(loop[0]["size"], 4096);
  EXPECT_EQ(loop[0]["accesses"], 60);
  EXPECT_EQ(loop[0]["reads"], 50);
  EXPECT_EQ(loop[0]["writes"], 10);
  EXPECT_EQ(loop[0]["read_bytes"], 400);
  EXPECT_EQ(loop[0]["write_bytes"], 80);
  // The share is of the block's own total: 60 of 80 accesses.
  EXPECT_EQ(loop[0]["share"], 75);
  EXPECT_EQ(top["run"]["objects"].size(), 4u);

  const std::string plain = dir_ / "plain.zres";
  testing::write_file(plain, testing::top_run_bytes());
  const auto plain_text = run_client({"top", plain});
  EXPECT_EQ(plain_text.out.find("objects"), std::string::npos);
  const json plain_json = json::parse(run_client({"top", "--json", plain}).out);
  // Here the key is absent, not an empty list as in the objects command, so output for files
  // without objects does not mention them at all.
  EXPECT_FALSE(plain_json["run"].contains("objects"));
  for (const json& block : plain_json["blocks"]) EXPECT_FALSE(block.contains("objects"));
}

// The files share no object id (1 to 4 against 11 to 14), so adding up by id would leave eight
// objects. By identity there are four, with access counts of one part plus two parts: 60 + 120 =
// 180 for the malloc site.
TEST_F(ObjectsCommand, MergeAddsObjectsUpByIdentity) {
  const std::string merged = dir_ / "merged.zres";
  const auto merge = run_client({"merge", merged, path_, other_});
  ASSERT_EQ(merge.status, 0) << merge.err;
  const json out = objects_json({merged});
  ASSERT_EQ(out["objects"].size(), 4u) << out.dump();
  EXPECT_EQ(out["accesses"], 300);
  const auto objects = by_label(out["objects"]);
  const json& b = objects.at("malloc gemm.cpp:98");
  EXPECT_EQ(b["accesses"], 180);
  EXPECT_EQ(b["reads"], 150);
  // The doubling in other_ covers access counts only. Allocations and bytes are the same in both
  // files, so they come to 3 + 3 and 12288 + 12288.
  EXPECT_EQ(b["allocations"], 6);
  EXPECT_EQ(b["bytes"], 24576);
  EXPECT_EQ(b["peak_bytes"], 8192);  // the larger of the two, not their sum
  EXPECT_EQ(b["callstack"], json::array({"main (gemm.cpp:98)"}));
  EXPECT_EQ(objects.at("A (global gemm.cpp:12)")["accesses"], 60);
  EXPECT_EQ(objects.at("calloc gemm.cpp:99")["writes"], 30);
  EXPECT_EQ(objects.at("stack of thread 1")["accesses"], 30);
  const json loop = objects_json({merged, "2"});
  EXPECT_EQ(by_label(loop["objects"]).at("A (global gemm.cpp:12)")["reads"], 60);

  // The merged file merges again as any other.
  const std::string twice = dir_ / "twice.zres";
  // The merged file already holds 180 accesses for the malloc site, and adding path_ once more
  // brings 60, giving 240.
  ASSERT_EQ(run_client({"merge", twice, merged, path_}).status, 0);
  EXPECT_EQ(by_label(objects_json({twice})["objects"]).at("malloc gemm.cpp:98")["accesses"], 240);
}

TEST_F(ObjectsCommand, MergeKeepsStaticsOfOneNameApart) {
  std::ostringstream out;
  tools::ResultFileWriter w(out);
  w.add_string("zmod", "1 /lib/libc.so.6");
  // Two globals alike but for id and address, read 10 and 20 times. Merging the file with itself
  // must double each to 20 and 40; folding them by name would leave one object with 60.
  for (const uint64_t id : {1, 2}) {
    tools::ObjectSpec buffer = tools::object_spec(id, "global", "buffer");
    buffer.module = 1;
    buffer.address = 0x1000 * id;
    w.add_object(buffer);
  }
  w.add_block(testing::objects_block(1, 0, "root", 30));
  w.add_object_counts(1, {tools::count_spec(1, 10, 0, 80, 0), tools::count_spec(2, 20, 0, 160, 0)});
  const std::string statics = dir_ / "statics.zres";
  testing::write_file(statics, out.str());
  const std::string merged = dir_ / "statics-merged.zres";
  ASSERT_EQ(run_client({"merge", merged, statics, statics}).status, 0);
  const json objects = objects_json({merged})["objects"];
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[0]["accesses"], 40);
  EXPECT_EQ(objects[1]["accesses"], 20);
}

TEST_F(ObjectsCommand, DiffComparesEachMatchedBlockPerObject) {
  const auto result = run_client({"diff", path_, other_, "--json"});
  ASSERT_EQ(result.status, 0) << result.err;
  const json out = json::parse(result.out);
  // Without this flag the test would pass even if no block named "s loop" were in the output, as
  // the checks inside the loop would never run.
  bool loop_seen = false;
  for (const json& block : out["blocks"]) {
    // The diff JSON gives the stored name with its kind prefix, unlike the objects command, which
    // shows "loop".
    if (block["name"] != "s loop") continue;
    loop_seen = true;
    const auto objects = by_label(block["objects"]);
    ASSERT_EQ(objects.size(), 2u);
    const json& a = objects.at("A (global gemm.cpp:12)");
    EXPECT_EQ(a["before"]["accesses"], 20);
    EXPECT_EQ(a["after"]["accesses"], 40);
    EXPECT_EQ(a["after"]["read_bytes"], 320);
    EXPECT_EQ(a["change"], 20);
    EXPECT_EQ(block["objects"][0]["label"], "malloc gemm.cpp:98");  // the largest change first
    EXPECT_EQ(block["objects"][0]["name"], "malloc");
  }
  EXPECT_TRUE(loop_seen);
  const auto text = run_client({"diff", path_, other_});
  // Before, after, change and change relative to before: 60 to 120 is +60, or +100 %.
  EXPECT_NE(text.out.find("  malloc gemm.cpp:98                60           120           +60  "
                          "+100.00%\n"),
            std::string::npos)
      << text.out;

  // Without objects in either file, no block says anything of them.
  const std::string plain = dir_ / "plain.zres";
  testing::write_file(plain, testing::top_run_bytes());
  const auto plain_diff = run_client({"diff", plain, plain, "--json"});
  EXPECT_EQ(plain_diff.out.find("\"objects\""), std::string::npos);
  EXPECT_EQ(run_client({"diff", plain, plain}).out.find("data object"), std::string::npos);
}

}  // namespace
}  // namespace zemlo
