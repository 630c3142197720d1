// What makes a block of one result file the same block in another: `diff`
// pairs the blocks of two files by it, `merge` the blocks of many.
//
// Addresses and loop numbers change between builds (a loop number is the
// loop's position in the loop definitions file), so no key holds one. A
// block is looked for only among the children of its parent's match, so a
// key need not name the parent. Each block has up to three keys, from the
// most specific to the least:
//
//   loop    0: innermost function, source file (without folders), line
//   region  0: kind, name, source file (without folders), line
//           1: kind, name
//           2: name
//   other   2: name (without the two-character kind prefix)
//
// Loops that no key paired are paired within their group (innermost
// function, source file) by nest position, in line order; where one side
// has more of them, its first ones are left unpaired, since an edit moves
// only the lines below it (block_matching.cpp). Such a pair is one loop
// whose line moved (an edit above it, an interchange) and the commands say
// so.
//
// A loop is a site named "s loop <n> ... (<module>+0x<address>)" as the
// collector names it; its function, file and line come from its place
// record (zloc) where the file has one, else from its name. The function is
// the innermost one, so a loop inlined into a caller is the loop of the
// function it was written in. A region's name is its block name without the
// prefix and without the " at <file>:<line>" the collector adds. Two blocks
// match at a level when both have that key and the keys are equal.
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
  // A loop's group, for pairing by nest position; empty for other blocks.
  std::string group;
  std::optional<uint64_t> line;  // a loop's line, when known
};

BlockIdentity block_identity(int32_t type, std::string_view name, const BlockPlace* place);
inline BlockIdentity block_identity(const Block& block) {
  return block_identity(block.type(), block.name(), block.place());
}

}  // namespace zemlo
