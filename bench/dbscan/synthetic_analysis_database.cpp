/*
 * Builds SQLite databases of made-up routines, loops and basic blocks, and keeps them on disk for
 * later runs. The entry point at the end returns a cached file if there is one; otherwise
 * generate() opens a new database and fill() writes the rows inside one transaction, followed by
 * the optional indexes. Each loop instance owns a slot of consecutive blocks that is shaped in
 * memory before it is inserted. A fixed random seed and running row counters tie the tables
 * together, so the order of draws and inserts is part of the result.
 */
#include "synthetic_analysis_database.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "support/analysis_database.h"

namespace zemlo::bench {

namespace {

// Bumped whenever the generated content changes, so stale caches are not used.
constexpr int kGeneratorVersion = 1;
constexpr int kModules = 8;
// Must stay above 31: blocks 30 and 31 of a slot serve as the detached part of some loops.
constexpr int kBlocksPerSlot = 40;

// The values are the rowids that fill() gives the names in dd_branch_type, so the two must change
// together.
enum BranchType { kNone = 1, kCond = 2, kUncond = 3, kCall = 4, kRet = 5 };

bool exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "generator: %s: %s\n", sql, error ? error : "?");
    sqlite3_free(error);
    return false;
  }
  return true;
}

// One reusable INSERT statement.
class Inserter {
 public:
  // The tables must exist by now. A statement that fails to prepare stays null, and the first
  // insert() then returns false.
  Inserter(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Inserter() { sqlite3_finalize(stmt_); }
  Inserter(const Inserter&) = delete;
  Inserter& operator=(const Inserter&) = delete;

  template <typename... Values>
  bool insert(Values... values) {
    // SQLite numbers parameters from 1, and the comma fold binds the values from left to right.
    int index = 1;
    (bind(index++, values), ...);
    bool ok = sqlite3_step(stmt_) == SQLITE_DONE;
    // A stepped statement has to be reset before it accepts new bindings.
    sqlite3_reset(stmt_);
    return ok;
  }

 private:
  void bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  void bind(int index, const std::string& value) {
    sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  }
  sqlite3_stmt* stmt_ = nullptr;
};

// A row of dd_basic_block in the making; next and jump hold block rowids, or -1 for none.
struct Block {
  int64_t start;
  int64_t size;
  int64_t next;
  int64_t jump;
  int64_t type;
};

// Expects an empty database with a transaction open. The inserters are locals, so their statements
// are finalized before generate() closes the connection.
bool fill(sqlite3* db, const SyntheticShape& shape) {
  if (!exec(db, testing::kAnalysisDatabaseTables) || !exec(db, R"sql(
INSERT INTO dd_branch_type(rowid, name) VALUES
  (1, '%None'), (2, '%Cond'), (3, '%Uncond'), (4, '%Call'), (5, '%Ret');
)sql")) {
    return false;
  }
  Inserter module_file(db, "INSERT INTO dd_module_file(rowid, bin_located_path) VALUES (?, ?)");
  Inserter segment(db, "INSERT INTO dd_module_segment(rowid, mod_file) VALUES (?, ?)");
  for (int64_t m = 1; m <= kModules; ++m) {
    if (!module_file.insert(m, "/opt/app/lib/libpart" + std::to_string(m) + ".so") ||
        !segment.insert(m, m)) {
      return false;
    }
  }

  Inserter function(db, "INSERT INTO dd_function(name) VALUES (?)");
  Inserter instance(db,
                    "INSERT INTO dd_function_instance(rowid, function, start_rva, mod_seg) "
                    "VALUES (?, ?, ?, ?)");
  Inserter range(db, "INSERT INTO dd_function_range(func_inst, start_rva, size) VALUES (?, ?, ?)");
  Inserter block_row(db,
                     "INSERT INTO dd_basic_block(rowid, start_rva, size, last_instr_rva, "
                     "next_bb, jump_target_bb, branch_type, mod_seg) VALUES (?, ?, ?, ?, ?, ?, "
                     "?, ?)");

  // Draws are reduced with % instead of a library distribution, whose results may differ between
  // standard libraries.
  std::mt19937_64 random(20261217);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  // Rounded up so that module numbers stay within kModules. With 50 instances, (50 + 7) / 8 = 7
  // per module: instances 1 to 7 go to module 1 and instance 50 to 1 + 49 / 7 = 8.
  const int64_t instances_per_module = (shape.instances() + kModules - 1) / kModules;
  int64_t next_function = 1;
  int64_t next_instance = 1;
  int64_t next_block = 1;
  int64_t address = 0x1000;
  std::vector<Block> slot(kBlocksPerSlot);

  for (int r = 0; r < shape.routines; ++r) {
    char routine_name[32];
    std::snprintf(routine_name, sizeof routine_name, "routine%04d", r);
    if (!function.insert(std::string(routine_name))) return false;
    // SQLite assigns the function rowids, so this counter must follow every insert, routines
    // included: the first routine is 1, its loops 2 to 11, the next routine 12.
    ++next_function;
    for (int k = 0; k < 10; ++k) {
      if (!function.insert("{loop}[" + std::to_string(k) + "] " + routine_name)) return false;
      const int64_t loop_function = next_function++;
      for (int copy = 0; copy < 5; ++copy) {
        const int64_t instance_id = next_instance++;
        const int64_t module = 1 + (instance_id - 1) / instances_per_module;
        const int64_t first = next_block;
        auto id = [&](int index) { return first + index; };

        for (int b = 0; b < kBlocksPerSlot; ++b) {
          Block& block = slot[b];
          block.start = address;
          block.size = 4 + static_cast<int64_t>(random() % 29);
          // Blocks of 4 to 32 bytes lie back to back, also across slots, so a run of blocks is one
          // address range.
          address += block.size;
          block.next = b + 1 < kBlocksPerSlot ? id(b + 1) : -1;
          block.jump = -1;
          block.type = kNone;
        }
        // 8 to 16 blocks, so the loop ends well before block 30.
        const int loop_length = 8 + static_cast<int>(random() % 9);
        const bool out_of_line = instance_id % 5 == 0;
        for (int b = 0; b + 1 < loop_length; ++b) {
          Block& block = slot[b];
          // About 40% of the body blocks just fall through, 21% call, 29% branch conditionally and
          // 10% jump.
          if (chance(40)) continue;
          if (chance(35)) {
            block.type = kCall;
          } else if (chance(75)) {
            block.type = kCond;
            // Either an exit to a block past the loop's end, such as block 13 for a length of 10,
            // or another back edge to the head.
            block.jump = chance(30) ? id(loop_length + 3) : id(0);
          } else {
            block.type = kUncond;
            block.jump = out_of_line ? id(30) : id(b + 1);
          }
        }
        // Set after the random pass so that it overrides the drawn type; every tenth instance
        // returns from within the loop.
        if (instance_id % 10 == 0) slot[loop_length - 2].type = kRet;
        // The closing back edge, which makes every slot a loop whatever was drawn above.
        slot[loop_length - 1].type = kCond;
        slot[loop_length - 1].jump = id(0);
        // Block 30 falls through to 31, which jumps back to the head, so the detached pair rejoins
        // the loop.
        if (out_of_line) {
          slot[31].type = kUncond;
          slot[31].jump = id(0);
        }
        // The blocks after the loop belong to no range of this instance. Their jumps may land
        // anywhere in the slot, even inside the loop; 30 and 31 are left as set.
        for (int b = loop_length; b < kBlocksPerSlot; ++b) {
          if (b == 30 || b == 31 || !chance(20)) continue;
          slot[b].type = chance(50) ? kCall : kUncond;
          if (slot[b].type == kUncond) slot[b].jump = id(static_cast<int>(random() % 40));
        }

        for (int b = 0; b < kBlocksPerSlot; ++b) {
          const Block& block = slot[b];
          if (!block_row.insert(id(b), block.start, block.size, block.start + block.size - 2,
                                block.next, block.jump, block.type, module)) {
            return false;
          }
        }
        next_block += kBlocksPerSlot;

        const Block& last = slot[loop_length - 1];
        if (!instance.insert(instance_id, loop_function, slot[0].start, module) ||
            !range.insert(instance_id, slot[0].start, last.start + last.size - slot[0].start)) {
          return false;
        }
        // A second range for the same instance, so a reader must combine both to get all of the
        // loop's blocks.
        if (out_of_line && !range.insert(instance_id, slot[30].start,
                                         slot[31].start + slot[31].size - slot[30].start)) {
          return false;
        }
      }
    }
  }
  return true;
}

bool generate(const std::string& path, const SyntheticShape& shape, bool indexed) {
  std::error_code ignored;
  // SQLite would open a leftover partial file and add to it.
  std::filesystem::remove(path, ignored);
  sqlite3* db = nullptr;
  // With no journal nothing can be rolled back, which is acceptable because a failed file never
  // gets the cached name. Indexes come after the rows, so they are built once instead of updated
  // on each insert.
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN") && fill(db, shape) &&
            (!indexed ||
             exec(db,
                  "CREATE INDEX dd_basic_block_start_rva ON dd_basic_block(start_rva);"
                  "CREATE INDEX dd_function_range_func_inst ON dd_function_range(func_inst);")) &&
            exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

}  // namespace

std::string synthetic_analysis_database(const std::string& cache_folder,
                                        const SyntheticShape& shape, bool indexed) {
  std::error_code ignored;
  std::filesystem::create_directories(cache_folder, ignored);
  // The name is the whole cache key, for example analysis-v1-r250-indexed.db. dbscan_bench removes
  // "-indexed" from it to match an indexed database with its plain twin.
  const std::string path = cache_folder + "/analysis-v" + std::to_string(kGeneratorVersion) + "-r" +
                           std::to_string(shape.routines) + (indexed ? "-indexed" : "") + ".db";
  if (std::filesystem::exists(path)) return path;
  // Generated under another name first, so an interrupted run leaves no
  // half-made database behind under the cached name.
  const std::string partial = path + ".partial";
  if (!generate(partial, shape, indexed)) return "";
  std::filesystem::rename(partial, path, ignored);
  // The rename overwrites any earlier error code, so this reports the rename alone; an empty path
  // means failure.
  return ignored ? "" : path;
}

}  // namespace zemlo::bench
