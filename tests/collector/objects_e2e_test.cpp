// Data objects (--objects=yes): every block's accesses per global, heap
// allocation site, stack and mapping ("zobj" and "zobc" records), checked
// against Valgrind's lackey: its trace of the same program, split by the
// instruction that made each access (each loop is a leaf function of its
// own) and by the object addresses that program run printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "collected.h"

namespace zemlo::testing {
namespace {

struct Counts {
  uint64_t loads = 0, stores = 0, load_bytes = 0, store_bytes = 0;
  bool operator==(const Counts& o) const {
    return loads == o.loads && stores == o.stores && load_bytes == o.load_bytes &&
           store_bytes == o.store_bytes;
  }
};

std::ostream& operator<<(std::ostream& out, const Counts& c) {
  return out << c.loads << " " << c.stores << " " << c.load_bytes << " " << c.store_bytes;
}

// "<name> <hex address>" lines the program printed.
std::map<std::string, uint64_t> printed(const std::string& out) {
  std::map<std::string, uint64_t> at;
  std::istringstream lines(out);
  std::string name, value;
  while (lines >> name >> value) {
    if (value.rfind("0x", 0) == 0) at[name] = std::stoull(value, nullptr, 16);
    if (name == "reused") at[name] = std::stoull(value);
  }
  return at;
}

// The instructions of each function's loops, [first begin, last exit), from
// the loop file `scan` wrote: a kernel's own instructions outside its loop
// (its return) are not in the loop's block. The program is not
// position-independent: its load base is gcc's fixed 0x400000.
std::map<std::string, std::pair<uint64_t, uint64_t>> loop_code(const std::string& binary,
                                                               const std::string& loops) {
  std::map<std::string, std::pair<uint64_t, uint64_t>> functions;
  std::istringstream lines(command_output("nm -S " + binary));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string start, size, type, name;
    if (!(words >> start >> size >> type >> name)) continue;
    const uint64_t s = std::stoull(start, nullptr, 16);
    functions[name] = {s, s + std::stoull(size, nullptr, 16)};
  }
  std::map<std::string, std::pair<uint64_t, uint64_t>> code;
  std::ifstream in(loops);
  while (std::getline(in, line)) {
    const bool begin = line.rfind("loop_begin ", 0) == 0;
    if (!begin && line.rfind("loop_end ", 0) != 0) continue;
    std::istringstream words(line.substr(line.rfind('"') + 1));
    std::string hex;
    words >> hex;
    const uint64_t at = 0x400000 + std::stoull(hex, nullptr, 16);
    for (const auto& [name, range] : functions) {
      if (at < range.first || at > range.second) continue;
      auto [it, added] = code.try_emplace(name, at, at);
      if (begin)
        it->second.first = std::min(it->second.first, at);
      else
        it->second.second = std::max(it->second.second, at);
    }
  }
  return code;
}

struct Range {
  std::string object;  // the test's name of the object
  uint64_t lo, hi;
};

// Lackey's trace, each access counted for the function whose loop's
// instruction made it and for the object among `objects` of that function holding it
// ("?" for none).
// Every access of the run counts for one object: the root's lines by
// object add up to its loads and stores.
void expect_lines_add_up_to_figures(const std::map<std::string, Counts>& root,
                                    const Collected& got) {
  uint64_t loads = 0, stores = 0;
  for (const auto& [id, c] : root) {
    loads += c.loads;
    stores += c.stores;
  }
  const std::vector<Fields> figures = string_records(got.result_file, "zbst");
  const Fields* stats = record_of(figures, *got.root);
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(std::to_string(loads), stats->at("loads"));
  EXPECT_EQ(std::to_string(stores), stats->at("stores"));
}

using Expected = std::map<std::string, std::map<std::string, Counts>>;
Expected from_trace(const std::string& path,
                    const std::map<std::string, std::pair<uint64_t, uint64_t>>& functions,
                    const std::map<std::string, std::vector<Range>>& objects) {
  Expected expected;
  std::ifstream in(path);
  std::string line;
  std::string function;
  auto count = [&](uint64_t address, uint32_t size, bool store) {
    if (function.empty()) return;
    std::string name = "?";
    for (const Range& r : objects.at(function))
      if (address >= r.lo && address < r.hi) name = r.object;
    Counts& c = expected[function][name];
    (store ? c.stores : c.loads)++;
    (store ? c.store_bytes : c.load_bytes) += size;
  };
  while (std::getline(in, line)) {
    if (line.size() < 4) continue;
    const bool is_instruction = line[0] == 'I';
    const bool is_data = line[0] == ' ' && (line[1] == 'L' || line[1] == 'S' || line[1] == 'M');
    if (!is_instruction && !is_data) continue;
    const size_t comma = line.find(',');
    const uint64_t address = std::stoull(line.substr(3, comma - 3), nullptr, 16);
    const uint32_t size = static_cast<uint32_t>(std::stoul(line.substr(comma + 1)));
    if (is_instruction) {
      function.clear();
      for (const auto& [name, range] : functions)
        if (objects.count(name) && address >= range.first && address < range.second)
          function = name;
    } else if (line[1] == 'M') {
      count(address, size, false);
      count(address, size, true);
    } else {
      count(address, size, line[1] == 'S');
    }
  }
  return expected;
}

std::string on_path(const std::string& name) {
  std::istringstream folders(getenv("PATH") ? getenv("PATH") : "");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (!folder.empty() && std::filesystem::exists(folder + "/" + name)) return folder + "/" + name;
  }
  return name;
}

bool have_lackey() {
  for (const char* system : {"/usr/libexec/valgrind", "/usr/lib/x86_64-linux-gnu/valgrind"})
    if (std::filesystem::exists(std::string(system) + "/lackey-amd64-linux")) return true;
  return false;
}

// The "zobc" lines of a block, all its records added up: object id -> counts.
std::map<std::string, Counts> object_counts(
    const std::vector<std::pair<std::string, std::string>>& records, uint32_t block) {
  std::map<std::string, Counts> counts;
  for (const auto& [key, text] : records) {
    if (key != "zobc") continue;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    if (line != "block=" + std::to_string(block)) continue;
    while (std::getline(lines, line)) {
      const size_t eq = line.find('=');
      const std::string name = line.substr(0, eq);
      if (name == "objects-left-out") continue;
      std::istringstream values(line.substr(eq + 1));
      Counts c;
      values >> c.loads >> c.stores >> c.load_bytes >> c.store_bytes;
      Counts& to = counts[name];
      to.loads += c.loads;
      to.stores += c.stores;
      to.load_bytes += c.load_bytes;
      to.store_bytes += c.store_bytes;
    }
  }
  return counts;
}

// The "ranges" of a zobj record: [begin, end) pairs.
std::vector<std::pair<uint64_t, uint64_t>> ranges_of(const Fields& f) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (!f.count("ranges")) return ranges;
  std::istringstream items(f.at("ranges"));
  std::string item;
  while (std::getline(items, item, ',')) {
    const size_t dash = item.find('-');
    ranges.emplace_back(std::stoull(item.substr(0, dash), nullptr, 16),
                        std::stoull(item.substr(dash + 1), nullptr, 16));
  }
  return ranges;
}

// Whether one of the object's ranges holds all of [lo, hi).
bool covers(const Fields& f, uint64_t lo, uint64_t hi) {
  for (const auto& [begin, end] : ranges_of(f))
    if (begin <= lo && hi <= end) return true;
  return false;
}

const Block* block_in(const Block& b, const std::string& function) {
  if (b.name().find(" in " + function + " ") != std::string::npos) return &b;
  for (const auto& child : b.children())
    if (const Block* found = block_in(*child, function)) return found;
  return nullptr;
}

TEST(ObjectsTest, EveryLoopsAccessesPerObjectMatchLackeysTrace) {
  if (!have_lackey()) GTEST_SKIP() << "Valgrind's lackey is not installed";
  TempDir dir;
  const std::string app = test_program("zt_objects");
  ASSERT_EQ(run_command({ZEMLO_CLIENT, "scan", app, "*", dir / "loops.txt"}).status, 0);
  const Collected got =
      collect(dir / "results", dir / "loops.txt", {app, "kernels"}, "--objects=yes");
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty());
  const std::map<std::string, uint64_t> zemlo_at = printed(got.run.out);
  EXPECT_EQ(zemlo_at.at("reused"), 1u) << got.run.out;

  Command lackey;
  lackey.argv = {on_path("valgrind"),
                 "--tool=lackey",
                 "--trace-mem=yes",
                 "--vex-guest-chase=no",
                 "--log-file=" + dir / "trace.txt",
                 app,
                 "kernels"};
  lackey.environment["VALGRIND_LIB"] = std::nullopt;
  lackey.environment["VALGRIND_OPTS"] = std::nullopt;
  const CommandResult traced = run_command(lackey);
  ASSERT_EQ(traced.status, 0) << traced.err;
  const std::map<std::string, uint64_t> at = printed(traced.out);
  const uint64_t n = 1024;
  const std::map<std::string, std::vector<Range>> objects = {
      {"zo_fill",
       {{"g_table", at.at("global"), at.at("global") + 8 * n},
        {"A", at.at("a"), at.at("a") + 8 * n},
        {"B", at.at("b"), at.at("b") + 8 * n}}},
      {"zo_reuse", {{"C", at.at("c"), at.at("c") + 8 * n}}},
      {"zo_stack",
       {{"g_table", at.at("global"), at.at("global") + 8 * n},
        {"stack of thread 1", at.at("stack"), at.at("stack") + 8 * 256}}},
      {"zo_mapped", {{"M", at.at("m"), at.at("m") + 65536}}},
      {"zo_thread_fill", {{"T", at.at("t"), at.at("t") + 4 * n}}},
      {"zo_thread_read", {{"T", at.at("t"), at.at("t") + 4 * n}}},
  };
  const Expected expected =
      from_trace(dir / "trace.txt", loop_code(app, dir / "loops.txt"), objects);

  // The tool's objects by the test's names: globals and stacks by name,
  // heap sites by the line of their allocation.
  const auto records = string_records(got.result_file);
  std::map<std::string, std::string> id_of;  // test's name -> object id
  std::map<std::string, Fields> object;      // test's name -> zobj fields
  const std::map<int, std::string> site_lines = {
      {source_line("zt_objects.c", "/* site A */"), "A"},
      {source_line("zt_objects.c", "/* site B */"), "B"},
      {source_line("zt_objects.c", "/* site C */"), "C"},
      {source_line("zt_objects.c", "/* site T */"), "T"},
      {source_line("zt_objects.c", "/* site M */"), "M"}};
  for (const Fields& f : string_records(got.result_file, "zobj")) {
    std::string name = f.at("name");
    if (f.at("kind") == "heap" || f.at("kind") == "mmap") {
      ASSERT_TRUE(f.count("line")) << f.at("frames");
      const auto site = site_lines.find(std::stoi(f.at("line")));
      if (site == site_lines.end()) continue;
      name = site->second;
    }
    id_of[name] = f.at("object");
    object[name] = f;
  }
  for (const char* name : {"g_table", "A", "B", "C", "T", "M", "stack of thread 1"})
    ASSERT_TRUE(id_of.count(name)) << name;
  EXPECT_EQ(object["g_table"].at("kind"), "global");
  EXPECT_EQ(object["g_table"].at("size"), std::to_string(8 * n));
  EXPECT_EQ(object["A"].at("name"), "malloc");
  EXPECT_EQ(object["B"].at("name"), "calloc");
  EXPECT_EQ(object["A"].at("size"), std::to_string(8 * n));
  EXPECT_EQ(object["A"].at("allocations"), "1");
  EXPECT_EQ(object["T"].at("allocations"), "1");
  EXPECT_EQ(object["stack of thread 1"].at("kind"), "stack");
  EXPECT_EQ(object["M"].at("kind"), "mmap");
  EXPECT_EQ(object["M"].at("size"), "65536");
  // Where each object lay in the collected run: a global's one range, a
  // site's blocks, the stack's extent.
  EXPECT_EQ(ranges_of(object["g_table"]),
            (std::vector<std::pair<uint64_t, uint64_t>>{
                {zemlo_at.at("global"), zemlo_at.at("global") + 8 * n}}));
  for (const auto& [name, size] : std::map<std::string, uint64_t>{
           {"a", 8 * n}, {"b", 8 * n}, {"c", 8 * n}, {"m", 65536}, {"t", 4 * n}}) {
    std::string site = name;
    site[0] = static_cast<char>(std::toupper(site[0]));
    EXPECT_TRUE(covers(object[site], zemlo_at.at(name), zemlo_at.at(name) + size))
        << site << " " << object[site]["ranges"];
  }
  EXPECT_TRUE(
      covers(object["stack of thread 1"], zemlo_at.at("stack"), zemlo_at.at("stack") + 8 * 256))
      << object["stack of thread 1"]["ranges"];

  for (const auto& [function, per_object] : expected) {
    SCOPED_TRACE(function);
    const Block* b = block_in(*got.root, function);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(per_object.count("?"), 0u) << "the kernel touched memory the test does not know";
    const std::map<std::string, Counts> counted = object_counts(records, b->id());
    uint64_t loads = 0, stores = 0;
    for (const auto& [id, c] : counted) {
      loads += c.loads;
      stores += c.stores;
    }
    const std::vector<Fields> figures = string_records(got.result_file, "zbst");
    const Fields* stats = record_of(figures, *b);
    ASSERT_NE(stats, nullptr);
    EXPECT_EQ(std::to_string(loads), stats->at("loads"));
    EXPECT_EQ(std::to_string(stores), stats->at("stores"));
    EXPECT_EQ(counted.size(), per_object.size());
    for (const auto& [name, c] : per_object) {
      const auto found = counted.find(id_of[name]);
      ASSERT_NE(found, counted.end()) << name;
      EXPECT_EQ(found->second, c) << name;
    }
  }
  // The sites touched by the kernels alone: the root holds their accesses
  // and nothing else (the freed block's later accesses went to C).
  const std::map<std::string, Counts> root = object_counts(records, got.root->id());
  // Every access of the run counts for one object, the loader's many small
  // ones in "other objects" once the root's table is full.
  expect_lines_add_up_to_figures(root, got);
  for (const char* site : {"A", "B", "T", "M"}) {
    Counts sum;
    for (const auto& [function, per_object] : expected) {
      const auto c = per_object.find(site);
      if (c == per_object.end()) continue;
      sum.loads += c->second.loads;
      sum.stores += c->second.stores;
      sum.load_bytes += c->second.load_bytes;
      sum.store_bytes += c->second.store_bytes;
    }
    EXPECT_EQ(root.at(id_of[site]), sum) << site;
  }
}

// The root meets the dynamic loader's many small globals and 300 of the
// program's own, each touched once, after one write to the hot array and
// before its loop: the hot array's line is exact (1,024 reads, 1,025
// writes of 8 bytes), and the root's lines still add up to its figures.
TEST(ObjectsTest, AHotArrayArrivingAfterManyObjectsIsCountedApartAndExact) {
  TempDir dir;
  const Collected got =
      collect(dir.path(), "", {test_program("zt_objects"), "crowd"}, "--objects=yes");
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  ASSERT_FALSE(got.result_file.empty());
  std::string hot, crowd_id;
  int crowd = 0;
  for (const Fields& f : string_records(got.result_file, "zobj")) {
    if (f.at("name") == "g_hot") hot = f.at("object");
    if (f.at("name").rfind("g_crowd_", 0) == 0) ++crowd;
  }
  ASSERT_FALSE(hot.empty());
  EXPECT_EQ(crowd, 300);
  const auto records = string_records(got.result_file);
  const std::map<std::string, Counts> root = object_counts(records, got.root->id());
  ASSERT_TRUE(root.count(hot));
  EXPECT_EQ(root.at(hot), (Counts{1024, 1025, 8 * 1024, 8 * 1025}));
  EXPECT_LE(root.size(), 129u) << "at most 128 objects apart, and other objects";
  expect_lines_add_up_to_figures(root, got);
}

// The optional fields of a block's "zobc" records: name -> value.
std::map<std::string, std::string> object_fields(
    const std::vector<std::pair<std::string, std::string>>& records, uint32_t block) {
  std::map<std::string, std::string> fields;
  for (const auto& [key, text] : records) {
    if (key != "zobc" || text.rfind("block=" + std::to_string(block) + "\n", 0) != 0) continue;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      const size_t eq = line.find('=');
      const std::string name = line.substr(0, eq);
      if (name.rfind("lines-", 0) == 0 || name.rfind("stride-top-", 0) == 0)
        fields[name] = line.substr(eq + 1);
    }
  }
  return fields;
}

// One loop walks g_walk_a by 32 bytes and g_walk_b by 8, 1,024 times each:
// a's first access has no step and its second is irregular, b's second is
// already a unit step; a covers 32 KiB (512 lines), b 8 KiB (128 lines).
// With strides or lines alone, only that field is written.
TEST(ObjectsTest, EachObjectOfALoopHasItsOwnStridesAndLines) {
  struct Case {
    std::string options;
    bool lines, strides;
  };
  for (const Case& c : {Case{"--objects=yes --strides=yes --lines=yes", true, true},
                        Case{"--objects=yes --strides=yes", false, true},
                        Case{"--objects=yes --lines=yes", true, false}}) {
    SCOPED_TRACE(c.options);
    TempDir dir;
    const std::string app = test_program("zt_objects");
    ASSERT_EQ(run_command({ZEMLO_CLIENT, "scan", app, "zo_walk", dir / "loops.txt"}).status, 0);
    const Collected got = collect(dir / "results", dir / "loops.txt", {app, "walk"}, c.options);
    ASSERT_EQ(got.run.status, 0) << got.run.err;
    ASSERT_FALSE(got.result_file.empty());
    std::string a, b;
    for (const Fields& f : string_records(got.result_file, "zobj")) {
      if (f.at("name") == "g_walk_a") a = f.at("object");
      if (f.at("name") == "g_walk_b") b = f.at("object");
    }
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    const Block* loop = block_in(*got.root, "zo_walk");
    ASSERT_NE(loop, nullptr);
    const auto records = string_records(got.result_file);
    const std::map<std::string, Counts> counts = object_counts(records, loop->id());
    ASSERT_TRUE(counts.count(a) && counts.count(b)) << loop->name();
    EXPECT_EQ(counts.at(a), (Counts{1024, 0, 8 * 1024, 0}));
    EXPECT_EQ(counts.at(b), (Counts{0, 1024, 0, 8 * 1024}));
    // The loop's block and the root (which holds it) both name them.
    for (const uint32_t block : {loop->id(), got.root->id()}) {
      SCOPED_TRACE(block);
      std::map<std::string, std::string> fields = object_fields(records, block);
      EXPECT_EQ(fields["lines-" + a], c.lines ? "512" : "");
      EXPECT_EQ(fields["lines-" + b], c.lines ? "128" : "");
      EXPECT_EQ(fields["stride-top-" + a], c.strides ? "32:1022" : "");
      EXPECT_EQ(fields["stride-top-" + b], c.strides ? "8:1023" : "");
    }
    // The client carries them on: the block's objects in JSON.
    const CommandResult shown = run_command(
        {ZEMLO_CLIENT, "objects", got.result_file, std::to_string(loop->id()), "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out.find("\"lines\":512") != std::string::npos, c.lines) << shown.out;
    EXPECT_EQ(shown.out.find("{\"step\":32,\"accesses\":1022}") != std::string::npos, c.strides)
        << shown.out;
    const std::vector<Fields> figures = string_records(got.result_file, "zbst");
    const Fields* stats = record_of(figures, *loop);
    ASSERT_NE(stats, nullptr);
    if (c.lines) {
      EXPECT_EQ(stats->at("lines-exact"), "1");
    }
    if (c.strides) {
      EXPECT_EQ(stats->at("stride-top-exact"), "1");
    }
  }
}

TEST(ObjectsTest, OffByDefaultTheFileHasNoObjectRecords) {
  TempDir dir;
  const Collected got = collect(dir.path(), "", {test_program("zt_objects"), "kernels"});
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  for (const auto& [key, text] : string_records(got.result_file)) {
    EXPECT_NE(key, "zobj");
    EXPECT_NE(key, "zobc");
  }
}

// Frees of what is not a live block, and an allocation no memory can
// hold: the run goes on to its end, and the log says what was left alone.
TEST(ObjectsTest, BadFreesAndHugeAllocationsAreSaidAndSurvived) {
  TempDir dir;
  const Collected got =
      collect(dir.path(), "", {test_program("zt_objects"), "bad"}, "--objects=yes");
  ASSERT_EQ(got.run.status, 0) << got.run.err;
  EXPECT_NE(got.run.out.find("huge (nil)"), std::string::npos) << got.run.out;
  const std::string log = tool_logs(dir.path());
  EXPECT_NE(log.find("zemlo: 2 frees of pointers that were not live heap blocks were left alone"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("zemlo: 3 allocations failed"), std::string::npos) << log;
  EXPECT_NE(got.run.out.find("huger (nil)\naligned (nil)"), std::string::npos) << got.run.out;
  ASSERT_FALSE(got.result_file.empty());
}

// Ten million blocks, a thousand live at a time, with room for a hundred:
// one site, the blocks beyond the bound counted in their mapping, and the
// tool's memory the same as for a hundred thousand blocks.
TEST(ObjectsTest, TenMillionBlocksKeepTheToolsMemoryBounded) {
  TempDir dir;
  auto peak_kib = [&](const std::string& n, const std::string& folder) {
    Command command;
    command.argv = {"/usr/bin/time", "-f",   "peak %M", ZEMLO_CLIENT,
                    "collect",       folder, "--",      test_program("zt_objects"),
                    "many",          n,      "1000"};
    command.environment["VALGRIND_OPTS"] = "--objects=yes --object-blocks=100";
    const CommandResult r = run_command(command);
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t at = r.err.rfind("peak ");
    return at == std::string::npos ? 0ull : std::stoull(r.err.substr(at + 5));
  };
  if (!std::filesystem::exists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time is missing";
  const uint64_t small = peak_kib("100000", dir / "small");
  const uint64_t large = peak_kib("10000000", dir / "large");
  EXPECT_LT(large, small + 16 * 1024) << small << " KiB for 100,000 blocks";
  const std::string log = tool_logs(dir / "large");
  EXPECT_NE(log.find("heap blocks arrived while 100 were live and were not kept"),
            std::string::npos)
      << log;
  const std::vector<std::string> files = result_files(dir / "large");
  ASSERT_EQ(files.size(), 1u);
  int sites = 0;
  for (const Fields& f : string_records(files[0], "zobj")) {
    if (f.at("kind") != "heap" || f.at("allocations") != "10000000") continue;
    ++sites;
    // Sixteen of the blocks kept apart, 16 bytes each.
    const auto ranges = ranges_of(f);
    EXPECT_EQ(ranges.size(), 16u) << f.at("ranges");
    for (const auto& [begin, end] : ranges) EXPECT_EQ(end - begin, 16u) << f.at("ranges");
  }
  EXPECT_EQ(sites, 1);
}

}  // namespace
}  // namespace zemlo::testing
