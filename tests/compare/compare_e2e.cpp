/*
 * Runs compiled test programs through scan and collector, and turns what comes out (CSV text, hit
 * maps, statistics, raw records) into plain values that tests can compare. Small result files can
 * also be written directly, without a collector run. Most checks here are non-fatal expectations:
 * a helper records the failure and still returns, so callers must cope with empty results.
 */
#include "compare_e2e.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "collected.h"
#include "format/result_format.h"
#include "support/files.h"

namespace zemlo::testing {

bool collector_built() {
  return std::filesystem::exists(ZEMLO_BINARY_DIR "/stage/lib64/zemlo-amd64-linux");
}

std::string compiled_program(const std::string& name) {
  return std::string(ZEMLO_TEST_PROGRAMS) + "/" + name;
}

// Returns one entry per build, in the order of `builds`. A failed scan or run leaves an empty
// string: if the first of two builds fails, the second one's file is still at index 1.
std::vector<std::string> collect_builds(const std::string& dir,
                                        const std::vector<std::string>& builds,
                                        const std::string& function,
                                        const std::string& tool_options) {
  std::vector<std::string> files;
  for (const std::string& build : builds) {
    // Added before anything can fail, so that the `continue` below keeps the indexes aligned.
    files.emplace_back();
    const std::string loops = dir + "/" + build + ".loops";
    const CommandResult scan = run_client({"scan", compiled_program(build), function, loops});
    EXPECT_EQ(scan.status, 0) << scan.err;
    if (scan.status != 0) continue;
    const Collected got =
        collect(dir + "/" + build, loops, {compiled_program(build)}, tool_options);
    EXPECT_EQ(got.run.status, 0) << got.run.err;
    EXPECT_FALSE(got.result_file.empty()) << got.run.err;
    if (got.run.status == 0) files.back() = got.result_file;
  }
  return files;
}

// The shell's exec looks argv[0] up in PATH and replaces the shell, so the status is the program's
// own. The last "sh" fills $0; without it the program's name would be lost from "$@".
CommandResult run_from_path(const std::vector<std::string>& argv) {
  std::vector<std::string> words = {"/bin/sh", "-c", "exec \"$@\"", "sh"};
  words.insert(words.end(), argv.begin(), argv.end());
  return run_command(words);
}

// Commas and line breaks inside quotes belong to the field: the line a,"b,""c""" gives the two
// fields a and b,"c". A record is stored only at its line break.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Must come before the test for a closing quote, since a doubled quote begins like one.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
    } else if (c == '\n') {
      record.push_back(field);
      field.clear();
      records.push_back(record);
      record.clear();
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(field.empty() && record.empty()) << "the last line has no line break";
  return records;
}

PlainMap plain_map(const HitMap& map) {
  EXPECT_TRUE(map.holds_counters());
  return {map.addr_size(),
          map.side(),
          {map.cells().begin(), map.cells().end()},
          {map.edge_list_1().begin(), map.edge_list_1().end()},
          {map.edge_list_2().begin(), map.edge_list_2().end()}};
}

uint64_t hits_of(const Block& block) {
  uint64_t hits = 0;
  for (const auto& map : block.maps()) hits += map->hits();
  return hits;
}

// Empty if the file has no statistics record for the block.
std::map<std::string, std::string> figures_of(const std::string& path, const Block& block) {
  const std::vector<Fields> records = string_records(path, ZRES_KEY_STATS);
  const Fields* fields = record_of(records, block);
  if (!fields) return {};
  std::map<std::string, std::string> figures(fields->begin(), fields->end());
  figures.erase("block");
  return figures;
}

// Walks the record headers without unpacking anything; both sizes are as the header states them.
// The step to the next record uses the stored size, so a wrong one, or a cut tail, leaves `at`
// different from the file's size.
std::vector<std::pair<uint32_t, uint32_t>> data_record_sizes(const std::string& path) {
  const std::string bytes = read_file(path);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  size_t at = ZRES_VERSION_BYTES;
  while (at + ZRES_RECORD_HEADER_BYTES <= bytes.size()) {
    const auto type = zres_get(data + at, 2);
    const auto stored = static_cast<uint32_t>(zres_get(data + at + 4, 4));
    const auto plain = static_cast<uint32_t>(zres_get(data + at + 8, 4));
    if (type == ZRES_RECORD_DATA) sizes.emplace_back(stored, plain);
    at += ZRES_RECORD_HEADER_BYTES + stored;
  }
  EXPECT_EQ(at, bytes.size()) << path << " ends inside a record";
  return sizes;
}

// The order in the file is records, blocks, then the end record, which for two blocks reads
// "blocks=2". A failed write ends only this function; the calling test goes on.
void write_result(const std::string& path, const std::vector<tools::BlockSpec>& blocks,
                  const std::vector<std::pair<std::string, std::string>>& records) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  tools::ResultFileWriter writer(out);
  for (const auto& [key, text] : records) writer.add_string(key, text);
  for (const tools::BlockSpec& block : blocks) writer.add_block(block, 6);
  // A file with a run record says where it ends, as the collector's do.
  for (const auto& [key, text] : records) {
    if (key == ZRES_KEY_RUN)
      writer.add_string(ZRES_KEY_END, "blocks=" + std::to_string(blocks.size()) + "\n");
  }
  ASSERT_TRUE(writer.ok()) << path;
}

// Follows child names down from the root, whose own name is not part of `path`; an empty path
// gives the root itself. Among siblings of one name the last is taken. The pointer is into the
// caller's tree, null if a name is not found.
const Block* block_at(const Block& root, const std::vector<std::string>& path) {
  const Block* block = &root;
  for (const std::string& name : path) {
    const Block* found = nullptr;
    for (const auto& child : block->children()) {
      if (child->name() == name) found = child.get();
    }
    if (!found) return nullptr;
    block = found;
  }
  return block;
}

}  // namespace zemlo::testing
