// A small run with data objects, for the tests of the objects, top, merge
// and diff: written twice over, the second time with other object ids and
// module numbers, as another process of the same program numbers them.
//
//   root (id 1)  100 accesses: B 60, A 20, the stack 10, C 10
//   └─ loop (id 2) 80 accesses: B 60, A 20
//
// A is a global of /bin/gemm, B the malloc site at gemm.cpp:98 (called from
// main), C the malloc site at gemm.cpp:99. `times` multiplies every count.
#pragma once

#include <sstream>
#include <string>

#include "resultwriter/result_writer.h"

namespace zemlo::testing {

inline tools::BlockSpec objects_block(uint32_t id, uint32_t parent, std::string name,
                                      uint64_t accesses) {
  tools::BlockSpec spec;
  spec.id = id;
  spec.parent_id = parent;
  spec.name = std::move(name);
  spec.instances = 1;
  spec.instructions = accesses * 10;
  tools::MapSpec map;
  map.side = 2;
  map.addr_size = 8;
  map.cells = {accesses, 0, 0, 0};
  spec.maps.push_back(std::move(map));
  return spec;
}

inline std::string objects_run_bytes(bool other_numbers = false, uint64_t times = 1) {
  std::ostringstream out;
  tools::ResultFileWriter w(out);
  w.add_string("zrun", "tool=zemlo test\ninclusive=1\nprogram=/bin/gemm\n");
  // The program's module number, and the object ids, as this process has them.
  const uint64_t gemm = other_numbers ? 2 : 1;
  w.add_string("zmod", std::to_string(gemm) + " /bin/gemm");
  w.add_string("zmod", std::to_string(3 - gemm) + " /lib/libc.so.6");
  const std::string at = std::to_string(gemm) + ":";
  w.add_string("zfrm", "module=" + std::to_string(gemm) +
                           "\naddress=0x40\nfunction=main\nfile=gemm.cpp\nline=98");
  w.add_string("zfrm", "module=" + std::to_string(gemm) +
                           "\naddress=0x50\nfunction=main\nfile=gemm.cpp\nline=99");
  const uint64_t a = other_numbers ? 14 : 1, b = other_numbers ? 13 : 2, c = other_numbers ? 12 : 3,
                 stack = other_numbers ? 11 : 4;
  tools::ObjectSpec global = tools::object_spec(a, "global", "A");
  global.module = gemm;
  global.address = 0x2000;
  global.size = 800;
  global.file = "gemm.cpp";
  global.line = 12;
  tools::ObjectSpec heap_b = tools::object_spec(b, "heap", "malloc");
  heap_b.frames = at + "0x40";
  heap_b.file = "gemm.cpp";
  heap_b.line = 98;
  heap_b.size = 4096;
  heap_b.allocations = 3;
  heap_b.bytes = 12288;
  heap_b.peak_bytes = 8192;
  tools::ObjectSpec heap_c = tools::object_spec(c, "heap", "calloc");
  heap_c.frames = at + "0x50";
  heap_c.file = "gemm.cpp";
  heap_c.line = 99;
  heap_c.size = 64;
  heap_c.allocations = 1;
  heap_c.bytes = 64;
  heap_c.peak_bytes = 64;
  tools::ObjectSpec thread_stack = tools::object_spec(stack, "stack", "stack of thread 1");
  thread_stack.thread = 1;
  for (const auto& object : {global, heap_b, heap_c, thread_stack}) w.add_object(object);
  using tools::count_spec;
  const uint64_t n = times;
  w.add_block(objects_block(1, 0, "root", 100 * n));
  w.add_object_counts(
      1, {count_spec(b, 50 * n, 10 * n, 400 * n, 80 * n), count_spec(a, 20 * n, 0, 160 * n, 0),
          count_spec(stack, 5 * n, 5 * n, 40 * n, 40 * n), count_spec(c, 0, 10 * n, 0, 80 * n)});
  w.add_block(objects_block(2, 1, "s loop", 80 * n));
  w.add_object_counts(
      2, {count_spec(b, 50 * n, 10 * n, 400 * n, 80 * n), count_spec(a, 20 * n, 0, 160 * n, 0)});
  w.add_string("zend", "blocks=2");
  return out.str();
}

}  // namespace zemlo::testing
