#include "driver/completion.h"

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "model/block_walk.h"
#include "model/result_file.h"
#include "symbols/elf_file.h"
#include "symbols/symbol_names.h"

namespace zemlo {

namespace {

// The blocks plothmap can draw: below the root, with hit maps.
std::set<uint64_t> block_ids(const Block& root) {
  std::set<uint64_t> ids;
  for_each_block_depth_first(root, [&](const Block& block) {
    if (&block != &root && !block.maps().empty()) ids.insert(block.id());
  });
  return ids;
}

// The address sizes of the block plothmap takes for `block_id` (the first
// with that id, depth first), or of every block when none has it.
std::set<uint32_t> address_sizes(const Block& root, const std::string& block_id) {
  char* end = nullptr;
  const uint64_t id = std::strtoull(block_id.c_str(), &end, 10);
  const bool is_number = !block_id.empty() && *end == '\0';
  const Block* chosen = nullptr;
  for_each_block_depth_first(root, [&](const Block& block) {
    if (is_number && !chosen && &block != &root && block.id() == id) chosen = &block;
  });
  std::set<uint32_t> sizes;
  for_each_block_depth_first(root, [&](const Block& block) {
    if (chosen && &block != chosen) return;
    for (const auto& map : block.maps()) sizes.insert(map->addr_size());
  });
  return sizes;
}

// Every function of the binary, by the name a user types for scan: C++
// names demangled, without parameters and clone suffixes ("ns::f", not
// "_ZN2ns1fEi.constprop.0"; scan finds overloads and clones by it), and a
// function of an anonymous namespace without "(anonymous namespace)::".
std::set<std::string> function_names(const std::string& binary) {
  constexpr std::string_view kAnonymous = "(anonymous namespace)::";
  std::set<std::string> names;
  ElfFile file;
  if (!init_elf_library() || file.open(binary) != LoadStatus::kOk) return names;
  for (const FunctionSymbol& symbol : file.function_symbols()) {
    std::string name = typed_name(symbol.name);
    for (size_t at; (at = name.find(kAnonymous)) != std::string::npos;) {
      name.erase(at, kAnonymous.size());
    }
    if (!name.empty()) names.insert(std::move(name));
  }
  return names;
}

template <typename Words>
void print_matching(const Words& words, std::string_view prefix, std::ostream& out) {
  for (const auto& word : words) {
    const std::string text = [&] {
      if constexpr (std::is_arithmetic_v<std::decay_t<decltype(word)>>) {
        return std::to_string(word);
      } else {
        return std::string(word);
      }
    }();
    if (text.starts_with(prefix)) out << text << "\n";
  }
}

}  // namespace

int print_completions(int count, char** words, std::ostream& out) {
  const std::string what = count > 0 ? words[0] : "";
  if (what == "block-ids" && count == 3) {
    const ResultFile file = ResultFile::open(words[1]);
    if (file.loaded()) print_matching(block_ids(file.root()), words[2], out);
    return 0;
  }
  if (what == "address-sizes" && count == 4) {
    const ResultFile file = ResultFile::open(words[1]);
    if (file.loaded()) print_matching(address_sizes(file.root(), words[2]), words[3], out);
    return 0;
  }
  if (what == "functions" && count == 3) {
    print_matching(function_names(words[1]), words[2], out);
    return 0;
  }
  return 2;
}

}  // namespace zemlo
