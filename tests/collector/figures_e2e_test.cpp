// The figures the tool writes for every block ("zbst" records: reads and
// writes, lines, strides, threads), checked against values the test works
// out on its own: for loops of known behaviour (programs/kernels.S) from
// the addresses the program prints, and for the whole run from the trace of
// every access that Valgrind's own lackey writes of the same run, together
// with the root's hit maps and its instruction count (cachegrind's).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "collected.h"
#include "model/result_loader.h"

namespace zemlo::testing {
namespace {

constexpr const char* kAllFigures = "--lines=yes --strides=yes";

// ---- the test's own reckoning of the figures ----

// The stride classes of docs/result-format.md for the addresses one
// instruction made in one instance, and the unit and constant accesses per
// step.
struct Strides {
  uint64_t unit = 0, constant = 0, irregular = 0, none = 0;
  std::map<int64_t, uint64_t> steps;

  void add_instance(const std::vector<uint64_t>& addresses, int64_t size) {
    bool has_step = false;
    int64_t before = 0;
    for (size_t i = 0; i < addresses.size(); ++i) {
      if (i == 0) {
        ++none;
        continue;
      }
      const int64_t step = static_cast<int64_t>(addresses[i] - addresses[i - 1]);
      if (step == size) {
        ++unit;
        ++steps[step];
      } else if (has_step && step == before) {
        ++constant;
        ++steps[step];
      } else {
        ++irregular;
      }
      before = step;
      has_step = true;
    }
  }

  // "<step>:<count>" of the three most frequent steps, most frequent first.
  std::string top() const {
    std::vector<std::pair<int64_t, uint64_t>> all(steps.begin(), steps.end());
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    std::string text;
    for (size_t i = 0; i < all.size() && i < 3; ++i)
      text += (i ? "," : "") + std::to_string(all[i].first) + ":" + std::to_string(all[i].second);
    return text;
  }

  void put(Fields& f) const {
    f["stride-unit"] = std::to_string(unit);
    f["stride-constant"] = std::to_string(constant);
    f["stride-irregular"] = std::to_string(irregular);
    f["stride-none"] = std::to_string(none);
    f["stride-top"] = top();
    f["stride-top-exact"] = "1";
  }
};

// Reads, writes and the lines their bytes lie in.
struct Accesses {
  uint64_t loads = 0, load_bytes = 0, stores = 0, store_bytes = 0;
  std::set<uint64_t> lines;

  void add(uint64_t address, uint64_t size, bool store) {
    (store ? stores : loads) += 1;
    (store ? store_bytes : load_bytes) += size;
    for (uint64_t line = address / 64; line <= (address + size - 1) / 64; ++line)
      lines.insert(line);
  }

  void put(Fields& f) const {
    f["loads"] = std::to_string(loads);
    f["load-bytes"] = std::to_string(load_bytes);
    f["stores"] = std::to_string(stores);
    f["store-bytes"] = std::to_string(store_bytes);
    f["lines"] = std::to_string(lines.size());
    f["lines-exact"] = "1";
  }
};

// The figures of a loop that one thread ran `calls` times, each time making
// the same accesses.
Fields one_thread(const Accesses& accesses, const Strides& strides) {
  Fields f;
  accesses.put(f);
  strides.put(f);
  f["threads"] = "1";
  f["shared-lines"] = "0";
  f["shared-written-lines"] = "0";
  return f;
}

// The address the program printed after `label` (empty: the first one).
uint64_t address_after(const std::string& out, const std::string& label) {
  const size_t at = out.find(label.empty() ? "0x" : label + " 0x");
  if (at == std::string::npos) return 0;
  return std::stoull(out.substr(label.empty() ? at : at + label.size() + 1), nullptr, 16);
}

// zt_walks(buf, n, ...): loop 0 reads n words in a row; zt_walks(buf, 1, n,
// stride): loop 1 reads n words `stride` bytes apart.
Fields walk(uint64_t buffer, int calls, int n, int stride) {
  Accesses accesses;
  Strides strides;
  std::vector<uint64_t> addresses;
  for (int i = 0; i < n; ++i) addresses.push_back(buffer + static_cast<uint64_t>(i) * stride);
  for (int c = 0; c < calls; ++c) {
    for (uint64_t a : addresses) accesses.add(a, 8, false);
    strides.add_instance(addresses, 8);
  }
  return one_thread(accesses, strides);
}

// The indexes zt_prog's `gather` draws (the same generator).
std::vector<uint64_t> gather_indexes(uint64_t seed, int n, uint64_t words) {
  std::vector<uint64_t> index;
  for (int i = 0; i < n; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    index.push_back((seed >> 33) % words);
  }
  return index;
}

struct KernelCase {
  const char* name;
  const char* function;  // scanned for its loops
  const char* loop;      // the block's name starts so
  std::vector<std::string> args;
  std::string tool_options;
  // The figures expected, from what the program printed.
  Fields (*expect)(const std::string& out);
};

std::ostream& operator<<(std::ostream& os, const KernelCase& c) { return os << c.name; }

const KernelCase kKernels[] = {
    {"unit_stride",
     "zt_walks",
     "s loop 0 in zt_walks",
     {"walk", "3"},
     kAllFigures,
     [](const std::string& out) { return walk(address_after(out, ""), 3, 8192, 8); }},
    {"stride_4k",
     "zt_walks",
     "s loop 1 in zt_walks",
     {"walk", "3", "1", "64", "4096"},
     kAllFigures,
     [](const std::string& out) { return walk(address_after(out, ""), 3, 64, 4096); }},
    {"random_walk",
     "zt_gather",
     "s loop 0 in zt_gather",
     {"gather", "2", "3000", "65536", "12345"},
     kAllFigures,
     [](const std::string& out) {
       const uint64_t buffer = address_after(out, "buffer"), index = address_after(out, "index");
       const std::vector<uint64_t> drawn = gather_indexes(12345, 3000, 65536);
       std::vector<uint64_t> index_reads, buffer_reads;
       for (size_t i = 0; i < drawn.size(); ++i) {
         index_reads.push_back(index + 8 * i);
         buffer_reads.push_back(buffer + 8 * drawn[i]);
       }
       Accesses accesses;
       Strides strides;
       for (int c = 0; c < 2; ++c) {
         for (size_t i = 0; i < drawn.size(); ++i) {
           accesses.add(index_reads[i], 8, false);
           accesses.add(buffer_reads[i], 8, false);
         }
         strides.add_instance(index_reads, 8);
         strides.add_instance(buffer_reads, 8);
       }
       return one_thread(accesses, strides);
     }},
    {"write_only",
     "zt_fill",
     "s loop 0 in zt_fill",
     {"fill", "2", "4096"},
     kAllFigures,
     [](const std::string& out) {
       const uint64_t buffer = address_after(out, "buffer");
       Accesses accesses;
       Strides strides;
       std::vector<uint64_t> addresses;
       for (uint64_t i = 0; i < 4096; ++i) addresses.push_back(buffer + 8 * i);
       for (int c = 0; c < 2; ++c) {
         for (uint64_t a : addresses) accesses.add(a, 8, true);
         strides.add_instance(addresses, 8);
       }
       return one_thread(accesses, strides);
     }},
    // A set keeps at most side x side pages: with side 2 the walk's first
    // 4 pages of 64 lines, then the count is a lower bound.
    {"past_the_line_bound",
     "zt_walks",
     "s loop 0 in zt_walks",
     {"walk", "1"},
     "--lines=yes --map-side=2",
     [](const std::string&) {
       return Fields{{"loads", "8192"}, {"lines", "256"}, {"lines-exact", "0"}};
     }},
    // Without the options the tool counts reads and writes only.
    {"by_default",
     "zt_walks",
     "s loop 0 in zt_walks",
     {"walk", "1"},
     "",
     [](const std::string&) {
       return Fields{{"loads", "8192"}, {"load-bytes", "65536"}, {"stores", "0"}, {"threads", "1"}};
     }},
};

class KernelFiguresTest : public ::testing::TestWithParam<KernelCase> {};

TEST_P(KernelFiguresTest, LoopFiguresAreExact) {
  const KernelCase& c = GetParam();
  TempDir dir;
  const std::string binary = test_program("zt_prog_pie");
  const CommandResult scanned =
      run_command({ZEMLO_CLIENT, "scan", binary, c.function, dir / "loops.txt"});
  ASSERT_EQ(scanned.status, 0) << scanned.err;
  std::vector<std::string> app = {binary};
  app.insert(app.end(), c.args.begin(), c.args.end());
  const Collected got = collect(dir / "result", dir / "loops.txt", app, c.tool_options);
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty()) << got.run.err;
  const Block* loop = child_named(*got.root, c.loop);
  ASSERT_NE(loop, nullptr);
  const std::vector<Fields> stats = string_records(got.result_file, "zbst");
  const Fields* figures = record_of(stats, *loop);
  ASSERT_NE(figures, nullptr) << "no zbst record for " << loop->name();
  for (const auto& [name, value] : c.expect(got.run.out)) {
    const auto found = figures->find(name);
    ASSERT_NE(found, figures->end()) << name;
    EXPECT_EQ(found->second, value) << name;
  }
  if (c.tool_options.empty()) {
    // Not measured: not written.
    EXPECT_EQ(figures->count("lines"), 0u);
    EXPECT_EQ(figures->count("stride-unit"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelFiguresTest, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

// Two threads write neighbouring words of one line: the loop's block has
// one line, touched by both threads and written: a false-sharing candidate.
TEST(SharingFiguresTest, TwoThreadsWritingOneLineShareIt) {
  TempDir dir;
  const std::string binary = test_program("zt_prog_pie");
  ASSERT_EQ(run_command({ZEMLO_CLIENT, "scan", binary, "zt_poke", dir / "loops.txt"}).status, 0);
  const Collected got =
      collect(dir / "result", dir / "loops.txt", {binary, "share", "100000"}, kAllFigures);
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  const Block* loop = child_named(*got.root, "s loop 0 in zt_poke");
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->instances(), 2u);
  const std::vector<Fields> stats = string_records(got.result_file, "zbst");
  const Fields* f = record_of(stats, *loop);
  ASSERT_NE(f, nullptr);
  const Fields expected = {
      {"loads", "0"},        {"stores", "200000"},         {"store-bytes", "1600000"},
      {"lines", "1"},        {"lines-exact", "1"},         {"threads", "2"},
      {"shared-lines", "1"}, {"shared-written-lines", "1"}};
  for (const auto& [name, value] : expected) EXPECT_EQ(f->at(name), value) << name;
  // Each thread stores to one address: steps of 0 (where the threads take
  // turns at the one site, the step starts again).
  uint64_t classified = 0;
  for (const char* name : {"stride-unit", "stride-constant", "stride-irregular", "stride-none"})
    classified += std::stoull(f->at(name));
  EXPECT_EQ(classified, 200000u);
  EXPECT_EQ(f->at("stride-top").rfind("0:", 0), 0u) << f->at("stride-top");
  // The root holds the loop: the threads' line is shared there too.
  const Fields* root = record_of(stats, *got.root);
  ASSERT_NE(root, nullptr);
  EXPECT_GE(std::stoull(root->at("shared-written-lines")), 1u);
  EXPECT_EQ(root->at("threads"), "3");
}

// ---- the whole run, against Valgrind's own tools ----

// A folder for VALGRIND_LIB holding the zemlo tool beside Valgrind's lackey
// and cachegrind, so that all three runs have the same environment (and so
// the same addresses).
std::string tools_folder(const TempDir& dir) {
  const std::string folder = dir / "tools";
  std::filesystem::create_directories(folder);
  const std::string stage = std::filesystem::path(ZEMLO_CLIENT).parent_path().parent_path();
  for (const char* name : {"zemlo-amd64-linux", "vgpreload_core-amd64-linux.so"})
    std::filesystem::create_symlink(stage + "/lib64/" + name, folder + "/" + name);
  for (const char* system : {"/usr/libexec/valgrind", "/usr/lib/x86_64-linux-gnu/valgrind"}) {
    if (!std::filesystem::exists(std::string(system) + "/lackey-amd64-linux")) continue;
    for (const char* name : {"lackey-amd64-linux", "cachegrind-amd64-linux"})
      std::filesystem::create_symlink(std::string(system) + "/" + name, folder + "/" + name);
    return folder;
  }
  return "";
}

std::string on_path(const std::string& name) {
  std::istringstream folders(getenv("PATH") ? getenv("PATH") : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && std::filesystem::exists(folder + "/" + name)) return folder + "/" + name;
  }
  return name;
}

CommandResult valgrind(const std::string& tools, std::vector<std::string> args) {
  Command command;
  command.argv = {on_path("valgrind")};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.environment["VALGRIND_LIB"] = tools;
  command.environment["VALGRIND_OPTS"] = std::nullopt;
  return run_command(command);
}

// Every access of lackey's trace ("I  addr,size" starts an instruction,
// " L", " S" and " M" lines are its loads, stores and load-then-stores).
struct Trace {
  Accesses accesses;
  // The addresses of each access site: the n-th access of an instruction.
  std::map<std::pair<uint64_t, int>, std::vector<uint64_t>> sites;
  std::map<std::pair<uint64_t, int>, int64_t> site_size;
  std::vector<std::pair<uint64_t, uint32_t>> first_bytes;  // address, size

  void add(uint64_t instruction, int ordinal, uint64_t address, uint32_t size, bool store) {
    accesses.add(address, size, store);
    sites[{instruction, ordinal}].push_back(address);
    site_size[{instruction, ordinal}] = size;
    first_bytes.emplace_back(address, size);
  }
};

Trace read_trace(const std::string& path) {
  Trace trace;
  std::ifstream in(path);
  std::string line;
  uint64_t instruction = 0;
  int ordinal = 0;
  while (std::getline(in, line)) {
    if (line.size() < 4) continue;
    const bool is_instruction = line[0] == 'I';
    const bool is_data = line[0] == ' ' && (line[1] == 'L' || line[1] == 'S' || line[1] == 'M');
    if (!is_instruction && !is_data) continue;
    const size_t comma = line.find(',');
    const uint64_t address = std::stoull(line.substr(3, comma - 3), nullptr, 16);
    const uint32_t size = static_cast<uint32_t>(std::stoul(line.substr(comma + 1)));
    if (is_instruction) {
      instruction = address;
      ordinal = 0;
    } else if (line[1] == 'M') {
      trace.add(instruction, ordinal++, address, size, false);
      trace.add(instruction, ordinal++, address, size, true);
    } else {
      trace.add(instruction, ordinal++, address, size, line[1] == 'S');
    }
  }
  return trace;
}

uint32_t map_width(uint32_t size) {
  for (uint32_t width : {1u, 2u, 4u, 8u, 16u}) {
    if (size <= width) return width;
  }
  return 32;
}

// The root's maps as docs/result-format.md lays them out, from the trace.
void expect_maps_as_traced(const Block& root, const Trace& trace) {
  std::map<uint32_t, std::map<uint64_t, uint64_t>> counts;  // width -> first byte -> hits
  for (const auto& [address, size] : trace.first_bytes) ++counts[map_width(size)][address];
  ASSERT_FALSE(root.maps().empty());
  const uint32_t side = root.maps()[0]->side();
  const int side_log2 = __builtin_ctz(side);
  int b = 6;
  std::vector<uint64_t> chunks;
  for (;; ++b) {
    std::set<uint64_t> touched;
    for (const auto& [width, hits] : counts)
      for (const auto& entry : hits) touched.insert(entry.first >> (b + side_log2));
    if (touched.size() <= side) {
      chunks.assign(touched.begin(), touched.end());
      break;
    }
  }
  ASSERT_EQ(root.maps().size(), counts.size());
  for (const auto& [width, hits] : counts) {
    SCOPED_TRACE("map of width " + std::to_string(width));
    const HitMap* map = map_of(root, width);
    ASSERT_NE(map, nullptr);
    std::vector<uint64_t> cells(static_cast<size_t>(side) * side, 0);
    for (const auto& [address, n] : hits) {
      const size_t row =
          std::lower_bound(chunks.begin(), chunks.end(), address >> (b + side_log2)) -
          chunks.begin();
      cells[row * side + ((address >> b) & (side - 1))] += n;
    }
    for (uint32_t row = 0; row < side; ++row) {
      EXPECT_EQ(map->edge_list_1()[row], row < chunks.size() ? chunks[row] << (b + side_log2) : 0)
          << "row " << row;
      for (uint32_t col = 0; col < side; ++col)
        ASSERT_EQ(map->cell(row, col), cells[row * side + col]) << "row " << row << " col " << col;
    }
  }
}

// One thread and no loops: the root is one instance, so every site's
// addresses are one sequence. The program is linked statically, so that the
// three runs make the same accesses.
// The whole run of a static program (its C library's start and end
// included) against lackey's trace: with --lines and --strides every access
// is counted apart; without them (the default) accesses made together from
// one register are counted as groups, which must change no count.
class RunFiguresTest : public ::testing::TestWithParam<bool> {};

TEST_P(RunFiguresTest, TheRootMatchesLackeysTraceAndCachegrindsCount) {
  const bool options = GetParam();
  TempDir dir;
  const std::string tools = tools_folder(dir);
  if (tools.empty()) GTEST_SKIP() << "Valgrind's lackey is not installed";
  const std::vector<std::string> app = {
      test_program("zt_prog_static"), "gather", "1", "2000", "8192", "7"};
  std::vector<std::string> zemlo = {"--tool=zemlo", "--result-dir=" + dir.path()};
  if (options) zemlo.insert(zemlo.end(), {"--lines=yes", "--strides=yes"});
  zemlo.insert(zemlo.end(), app.begin(), app.end());
  const CommandResult z = valgrind(tools, zemlo);
  ASSERT_EQ(z.status, 0) << z.err;
  std::vector<std::string> lackey = {"--tool=lackey", "--trace-mem=yes", "--vex-guest-chase=no",
                                     "--log-file=" + dir / "trace.txt"};
  lackey.insert(lackey.end(), app.begin(), app.end());
  ASSERT_EQ(valgrind(tools, lackey).status, 0);
  std::vector<std::string> cachegrind = {"--tool=cachegrind", "--cache-sim=no",
                                         "--vex-guest-chase=no",
                                         "--cachegrind-out-file=" + dir / "cachegrind.out"};
  cachegrind.insert(cachegrind.end(), app.begin(), app.end());
  ASSERT_EQ(valgrind(tools, cachegrind).status, 0);

  const std::vector<std::string> files = result_files(dir.path());
  ASSERT_EQ(files.size(), 1u);
  Block root;
  ASSERT_TRUE(load_result_file(root, files[0]));
  const std::string summary = command_output("grep '^summary:' " + dir / "cachegrind.out");
  ASSERT_FALSE(summary.empty());
  EXPECT_EQ(root.instructions(), std::stoull(summary.substr(summary.find(':') + 1)));

  const Trace trace = read_trace(dir / "trace.txt");
  ASSERT_GT(trace.accesses.loads, 10000u);
  Strides strides;
  for (const auto& [site, addresses] : trace.sites)
    strides.add_instance(addresses, trace.site_size.at(site));
  Fields expected = one_thread(trace.accesses, strides);
  const std::vector<Fields> stats = string_records(files[0], "zbst");
  const Fields* figures = record_of(stats, root);
  ASSERT_NE(figures, nullptr);
  for (const auto& [name, value] : expected) {
    if (!options && figures->count(name) == 0) continue; /* a figure of the options */
    EXPECT_EQ(figures->at(name), value) << name;
  }
  for (const char* name : {"loads", "load-bytes", "stores", "store-bytes"})
    EXPECT_EQ(figures->count(name), 1u) << name;
  expect_maps_as_traced(root, trace);
}

INSTANTIATE_TEST_SUITE_P(Options, RunFiguresTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("LinesAndStrides")
                                             : std::string("Default");
                         });

}  // namespace
}  // namespace zemlo::testing
