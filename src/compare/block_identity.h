// What makes a block of one result file the same block in another: `diff`
// pairs the blocks of two files by it, `merge` the blocks of many.
//
// Addresses move between builds and between processes, so no key holds one.
// Each block has up to three keys, from the most specific to the least:
//
//   loop    1: loop number, function, source file (without folders), line
//           2: loop number, function
//   region  1: kind, name, source file (without folders), line
//           2: kind, name
//           3: name
//   other   3: name (without the two-character kind prefix)
//
// A loop is a site named "s loop <n> ... (<module>+0x<address>)" as the
// collector names it; its function, file and line come from its place
// record (zloc) where the file has one, else from its name. A region's name
// is its block name without the prefix and without the " at <file>:<line>"
// the collector adds. Two blocks match at a level when both have that key
// and the keys are equal.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/block.h"
#include "model/text_forms.h"

namespace zemlo {

// The parts of a loop's block name, as the collector writes it:
// "s loop <n> in <function> at <file>:<line> (<module>+0x<address>)", where
// " in <function>" and " at <file>:<line>" may be missing.
struct LoopName {
  std::string number;  // hexadecimal, as the loop file writes it
  std::string function;
  std::string file;
  std::optional<uint64_t> line;
};

// The loop named `name`, or nothing when it is not a loop's name.
std::optional<LoopName> parse_loop_name(std::string_view name);

// `path` without its folders.
std::string_view file_name_of(std::string_view path);

inline constexpr size_t kIdentityLevels = 3;

struct BlockIdentity {
  // keys[level]; empty where the block has no key at that level.
  std::array<std::string, kIdentityLevels> keys;
};

BlockIdentity block_identity(int32_t type, std::string_view name, const BlockPlace* place);
inline BlockIdentity block_identity(const Block& block) {
  return block_identity(block.type(), block.name(), block.place());
}

}  // namespace zemlo
