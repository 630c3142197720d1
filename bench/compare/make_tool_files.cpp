// Writes result files shaped as the collector writes them, for the
// benchmarks of diff and merge: a tree of loops named with their function,
// line and module address, each with its place (zloc) and figures (zbst)
// records and hit maps laid out by address, the run (zrun) and end (zend)
// records around them.
//
//   make_tool_files <output file> [--blocks N] [--fanout K] [--maps M]
//                   [--side S] [--seed X] [--rank R]
//   make_tool_files --sizes <result file>
//
// --sizes prints the bytes of a file's data records inflated, all of them
// and the largest: what a reader holds of the file, and of one record.
//
// Files of one --blocks and --fanout have the same tree and loop names, so
// diff and merge match every block; --seed changes the counts and the
// addresses, as another build (the module addresses in the names) or
// another process (the data's addresses) would; --rank writes an MPI rank.
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <string>

#include "format/result_format.h"
#include "resultwriter/result_writer.h"

using zemlo::tools::BlockSpec;
using zemlo::tools::MapSpec;

namespace {

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "make_tool_files: " << message << "\n";
  std::exit(2);
}

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

int print_sizes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  uint64_t total = 0, largest = 0;
  for (size_t at = 2; at + 12 <= data.size();) {
    const uint64_t stored = zres_get(bytes + at + 4, 4), plain = zres_get(bytes + at + 8, 4);
    if (zres_get(bytes + at, 2) == ZRES_RECORD_DATA) {
      total += plain ? plain : stored;
      largest = std::max(largest, plain ? plain : stored);
    }
    at += 12 + stored;
  }
  std::cout << total << " " << largest << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--sizes") return print_sizes(argv[2]);
  // zlib's compress2 takes and frees a deflate state of a few hundred KiB
  // for every block; without this, malloc hands that back to the kernel and
  // asks for it again each time, and making the files takes minutes of
  // system time.
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  if (argc < 2) fail("usage: make_tool_files <output file> [--blocks N] ...");
  std::map<std::string, uint64_t> options = {{"--blocks", 1000}, {"--fanout", 8},
                                             {"--maps", 2},      {"--side", 16},
                                             {"--seed", 1},      {"--rank", UINT64_MAX}};
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!options.count(argv[i])) fail(std::string("unknown option ") + argv[i]);
    options[argv[i]] = std::strtoull(argv[i + 1], nullptr, 0);
  }
  const uint64_t blocks = options["--blocks"], fanout = options["--fanout"];
  const uint64_t maps = options["--maps"], side = options["--side"], seed = options["--seed"];
  if (blocks == 0 || blocks > UINT32_MAX || fanout == 0 || maps > 6 || side < 2 || side > 1024)
    fail("option out of range");
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  zemlo::tools::ResultFileWriter writer(out);
  std::mt19937_64 random(seed);
  auto below = [&](uint64_t n) {
    return std::uniform_int_distribution<uint64_t>(0, n - 1)(random);
  };

  std::string run = "tool=zemlo bench\npid=" + std::to_string(1000 + seed) + "\n";
  if (options["--rank"] != UINT64_MAX) run += "rank=" + std::to_string(options["--rank"]) + "\n";
  run += "program=/bench/app\nstarted=exec\nmap-side=" + std::to_string(side) + "\ninclusive=1\n";
  writer.add_string("zrun", run);

  const uint64_t module_base = 0x1000 + 0x40 * (seed % 4);  // another build, other addresses
  for (uint64_t id = 1; id <= blocks; ++id) {
    BlockSpec block;
    block.id = static_cast<uint32_t>(id);
    block.parent_id = id == 1 ? 0 : static_cast<uint32_t>((id - 2) / fanout + 1);
    const std::string function = "kernel_" + std::to_string(id / 16);
    const std::string file = "src/part" + std::to_string(id / 256) + ".c";
    const uint64_t line = 10 + id % 4000;
    const uint64_t address = module_base + 0x10 * id;
    block.name = id == 1 ? "root"
                         : "s loop " + hex(id % 16) + " in " + function + " at part" +
                               std::to_string(id / 256) + ".c:" + std::to_string(line) +
                               " (app+0x" + hex(address) + ")";
    block.instances = 1 + below(100);
    block.instructions = 1000 + below(1000000);
    // The rows of the block's maps: a few chunks near one another, as an
    // array's, at a data address of this process's.
    const uint32_t shift = 6;
    const uint64_t chunk_bytes = side << shift;
    const uint64_t base = 0x7f0000000000 + (id * 64 + seed % 4) * chunk_bytes;
    const uint64_t rows = 1 + below(4);
    uint64_t hits = 0;
    for (uint64_t m = 0; m < maps; ++m) {
      MapSpec map;
      map.side = static_cast<uint16_t>(side);
      map.addr_size = static_cast<uint16_t>(uint64_t{4} << m);
      map.scale_shift = static_cast<uint8_t>(2 + maps - 1);
      map.cells.assign(side * side, 0);
      map.edge_list_1.assign(side, 0);
      map.edge_list_2.assign(side, 0);
      for (uint64_t j = 0; j < side; ++j) map.edge_list_2[j] = j << shift;
      for (uint64_t r = 0; r < rows; ++r) {
        map.edge_list_1[r] = base + r * chunk_bytes;
        for (uint64_t c = 0; c < side; ++c) {
          if (below(4) != 0) continue;
          map.cells[r * side + c] = 1 + below(500);
          hits += map.cells[r * side + c];
        }
      }
      block.maps.push_back(std::move(map));
    }
    writer.add_block(block, 6);
    const std::string about = "block=" + std::to_string(id) + "\n";
    writer.add_string("zbst", about + "loads=" + std::to_string(hits - hits / 4) +
                                  "\nload-bytes=" + std::to_string(8 * hits) +
                                  "\nstores=" + std::to_string(hits / 4) +
                                  "\nstore-bytes=" + std::to_string(2 * hits) + "\nthreads=1");
    if (id > 1) {
      writer.add_string("zloc", about + "function=" + function + "\nsymbol=" + function +
                                    "\nmodule=/bench/app\naddress=0x" + hex(address) +
                                    "\nfile=/src/" + file + "\nline=" + std::to_string(line));
    }
  }
  writer.add_string("zend", "blocks=" + std::to_string(blocks) + "\n");
  out.close();
  if (!out) fail(std::string("cannot write ") + argv[1]);
  return 0;
}
