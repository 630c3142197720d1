// The real merge: the four ranks of an MPI program collected under mpirun
// by the real collector, merged and checked against the inputs; a region
// program's file merged alone, which must come back as it was; and the
// outputs merge refuses.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "collected.h"
#include "compare_e2e.h"
#include "format/result_format.h"
#include "model/block_walk.h"
#include "model/result_loader.h"
#include "support/files.h"

namespace zemlo::testing {
namespace {

namespace fs = std::filesystem;

// A failed load is reported but does not stop the caller, which still gets a tree to walk. The
// returned pointer owns that tree: Block pointers taken from it are good only while it lives.
std::unique_ptr<Block> loaded(const std::string& path) {
  auto root = std::make_unique<Block>();
  EXPECT_TRUE(load_result_file(*root, path)) << path;
  return root;
}

// The names from below the root down to `block`.
std::vector<std::string> path_of(const Block& root, const Block& block) {
  // Climbing needs parents, so a full walk first notes one for each block below the root. This is
  // done anew on each call.
  std::map<const Block*, const Block*> parent;
  for_each_block_depth_first(root, [&](const Block& b) {
    for (const auto& child : b.children()) parent[child.get()] = &b;
  });
  std::vector<std::string> path;
  // Climbs from the block and puts each name in front, so the path reads from the top down. The
  // root gives an empty path; a block of another tree makes at() throw.
  for (const Block* b = &block; b != &root; b = parent.at(b)) path.insert(path.begin(), b->name());
  return path;
}

// The file's modules, by number.
std::map<uint64_t, std::string> modules_of(const std::string& path) {
  std::map<uint64_t, std::string> modules;
  for (const auto& [key, text] : string_records(path)) {
    if (key != ZRES_KEY_MODULE) continue;
    // Splits at the first space only, so a module path with spaces stays whole: "3 /lib/a b.so"
    // gives 3 and "/lib/a b.so".
    const size_t space = text.find(' ');
    modules[std::stoull(text.substr(0, space))] = text.substr(space + 1);
  }
  return modules;
}

// The four ranks of zt_mpi, collected once with the loops of its main.
class MpiRanks : public ::testing::Test {
 protected:
  // Returning early leaves dir_ null, which SetUp turns into a skip. Once dir_ is set, a failed
  // step here leaves ranks_ empty or short, and SetUp then fails instead of skipping.
  static void SetUpTestSuite() {
    const std::string program = test_program("zt_mpi");
    if (!collector_built() || !fs::exists(program) ||
        run_from_path({"mpirun", "--version"}).status != 0) {
      return;
    }
    dir_ = new TempDir;
    const std::string loops = *dir_ / "loops.txt";
    ASSERT_EQ(run_client({"scan", program, "main", loops}).status, 0);
    // mpirun starts four clients, and each collects one rank into the same folder. The two options
    // let Open MPI run as root and put four ranks on a machine with fewer slots, as in a
    // container.
    const CommandResult r =
        run_from_path({"mpirun", "--allow-run-as-root", "--oversubscribe", "-np", "4", ZEMLO_CLIENT,
                       "collect", *dir_ / "res", loops, "--", program});
    ASSERT_EQ(r.status, 0) << r.err;
    ranks_ = result_files(*dir_ / "res");
    // The order of ranks_ becomes the order of merge's inputs, and the tests match input numbers
    // and subtrees to it by index.
    std::sort(ranks_.begin(), ranks_.end());
  }
  // The collected files live in this folder, so it must outlast the last test of the suite. After
  // a skip the pointer is null and delete does nothing.
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) {
      GTEST_SKIP() << "needs the collector and Open MPI (mpirun, and zt_mpi built by mpicc; "
                      "scripts/install-deps.sh all installs them)";
    }
    ASSERT_EQ(ranks_.size(), 4u);
  }

  // Static, since GoogleTest makes a new fixture object for each test while the collected ranks
  // are shared. Null means that nothing could be collected.
  static inline TempDir* dir_ = nullptr;
  static inline std::vector<std::string> ranks_;
};

// Every block of the merge is the sum of the inputs' blocks at the same
// place (the ranks run one program: their blocks have the same names), and
// every map the merge of theirs, cell by cell.
TEST_F(MpiRanks, MergeAddsUpTheRanksExactly) {
  TempDir out;
  std::vector<std::string> words = {"merge", out / "all.zres"};
  words.insert(words.end(), ranks_.begin(), ranks_.end());
  const CommandResult r = run_client(words);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The output is alone in its folder: merge leaves no temporary file beside it.
  EXPECT_EQ(files_below(out.path()), std::set<std::string>{"all.zres"});

  const std::unique_ptr<Block> merged = loaded(out / "all.zres");
  std::vector<std::unique_ptr<Block>> inputs;
  for (const std::string& rank : ranks_) inputs.push_back(loaded(rank));
  // The root of each rank counts one instance, so four ranks add up to 4.
  EXPECT_EQ(merged->instances(), 4u);
  size_t blocks = 0, loops = 0;
  // Goes through the merged tree and finds each block's counterparts in the inputs by their path
  // of names. The sums are worked out here from the input files, not taken from the merge.
  for_each_block_depth_first(*merged, [&](const Block& block) {
    const std::vector<std::string> path = path_of(*merged, block);
    SCOPED_TRACE(path.empty() ? "root" : path.back());
    ++blocks;
    loops += block.name().starts_with("s loop ");
    uint64_t instances = 0, instructions = 0, loads = 0, stores = 0;
    std::vector<PlainMap> maps;
    for (size_t i = 0; i < inputs.size(); ++i) {
      const Block* same = block_at(*inputs[i], path);
      // A rank that did not run a block has no such path and adds nothing to it.
      if (!same) continue;
      instances += same->instances();
      instructions += same->instructions();
      const auto figures = figures_of(ranks_[i], *same);
      loads += std::stoull(figures.at("loads"));
      stores += std::stoull(figures.at("stores"));
      // Maps of all access widths go into one list; reference_merge returns them apart again, one
      // merged map per width.
      for (const auto& map : same->maps()) maps.push_back(plain_map(*map));
    }
    EXPECT_EQ(block.instances(), instances);
    EXPECT_EQ(block.instructions(), instructions);
    const auto figures = figures_of(out / "all.zres", block);
    EXPECT_EQ(figures.at("loads"), std::to_string(loads));
    EXPECT_EQ(figures.at("stores"), std::to_string(stores));

    // 64 is the side of the merged maps, the same that the run record is checked for below.
    const auto expected = reference_merge(maps, 64);
    ASSERT_EQ(block.maps().size(), expected.size());
    for (const auto& map : block.maps()) {
      SCOPED_TRACE(map->addr_size());
      const PlainMap& want = expected.at(map->addr_size());
      // A count that does not lean on reference_merge: folding cells into coarser ones moves hits
      // but loses none, so the total of a width must equal the sum over the input cells of that
      // width.
      uint64_t hits = 0;
      for (const PlainMap& input : maps) {
        if (input.addr_size != map->addr_size()) continue;
        for (const uint64_t cell : input.cells) hits += cell;
      }
      EXPECT_EQ(map->hits(), hits);
      const PlainMap got = plain_map(*map);
      EXPECT_EQ(got.edge_list_1, want.edge_list_1);
      EXPECT_EQ(got.edge_list_2, want.edge_list_2);
      EXPECT_EQ(got.cells, want.cells);
    }
  });
  EXPECT_GE(loops, 4u) << "every loop of main ran in rank 0";

  // The run record says it is a merge of the four, and the end record
  // counts the blocks; data records are deflated as brax deflates them.
  auto run = record_fields(out / "all.zres", ZRES_KEY_RUN);
  EXPECT_EQ(run["merged"], "4");
  // rfind from position 0 can match only at the very start, so this tests for a prefix and leaves
  // the version after it open.
  EXPECT_EQ(run["tool"].rfind("zemloclient ", 0), 0u);
  EXPECT_EQ(run["map-side"], "64");
  EXPECT_EQ(run["inclusive"], "1");
  EXPECT_EQ(run["program"], test_program("zt_mpi"));
  std::set<std::string> ranks;
  for (size_t i = 0; i < ranks_.size(); ++i) {
    // The record numbers its inputs from 1, in the order of the command line: ranks_[0] is
    // input-1.
    const std::string key = "input-" + std::to_string(i + 1);
    EXPECT_EQ(run[key], ranks_[i]);
    EXPECT_EQ(run[key + "-rank"], record_fields(ranks_[i], ZRES_KEY_RUN)["rank"]);
    ranks.insert(run[key + "-rank"]);
  }
  // The set has four members only if the four inputs name four different ranks, so one file
  // recorded twice would show here.
  EXPECT_EQ(ranks, (std::set<std::string>{"0", "1", "2", "3"}));
  // The walk above counted the root as well, and so must the end record.
  EXPECT_EQ(record_fields(out / "all.zres", ZRES_KEY_END)["blocks"], std::to_string(blocks));
  for (const auto& [stored, plain] : data_record_sizes(out / "all.zres")) {
    // A plain size of 0 marks a record that is stored undeflated. That is accepted up to 64 bytes;
    // a deflated record must come out smaller than its plain form.
    if (plain == 0) {
      EXPECT_LE(stored, 64u) << "a large record stored plain";
    } else {
      EXPECT_LT(stored, plain);
    }
  }
}

// --by-input: the root adds up the ranks, and each rank is a subtree of its
// own, as its file has it.
TEST_F(MpiRanks, ByInputKeepsEachRankAsASubtree) {
  TempDir out;
  std::vector<std::string> words = {"merge", "--by-input", out / "ranks.zres"};
  words.insert(words.end(), ranks_.begin(), ranks_.end());
  const CommandResult r = run_client(words);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::unique_ptr<Block> merged = loaded(out / "ranks.zres");
  ASSERT_EQ(merged->children().size(), 4u);
  uint64_t instructions = 0;
  // The subtrees stand in the order of the inputs on the command line, so child i is compared with
  // file i.
  for (size_t i = 0; i < ranks_.size(); ++i) {
    const std::unique_ptr<Block> input = loaded(ranks_[i]);
    instructions += input->instructions();
    const Block& subtree = *merged->children()[i];
    const std::string rank = record_fields(ranks_[i], ZRES_KEY_RUN)["rank"];
    EXPECT_EQ(subtree.name(), "t rank " + rank + ": " + fs::path(ranks_[i]).filename().string());
    EXPECT_EQ(subtree.type(), Task);
    // The same tree, block by block, maps and all.
    std::vector<const Block*> a, b;
    for_each_block_depth_first(*input, [&](const Block& block) { a.push_back(&block); });
    for_each_block_depth_first(subtree, [&](const Block& block) { b.push_back(&block); });
    // Both trees are walked in the same order, so equal trees give lists that agree index by
    // index. The sizes must match first, or b[k] could run past its end.
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
      SCOPED_TRACE(a[k]->name());
      // Index 0 is the root of the input, which the merge renames to the rank's label; its counts
      // and maps are still compared.
      if (k > 0) {
        EXPECT_EQ(a[k]->name(), b[k]->name());
      }
      EXPECT_EQ(a[k]->instances(), b[k]->instances());
      EXPECT_EQ(a[k]->instructions(), b[k]->instructions());
      ASSERT_EQ(a[k]->maps().size(), b[k]->maps().size());
      for (size_t m = 0; m < a[k]->maps().size(); ++m) {
        EXPECT_EQ(plain_map(*a[k]->maps()[m]), plain_map(*b[k]->maps()[m]));
      }
    }
  }
  // The merged root is the sum of the input roots alone. The blocks below them are not added a
  // second time.
  EXPECT_EQ(merged->instructions(), instructions);
  EXPECT_EQ(record_fields(out / "ranks.zres", ZRES_KEY_RUN)["by-input"], "1");
}

// A file merged alone comes back as it was: tree, maps, figures, places,
// callstacks with their modules and frames.
TEST(MergeOfOneFile, GivesTheFileBack) {
  if (!collector_built()) GTEST_SKIP() << "the collector is not built (no valgrind package)";
  TempDir dir;
  const Collected got = collect(dir / "res", "", {test_program("annotated_regions")});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty());
  const CommandResult r = run_client({"merge", dir / "one.zres", got.result_file});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::unique_ptr<Block> merged = loaded(dir / "one.zres");
  // The lists point into got.root and merged, which both live to the end of the test.
  std::vector<const Block*> a, b;
  for_each_block_depth_first(*got.root, [&](const Block& block) { a.push_back(&block); });
  for_each_block_depth_first(*merged, [&](const Block& block) { b.push_back(&block); });
  ASSERT_EQ(a.size(), b.size());
  // Guards against a run that collected next to nothing, for which the comparison below would show
  // little.
  ASSERT_GT(a.size(), 3u);
  // A merge may number modules anew, so entries are compared by the module text behind the number
  // and not by the number itself.
  const auto modules_a = modules_of(got.result_file);
  const auto modules_b = modules_of(dir / "one.zres");
  const auto frames_a = string_records(got.result_file, ZRES_KEY_FRAME);
  const auto frames_b = string_records(dir / "one.zres", ZRES_KEY_FRAME);
  const auto places_a = string_records(got.result_file, ZRES_KEY_PLACE);
  const auto places_b = string_records(dir / "one.zres", ZRES_KEY_PLACE);
  // Finds the frame record of a callstack entry by module number and address, the address being
  // written in hexadecimal. The loop copies each record, so the module number, which may differ
  // between the files, can be erased before the comparison. An entry without a frame gives an
  // empty record, which equals only another empty one.
  auto frame_of = [](const std::vector<Fields>& frames, const CallstackEntry& entry) {
    for (Fields frame : frames) {
      if (std::stoull(frame["module"]) == entry.value32 &&
          std::stoull(frame["address"], nullptr, 16) == entry.value64) {
        frame.erase("module");
        return frame;
      }
    }
    return Fields();
  };
  size_t with_callstack = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    SCOPED_TRACE(a[k]->name());
    EXPECT_EQ(a[k]->name(), b[k]->name());
    EXPECT_EQ(a[k]->type(), b[k]->type());
    EXPECT_EQ(a[k]->instances(), b[k]->instances());
    EXPECT_EQ(a[k]->instructions(), b[k]->instructions());
    ASSERT_EQ(a[k]->maps().size(), b[k]->maps().size());
    for (size_t m = 0; m < a[k]->maps().size(); ++m) {
      EXPECT_EQ(plain_map(*a[k]->maps()[m]), plain_map(*b[k]->maps()[m]));
      EXPECT_EQ(a[k]->maps()[m]->scale_shift(), b[k]->maps()[m]->scale_shift());
    }
    EXPECT_EQ(figures_of(got.result_file, *a[k]), figures_of(dir / "one.zres", *b[k]));
    Fields place_a, place_b;
    // A block without a place record leaves its side empty, so a place that is lost or made up by
    // the merge fails the comparison. The block number is dropped because it need not be the same
    // in both files.
    if (const Fields* p = record_of(places_a, *a[k])) place_a = *p;
    if (const Fields* p = record_of(places_b, *b[k])) place_b = *p;
    place_a.erase("block");
    place_b.erase("block");
    EXPECT_EQ(place_a, place_b);
    ASSERT_EQ(a[k]->callstack().size(), b[k]->callstack().size());
    with_callstack += !a[k]->callstack().empty();
    for (size_t e = 0; e < a[k]->callstack().size(); ++e) {
      const CallstackEntry& ea = a[k]->callstack()[e];
      const CallstackEntry& eb = b[k]->callstack()[e];
      EXPECT_EQ(ea.value64, eb.value64);
      // A number without a module record counts as an empty text, so both files must either know
      // the module or both lack it.
      EXPECT_EQ(modules_a.count(ea.value32) ? modules_a.at(ea.value32) : "",
                modules_b.count(eb.value32) ? modules_b.at(eb.value32) : "");
      EXPECT_EQ(frame_of(frames_a, ea), frame_of(frames_b, eb));
    }
  }
  // Without this, a run that collected no callstack would pass the loop above without comparing an
  // entry.
  EXPECT_GT(with_callstack, 0u);
}

// setup is a plain function pointer, so the lambdas of the cases cannot capture; what they need
// comes in through the folder.
struct Refusal {
  const char* name;
  // Made in a folder holding a.zres and b.zres; returns merge's words after
  // "merge".
  std::vector<std::string> (*setup)(const TempDir& dir);
  // Looked for anywhere in merge's error text, so a case may give just the part that matters.
  std::string says;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class MergeRefuses : public ::testing::TestWithParam<Refusal> {};

// Status 1, a reason, and nothing written: the folder holds what it held,
// every input as it was.
TEST_P(MergeRefuses, WithStatus1AndNothingWritten) {
  const Refusal& c = GetParam();
  TempDir dir;
  write_result(dir / "a.zres", {{1, 0, 0, "root", 1, 100, {}, {}}}, {{"zrun", "program=/x/a\n"}});
  write_result(dir / "b.zres", {{1, 0, 0, "root", 1, 50, {}, {}}}, {{"zrun", "program=/x/a\n"}});
  const std::vector<std::string> args = c.setup(dir);
  // Taken after setup, so the links, folders and files a case makes belong to the state that must
  // survive.
  std::map<std::string, std::string> before;
  for (const std::string& file : files_below(dir.path())) before[file] = read_file(dir / file);
  std::vector<std::string> words = {"merge"};
  words.insert(words.end(), args.begin(), args.end());
  // Merge runs inside the folder, so the cases use bare names and the messages repeat them as
  // typed.
  const CommandResult r = run_client(words, dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  std::map<std::string, std::string> after;
  for (const std::string& file : files_below(dir.path())) after[file] = read_file(dir / file);
  // Compares names and contents: an output created, an input changed or a file removed would each
  // show.
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRefuses,
    ::testing::Values(
        Refusal{"the output is an input",
                [](const TempDir&) {
                  return std::vector<std::string>{"a.zres", "a.zres", "b.zres"};
                },
                "the output a.zres is the input a.zres: merge never replaces an input"},
        Refusal{"the output is a link to an input",
                [](const TempDir& dir) {
                  // The link's target is relative to the folder of the link, so it leads to the
                  // b.zres beside it. The names differ; only following the link shows that they
                  // are one file.
                  fs::create_symlink("b.zres", dir / "link.zres");
                  return std::vector<std::string>{"link.zres", "a.zres", "b.zres"};
                },
                "is the input b.zres"},
        Refusal{"the output is a hard link of an input",
                [](const TempDir& dir) {
                  // Following links does not help here, since a hard link is a second name of
                  // equal rank. Merge has to compare the files themselves.
                  fs::create_hard_link(dir / "b.zres", dir / "hard.zres");
                  return std::vector<std::string>{"hard.zres", "a.zres", "b.zres"};
                },
                "is the input b.zres"},
        Refusal{"the output reaches an input through a linked folder",
                [](const TempDir& dir) {
                  // The link points to its own folder, so here/a.zres and a.zres are the same file
                  // under two paths.
                  fs::create_directory_symlink(".", dir / "here");
                  return std::vector<std::string>{"here/a.zres", "a.zres", "b.zres"};
                },
                "is the input a.zres"},
        Refusal{"an input is missing",
                [](const TempDir&) {
                  return std::vector<std::string>{"out.zres", "a.zres", "gone.zres"};
                },
                "Failed to load file: gone.zres\nzemloclient: gone.zres: no such file"},
        Refusal{"an input is not a result file",
                [](const TempDir& dir) {
                  write_file(dir / "notes.txt", "not a result file\n");
                  return std::vector<std::string>{"out.zres", "a.zres", "notes.txt"};
                },
                "Failed to load file: notes.txt\n"},
        Refusal{"the output's folder is missing",
                [](const TempDir&) {
                  // Merge does not make missing folders: the comparison with the earlier state
                  // would show a new out.zres.
                  return std::vector<std::string>{"no/such/out.zres", "a.zres"};
                },
                "cannot write no/such/out.zres"},
        Refusal{"the output is a folder",
                [](const TempDir& dir) {
                  fs::create_directory(dir / "sub");
                  return std::vector<std::string>{"sub", "a.zres"};
                },
                "the output sub is a folder"},
        Refusal{"the output is a collected result file",
                [](const TempDir& dir) {
                  write_result(dir / "c.zres", {{1, 0, 0, "root", 1, 7, {}, {}}},
                               {{"zrun", "program=/x/a\npid=12\n"}});
                  return std::vector<std::string>{"c.zres", "a.zres", "b.zres"};
                },
                "zemloclient: the output c.zres is a collected result file, not one merge "
                "wrote: merge never replaces it; nothing was written (the output comes first: "
                "zemloclient merge <output> <input>...)\n"},
        Refusal{"the output name is forgotten",
                [](const TempDir&) {
                  // With the output left out, a.zres is taken for it and b.zres is the only input.
                  // The check against the inputs cannot catch this; the one for collected files
                  // does.
                  return std::vector<std::string>{"a.zres", "b.zres"};
                },
                "the output a.zres is a collected result file"},
        Refusal{"the output is a result file without a run record",
                [](const TempDir& dir) {
                  // No string records are passed, so the file has no run record that could say it
                  // came from a merge, and it counts as collected.
                  write_result(dir / "c.zres", {{1, 0, 0, "root", 1, 7, {}, {}}});
                  return std::vector<std::string>{"c.zres", "a.zres"};
                },
                "the output c.zres is a collected result file"},
        Refusal{"no input", [](const TempDir&) { return std::vector<std::string>{"out.zres"}; },
                "one or more input result files"},
        Refusal{"an unknown option",
                [](const TempDir&) {
                  return std::vector<std::string>{"--by-rank", "out.zres", "a.zres"};
                },
                "unknown option --by-rank"}));

// Inputs of different programs are merged all the same, with a line for
// each that says so; an output of that name that is no input is replaced
// whole.
TEST(MergeOfDifferentPrograms, IsMadeWithALineSayingSo) {
  TempDir dir;
  write_result(dir / "a.zres",
               {{1, 0, 0, "root", 1, 100, {}, {}}, {2, 1, 1, "t load", 1, 40, {}, {}}},
               {{"zrun", "program=/x/gzip\n"}});
  write_result(dir / "b.zres",
               {{1, 0, 0, "root", 1, 50, {}, {}}, {2, 1, 1, "t pack", 2, 20, {}, {}}},
               {{"zrun", "program=/x/bzip2\n"}});
  // Not a result file, so merge may replace it. The load below would fail if any of the old text
  // were left in front.
  write_file(dir / "out.zres", "an older output");
  const CommandResult r = run_client({"merge", "out.zres", "a.zres", "b.zres"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The first line comes from the run records and names the programs without their folders, the
  // second from comparing the trees. The whole text is compared, so a further line would fail.
  EXPECT_EQ(r.err,
            "zemloclient: b.zres is a run of bzip2, a.zres of gzip: merged all the same\n"
            "zemloclient: b.zres has no block in common with a.zres but the root: it seems to be "
            "of another program; merged beside them\n");
  const std::unique_ptr<Block> merged = loaded(dir / "out.zres");
  // 100 + 50: the roots are summed although the programs differ. The children share no name, so
  // they stand side by side in the order of the inputs.
  EXPECT_EQ(merged->instructions(), 150u);
  ASSERT_EQ(merged->children().size(), 2u);
  EXPECT_EQ(merged->children()[0]->name(), "t load");
  EXPECT_EQ(merged->children()[1]->name(), "t pack");
  EXPECT_EQ(files_below(dir.path()), (std::set<std::string>{"a.zres", "b.zres", "out.zres"}));
}

// An earlier merge at the output is replaced, as any file that is no
// result file is: only collected files are kept from a mistaken command.
TEST(MergeOutput, AnEarlierMergeIsReplaced) {
  TempDir dir;
  write_result(dir / "a.zres", {{1, 0, 0, "root", 1, 100, {}, {}}}, {{"zrun", "program=/x/a\n"}});
  write_result(dir / "b.zres", {{1, 0, 0, "root", 1, 50, {}, {}}}, {{"zrun", "program=/x/a\n"}});
  ASSERT_EQ(run_client({"merge", "out.zres", "a.zres"}, dir.path()).status, 0);
  const CommandResult again = run_client({"merge", "out.zres", "a.zres", "b.zres"}, dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  // 100 + 50. Had the earlier merge been added to instead of replaced, its 100 would make this
  // 250.
  EXPECT_EQ(loaded(dir / "out.zres")->instructions(), 150u);
}

// Sums past 2^64 - 1 stop there, one line per kind says so, the merged run
// record marks the kind, and summary and top of the merged file say it;
// merging that file again keeps the mark.
struct Overflow {
  // Also decides which number the test looks up in the merged file, and names the test case.
  const char* kind;  // as the run record names it
  const char* says;  // merge's line
  // One input's blocks and string records: two of them overflow.
  std::vector<tools::BlockSpec> blocks;
  // Key and text of records written behind the blocks, such as figures that refer to a block by
  // its number.
  std::vector<std::pair<std::string, std::string>> after_blocks;
};

void PrintTo(const Overflow& c, std::ostream* os) { *os << c.kind; }

class MergeOverflow : public ::testing::TestWithParam<Overflow> {};

// The run record comes first, then the blocks, then the records about them, and last the end
// record with the block count. The stream is closed on return, so the file is complete before
// merge reads it. A failed ASSERT ends only this function, not the test that called it.
void write_input(const std::string& path, const Overflow& c) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  tools::ResultFileWriter writer(out);
  writer.add_string("zrun", "program=/x/app\n");
  for (const tools::BlockSpec& block : c.blocks) writer.add_block(block, 6);
  for (const auto& [key, text] : c.after_blocks) writer.add_string(key, text);
  writer.add_string("zend", "blocks=" + std::to_string(c.blocks.size()) + "\n");
  ASSERT_TRUE(writer.ok());
}

TEST_P(MergeOverflow, StopsAtTheLargestCountAndSaysSo) {
  const Overflow& c = GetParam();
  TempDir dir;
  // The same content twice: a count of 2^63 doubles to 2^64, one more than 64 bits hold. A plain
  // addition would wrap to 0.
  write_input(dir / "a.zres", c);
  write_input(dir / "b.zres", c);
  const CommandResult r = run_client({"merge", "out.zres", "a.zres", "b.zres"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole error text is compared, so a case that also overflowed another kind would fail.
  EXPECT_EQ(r.err, std::string("zemloclient: ") + c.says +
                       " of the merge went past 18446744073709551615 and stop there: they are "
                       "lower bounds (the merged file says so)\n");
  EXPECT_EQ(record_fields(dir / "out.zres", ZRES_KEY_RUN)["saturated"], c.kind);
  const std::string note = std::string("zemloclient: out.zres is a merge whose sums of ") + c.kind +
                           " went past 18446744073709551615 and stopped there: those numbers "
                           "are lower bounds\n";
  for (const char* command : {"summary", "top"}) {
    const CommandResult read = run_client({command, "out.zres"}, dir.path());
    EXPECT_EQ(read.status, 0) << command;
    EXPECT_NE(read.err.find(note), std::string::npos) << command << ": " << read.err;
  }
  const std::unique_ptr<Block> merged = loaded(dir / "out.zres");
  ASSERT_EQ(merged->children().size(), 1u);
  const Block& block = *merged->children()[0];
  // The kind is turned into a string because comparing two char pointers would compare addresses.
  // One branch holds for each case, reading the number that was made to overflow.
  if (std::string(c.kind) == "counts") {
    EXPECT_EQ(block.instances(), UINT64_MAX);
  }
  if (std::string(c.kind) == "cells") {
    EXPECT_EQ(plain_map(*block.maps()[0]).cells[0], UINT64_MAX);
  }
  if (std::string(c.kind) == "figures") {
    EXPECT_EQ(figures_of(dir / "out.zres", block)["loads"], "18446744073709551615");
  }

  // The input out.zres is already at the largest count, and a.zres adds another 2^63. The result
  // must still bear the one kind and neither lose the mark nor gain a second.
  const CommandResult again = run_client({"merge", "twice.zres", "out.zres", "a.zres"}, dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(record_fields(dir / "twice.zres", ZRES_KEY_RUN)["saturated"], c.kind);
}

// 2^63, the smallest count that overflows when added to itself.
constexpr uint64_t kHalf = uint64_t{1} << 63;

// Two rows of two 64-byte cells, so the rows start at 0 and 128. Added to itself, cell 0 overflows
// while cell 3 becomes 2, so just one counter of the map is past the limit.
tools::MapSpec half_map() {
  tools::MapSpec map;
  map.side = 2;
  map.addr_size = 8;
  map.cells = {kHalf, 0, 0, 1};
  map.edge_list_1 = {0, 128};
  map.edge_list_2 = {0, 64};
  return map;
}

// Each case puts 2^63 in one kind of number and keeps the others small; 9223372036854775808 in the
// figures is the same 2^63 written out. The kinds are single words, as GoogleTest allows no spaces
// in the names made from them.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MergeOverflow,
    ::testing::Values(
        Overflow{"cells",
                 "some hit map counters",
                 {{1, 0, 0, "root", 1, 10, {}, {}}, {2, 1, 1, "t work", 1, 5, {}, {half_map()}}},
                 {}},
        Overflow{"counts",
                 "some instance or instruction counts",
                 {{1, 0, 0, "root", 1, 10, {}, {}}, {2, 1, 1, "t work", kHalf, 5, {}, {}}},
                 {}},
        Overflow{"figures",
                 "some block figures (loads, stores, lines, ...)",
                 {{1, 0, 0, "root", 1, 10, {}, {}}, {2, 1, 1, "t work", 1, 5, {}, {}}},
                 {{"zbst", "block=2\nloads=9223372036854775808\n"}}}),
    [](const auto& info) { return std::string(info.param.kind); });

// Maps of side 0 (a block that touched nothing at one access width) merge
// with maps of any side, and with each other.
struct EmptyMaps {
  // Ends up in the name of the test, hence the underscores.
  const char* name;
  uint16_t side_a, side_b;
};

void PrintTo(const EmptyMaps& c, std::ostream* os) { *os << c.name; }

class MergeOfEmptyMaps : public ::testing::TestWithParam<EmptyMaps> {};

TEST_P(MergeOfEmptyMaps, IsTheOtherMap) {
  const EmptyMaps& c = GetParam();
  TempDir dir;
  // The empty map keeps the access width of 8 bytes, so both inputs belong to the same merged map
  // and only their sides differ.
  auto map_of_side = [](uint16_t side) {
    tools::MapSpec map = half_map();
    if (side == 0) map = tools::MapSpec{0, 8, 0, {}, {}, {}};
    return map;
  };
  write_result(dir / "a.zres", {{1, 0, 0, "root", 1, 10, {}, {map_of_side(c.side_a)}}},
               {{"zrun", "program=/x/app\n"}});
  write_result(dir / "b.zres", {{1, 0, 0, "root", 1, 10, {}, {map_of_side(c.side_b)}}},
               {{"zrun", "program=/x/app\n"}});
  const CommandResult r = run_client({"merge", "out.zres", "a.zres", "b.zres"}, dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::unique_ptr<Block> merged = loaded(dir / "out.zres");
  // Two empty maps still give one map: the width is kept even when nothing was counted at it.
  ASSERT_EQ(merged->maps().size(), 1u);
  // half_map counts 2^63 + 1 hits in its two filled cells. With at most one such map among the
  // inputs of a case, the sum stays within 64 bits.
  const uint64_t hits = c.side_a == 0 && c.side_b == 0 ? 0 : kHalf + 1;
  EXPECT_EQ(hits_of(*merged), hits);
}

INSTANTIATE_TEST_SUITE_P(Sides, MergeOfEmptyMaps,
                         ::testing::Values(EmptyMaps{"both_empty", 0, 0},
                                           EmptyMaps{"first_empty", 0, 2},
                                           EmptyMaps{"second_empty", 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemlo::testing
