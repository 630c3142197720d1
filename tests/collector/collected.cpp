#include "collected.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "model/result_loader.h"
#include "resultfile/reader.h"

namespace zemlo::testing {

std::string test_program(const std::string& name) { return std::string(ZT_PROGRAMS) + "/" + name; }

std::vector<std::string> result_files(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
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
                  const std::vector<std::string>& app) {
  Collected c;
  std::vector<std::string> words = {ZEMLO_CLIENT, "collect", folder};
  if (!loops.empty()) words.push_back(loops);
  words.push_back("--");
  words.insert(words.end(), app.begin(), app.end());
  c.run = run_command(words);
  const std::vector<std::string> files = result_files(folder);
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

}  // namespace zemlo::testing
