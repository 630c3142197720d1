// zemlo_resultgen: writes result files for tests, benchmarks and samples.
//
//   zemlo_resultgen describe <description file> <output file>
//   zemlo_resultgen synth <output file> [--blocks N] [--fanout K] [--chain]
//                   [--maps M] [--side S] [--fill PERCENT] [--level L] [--seed X]
//
// A description holds one item a line ('#' starts a comment):
//   version <n>                      file version (default 1; first line only)
//   string <key> <text...>           a string record
//   record <key> <name>=<value> ...  a string record of fields, one
//                                    `<name>=<value>` line each, in the order
//                                    given (a value may be double-quoted to
//                                    hold blanks)
//   block id=<n> parent=<n> type=<n> name="<text>" instances=<n>
//         instructions=<n> [level=<0..9>]
//   callstack <value64> <value32>    an entry of the block above
//   map side=<n> addr=<n> [shift=<n>] [cells=<v,v,...> | pattern=<p>]
//       [edges1=<v,v,...>] [edges2=<v,v,...>]
//                                    a hit map of the block above (edge lists
//                                    default to zeros); patterns:
//                                    diagonal, gradient, stride:<k>, random:<percent>[:<seed>]
//
// synth writes a root (id 1) and N-1 more blocks, each the child of block
// (i - 2) / K + 1 (or of block i - 1 with --chain), each with M maps of side S
// whose address sizes are 1, 2, 4, ... and scale shifts 0, 1, 2, ...
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "resultwriter/result_writer.h"
#include "terminal/progress_line.h"

using zemlo::tools::BlockSpec;
using zemlo::tools::MapSpec;
using zemlo::tools::ResultFileWriter;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "zemlo_resultgen: " << message << "\n";
  std::exit(2);
}

uint64_t number(const std::string& text) {
  char* end = nullptr;
  const uint64_t value = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0') fail("not a number: " + text);
  return value;
}

void fill_pattern(MapSpec& map, const std::string& pattern) {
  const size_t side = map.side;
  map.cells.assign(side * side, 0);
  if (pattern == "diagonal") {
    for (size_t i = 0; i < side; ++i) map.cells[i * side + i] = 1000 + i;
  } else if (pattern == "gradient") {
    for (size_t i = 0; i < side * side; ++i) map.cells[i] = i + 1;
  } else if (pattern.rfind("stride:", 0) == 0) {
    const size_t stride = number(pattern.substr(7));
    if (stride == 0) fail("stride must be positive");
    for (size_t i = 0; i < side * side; i += stride) map.cells[i] = 10 + i % 97;
  } else if (pattern.rfind("random:", 0) == 0) {
    std::istringstream parts(pattern.substr(7));
    std::string percent, seed = "1";
    std::getline(parts, percent, ':');
    std::getline(parts, seed, ':');
    std::mt19937_64 random(number(seed));
    const double share = std::strtod(percent.c_str(), nullptr) / 100.0;
    std::bernoulli_distribution hit(share);
    std::geometric_distribution<uint64_t> count(0.01);
    for (auto& cell : map.cells)
      if (hit(random)) cell = 1 + count(random);
  } else {
    fail("unknown pattern: " + pattern);
  }
}

// Splits `key=value` words, in their order; a value may be double-quoted to
// hold blanks.
std::vector<std::pair<std::string, std::string>> field_list(std::istream& line) {
  std::vector<std::pair<std::string, std::string>> result;
  std::string word;
  while (line >> word) {
    const size_t equals = word.find('=');
    if (equals == std::string::npos) fail("expected key=value, got: " + word);
    std::string key = word.substr(0, equals), value = word.substr(equals + 1);
    if (!value.empty() && value.front() == '"') {
      while (value.size() < 2 || value.back() != '"') {
        std::string more;
        if (!(line >> more)) fail("unterminated quote in: " + word);
        value += " " + more;
      }
      value = value.substr(1, value.size() - 2);
    }
    result.emplace_back(std::move(key), std::move(value));
  }
  return result;
}

// The same as a map from key to value (the last of a repeated key).
std::map<std::string, std::string> fields(std::istream& line) {
  std::map<std::string, std::string> result;
  for (auto& [key, value] : field_list(line)) result[key] = std::move(value);
  return result;
}

int describe(const std::string& input, const std::string& output) {
  std::ifstream in(input);
  if (!in) fail("cannot read " + input);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out) fail("cannot write " + output);
  uint16_t version = 1;
  size_t first = 0;
  for (; first < lines.size(); ++first) {
    std::istringstream words(lines[first]);
    std::string keyword;
    if (!(words >> keyword) || keyword[0] == '#') continue;
    if (keyword == "version") {
      std::string value;
      words >> value;
      version = static_cast<uint16_t>(number(value));
      ++first;
    }
    break;
  }
  ResultFileWriter writer(out, version);

  BlockSpec block;
  int level = 0;
  bool have_block = false;
  auto flush_block = [&] {
    if (have_block) writer.add_block(block, level);
    have_block = false;
  };
  for (size_t i = first; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string keyword;
    if (!(words >> keyword) || keyword[0] == '#') continue;
    if (keyword == "string") {
      flush_block();
      std::string key, text;
      words >> key;
      std::getline(words >> std::ws, text);
      writer.add_string(key, text);
    } else if (keyword == "record") {
      flush_block();
      std::string key, text;
      words >> key;
      for (const auto& [name, value] : field_list(words)) text += name + "=" + value + "\n";
      writer.add_string(key, text);
    } else if (keyword == "block") {
      flush_block();
      auto f = fields(words);
      block = BlockSpec{};
      block.id = static_cast<uint32_t>(number(f["id"]));
      block.parent_id = f.count("parent") ? static_cast<uint32_t>(number(f["parent"])) : 0;
      block.type = f.count("type") ? static_cast<uint8_t>(number(f["type"])) : 0;
      block.name = f["name"];
      block.instances = f.count("instances") ? number(f["instances"]) : 0;
      block.instructions = f.count("instructions") ? number(f["instructions"]) : 0;
      level = f.count("level") ? static_cast<int>(number(f["level"])) : 0;
      have_block = true;
    } else if (keyword == "callstack") {
      if (!have_block) fail("callstack before any block");
      std::string value64, value32;
      words >> value64 >> value32;
      block.callstack.push_back({number(value64), static_cast<uint32_t>(number(value32))});
    } else if (keyword == "map") {
      if (!have_block) fail("map before any block");
      auto f = fields(words);
      MapSpec map;
      map.side = static_cast<uint16_t>(number(f["side"]));
      map.addr_size = static_cast<uint16_t>(number(f["addr"]));
      map.scale_shift = f.count("shift") ? static_cast<uint8_t>(number(f["shift"])) : 0;
      if (f.count("cells")) {
        std::istringstream values(f["cells"]);
        for (std::string value; std::getline(values, value, ',');)
          map.cells.push_back(number(value));
      } else if (f.count("pattern")) {
        fill_pattern(map, f["pattern"]);
      }
      for (auto [key, list] :
           {std::pair{"edges1", &map.edge_list_1}, {"edges2", &map.edge_list_2}}) {
        if (!f.count(key)) continue;
        std::istringstream values(f[key]);
        for (std::string value; std::getline(values, value, ',');) list->push_back(number(value));
        if (list->size() != map.side) fail(std::string(key) + " needs side values");
      }
      block.maps.push_back(std::move(map));
    } else {
      fail("unknown item: " + keyword);
    }
  }
  flush_block();
  out.close();
  if (!out) fail("failed writing " + output);
  return 0;
}

int synth(int argc, char** argv) {
  if (argc < 3) fail("synth needs an output file");
  const std::string output = argv[2];
  uint64_t blocks = 1000, fanout = 8, maps = 1, side = 16, level = 6, seed = 1;
  double fill = 5;
  bool chain = false;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--chain") {
      chain = true;
      continue;
    }
    if (i + 1 >= argc) fail("missing value for " + option);
    const std::string value = argv[++i];
    if (option == "--blocks")
      blocks = number(value);
    else if (option == "--fanout")
      fanout = number(value);
    else if (option == "--maps")
      maps = number(value);
    else if (option == "--side")
      side = number(value);
    else if (option == "--fill")
      fill = std::strtod(value.c_str(), nullptr);
    else if (option == "--level")
      level = number(value);
    else if (option == "--seed")
      seed = number(value);
    else
      fail("unknown option " + option);
  }
  if (blocks == 0 || blocks > UINT32_MAX || fanout == 0 || maps > 255 || side > 65535 || level > 9)
    fail("option out of range");

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  if (!out) fail("cannot write " + output);
  ResultFileWriter writer(out);
  std::mt19937_64 random(seed);
  std::bernoulli_distribution hit(fill / 100.0);
  std::geometric_distribution<uint64_t> count(0.01);
  // Large files take minutes: say how far it got, on a terminal only.
  zemlo::ProgressLine progress("zemlo_resultgen");
  for (uint64_t id = 1; id <= blocks; ++id) {
    progress.show(zemlo::count_of(id - 1, blocks, "blocks"));
    BlockSpec block;
    block.id = static_cast<uint32_t>(id);
    block.parent_id = id == 1 ? 0 : static_cast<uint32_t>(chain ? id - 1 : (id - 2) / fanout + 1);
    block.type = static_cast<uint8_t>(id % 3);
    block.name = id == 1 ? "root" : (id % 3 == 1 ? "t task_" : "s site_") + std::to_string(id);
    block.instances = 1 + id % 17;
    block.instructions = 1000 * id;
    for (uint64_t m = 0; m < maps; ++m) {
      MapSpec map;
      map.side = static_cast<uint16_t>(side);
      map.addr_size = static_cast<uint16_t>(1u << (m % 16));
      map.scale_shift = static_cast<uint8_t>(m % 16);
      map.cells.assign(side * side, 0);
      for (auto& cell : map.cells)
        if (hit(random)) cell = 1 + count(random);
      block.maps.push_back(std::move(map));
    }
    writer.add_block(block, static_cast<int>(level));
  }
  progress.finish();
  out.close();
  if (!out) fail("failed writing " + output);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "describe" && argc == 4) return describe(argv[2], argv[3]);
  if (mode == "synth") return synth(argc, argv);
  std::cerr
      << "usage: zemlo_resultgen describe <description file> <output file>\n"
         "       zemlo_resultgen synth <output file> [--blocks N] [--fanout K] [--chain]\n"
         "                       [--maps M] [--side S] [--fill PERCENT] [--level L] [--seed X]\n";
  return 2;
}
