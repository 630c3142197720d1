// A small inclusive run for the tests of top, written by the test writer:
//
//   root   (id 1) 1000 accesses, 10000 instructions
//   ├─ a   (id 2)  600 accesses,  6000 instructions, 3 instances, figures, place
//   │  └─ a1 (id 4) 150 accesses, 1000 instructions
//   └─ b   (id 3)  300 accesses,  2000 instructions, figures (lines a lower bound)
//
// Accesses are the sums of each block's maps (two maps for a: widths 4 and 8).
#pragma once

#include <sstream>
#include <string>

#include "resultwriter/result_writer.h"

namespace zemlo::testing {

inline tools::BlockSpec top_block(uint32_t id, uint32_t parent, std::string name,
                                  uint64_t instances, uint64_t instructions,
                                  std::vector<uint64_t> hits_per_map) {
  tools::BlockSpec spec;
  spec.id = id;
  spec.parent_id = parent;
  spec.name = std::move(name);
  spec.instances = instances;
  spec.instructions = instructions;
  uint16_t width = 4;
  for (const uint64_t hits : hits_per_map) {
    tools::MapSpec map;
    map.side = 2;
    map.addr_size = width;
    width = static_cast<uint16_t>(width * 2);
    map.cells = {hits - hits / 2, 0, 0, hits / 2};
    spec.maps.push_back(std::move(map));
  }
  return spec;
}

// The bytes of the run; without `inclusive`, the run record does not say that
// counts include nested blocks; without `complete`, the file ends before its
// end record.
inline std::string top_run_bytes(bool inclusive = true, bool complete = true) {
  std::ostringstream out;
  tools::ResultFileWriter w(out);
  w.add_string("zrun", std::string("tool=zemlo test\n") + (inclusive ? "inclusive=1\n" : ""));
  w.add_block(top_block(1, 0, "root", 1, 10000, {1000}));
  w.add_block(top_block(2, 1, "s loop, \"a\"", 3, 6000, {200, 400}), 6);
  w.add_string("zbst",
               "block=2\nloads=450\nload-bytes=3600\nstores=150\nstore-bytes=1200\nlines=10\n"
               "lines-exact=1\nstride-unit=300\nstride-constant=150\nstride-irregular=100\n"
               "stride-none=50\nstride-top=8:300,-4096:150\nthreads=2\nshared-lines=3\n"
               "shared-written-lines=1");
  w.add_string("zloc",
               "block=2\nfunction=work\nfile=app.c\nline=12\nmodule=/bin/app\n"
               "address=0x1a2b");
  w.add_block(top_block(3, 1, "t b", 1, 2000, {300}));
  w.add_string("zbst", "block=3\nlines=5\nlines-exact=0");
  w.add_block(top_block(4, 2, "s a1", 0, 1000, {150}));
  if (complete) w.add_string("zend", "blocks=4");
  return out.str();
}

}  // namespace zemlo::testing
