/*
 * Runs the real client on a test program and turns what it leaves on disk into things a test can
 * compare. A collect call starts the command, looks for result files in the output folder and
 * loads a lone one into a block tree. The string record readers go back to the same file with a
 * callback of their own, and their fields are matched to the tree's blocks by block id. The
 * lookups return pointers into the tree or vector they were given, so that container must outlive
 * them.
 */
#include "collected.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/result_loader.h"
#include "resultfile/reader.h"

namespace zemlo::testing {

std::string test_program(const std::string& name) { return std::string(ZT_PROGRAMS) + "/" + name; }

std::vector<std::string> result_files(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code overload a missing folder gives an empty list instead of an exception. The
  // order of the entries is unspecified.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".zres") files.push_back(entry.path().string());
  }
  return files;
}

std::string tool_logs(const std::string& folder) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("zemlo-", 0) == 0 && entry.path().extension() == ".log")
      text += read_file(entry.path().string());
  }
  return text;
}

Collected collect(const std::string& folder, const std::string& loops,
                  const std::vector<std::string>& app, const std::string& tool_options) {
  Collected c;
  Command command;
  command.argv = {ZEMLO_CLIENT, "collect", folder};
  if (!loops.empty()) command.argv.push_back(loops);
  command.argv.push_back("--");
  command.argv.insert(command.argv.end(), app.begin(), app.end());
  if (!tool_options.empty()) command.environment["VALGRIND_OPTS"] = tool_options;
  c.run = run_command(command);
  const std::vector<std::string> files = result_files(folder);
  // A folder that already holds an earlier run's result makes two files here, so nothing is loaded
  // and the root stays a default block. Each run needs a fresh folder.
  if (files.size() == 1) {
    c.result_file = files[0];
    EXPECT_TRUE(load_result_file(*c.root, c.result_file));
  }
  return c;
}

std::vector<std::pair<std::string, std::string>> string_records(const std::string& path) {
  struct Strings : zemlorw1::reader_callback_t {
    std::vector<std::pair<std::string, std::string>> records;
    void on_string_record(const uint8_t* key, const char* text) override {
      // The length of 4 is explicit because the key is read as four bytes, not as a terminated
      // string.
      records.emplace_back(std::string(reinterpret_cast<const char*>(key), 4), text);
    }
  } strings;
  zemlorw1::read_result_file(&strings, path.c_str(), nullptr, nullptr);
  return strings.records;
}

std::map<std::string, std::string> record_fields(const std::string& path, const std::string& key) {
  std::map<std::string, std::string> fields;
  for (const auto& [record_key, text] : string_records(path)) {
    if (record_key != key) continue;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // A last line without a newline ends at the text's size; start then passes the size and the
      // loop stops.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      const size_t equals = line.find('=');
      if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
      start = end + 1;
    }
    break;
  }
  return fields;
}

const Block* child_named(const Block& parent, const std::string& prefix) {
  for (const auto& child : parent.children()) {
    // Only a match at position 0 counts. "s loop 1" would also match "s loop 10 in f", so end the
    // prefix with a space.
    if (child->name().rfind(prefix, 0) == 0) return child.get();
  }
  return nullptr;
}

const HitMap* map_of(const Block& block, uint32_t addr_size) {
  for (const auto& map : block.maps()) {
    if (map->addr_size() == addr_size) return map.get();
  }
  return nullptr;
}

std::string without_source(const std::string& name) {
  // The last " at " is the cut: "s look at me at a.c:5" becomes "s look at me".
  const size_t at = name.rfind(" at ");
  return at == std::string::npos ? name : name.substr(0, at);
}

int source_line(const std::string& file, const std::string& text) {
  std::ifstream in(std::string(ZT_SOURCES) + "/" + file);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find(text) != std::string::npos) return number;
  }
  return 0;
}

std::vector<Fields> string_records(const std::string& result_file, const char key[4]) {
  struct Records : zemlorw1::reader_callback_t {
    // A local struct cannot use the enclosing function's parameters, so the key is handed over
    // through this member before reading.
    const char* key;
    std::vector<Fields> found;
    void on_string_record(const uint8_t* k, const char* text) override {
      if (std::memcmp(k, key, 4) != 0) return;
      Fields fields;
      std::istringstream lines(text);
      std::string line;
      while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
      }
      found.push_back(fields);
    }
  } records;
  records.key = key;
  zemlorw1::read_result_file(&records, result_file.c_str(), nullptr, nullptr);
  return records.found;
}

const Fields* record_of(const std::vector<Fields>& records, const Block& block) {
  for (const Fields& fields : records) {
    const auto id = fields.find("block");
    if (id != fields.end() && id->second == std::to_string(block.id())) return &fields;
  }
  return nullptr;
}

}  // namespace zemlo::testing
