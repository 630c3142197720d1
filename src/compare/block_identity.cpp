/*
 * Turns a block's type, name and optional place record into the text keys by which blocks of two
 * results are compared. A site whose name parses as a loop gets a group, and a key when its line
 * is known; other blocks fall through to keys built from the trimmed name. The place record wins
 * over what the name says, which serves where the record lacks a file or a line.
 */
#include "compare/block_identity.h"

#include "model/decimal_text.h"

namespace zemlo {

namespace {

constexpr std::string_view kLoopPrefix = "s loop ";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Splits " at <file>:<line>" off the end of `text`: true, with `text` cut
// before it, when it ends so.
bool split_source(std::string_view& text, std::string& file, std::optional<uint64_t>& line) {
  const size_t at = text.rfind(" at ");
  if (at == std::string_view::npos) return false;
  const std::string_view source = text.substr(at + 4);
  const size_t colon = source.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view digits = source.substr(colon + 1);
  if (!all_digits(digits)) return false;
  const std::optional<uint64_t> number = parse_number(digits);
  if (!number) return false;
  file = std::string(source.substr(0, colon));
  line = number;
  text = text.substr(0, at);
  return true;
}

// One key from its parts, kept apart by a byte no name holds.
template <typename... Parts>
std::string key_of(const Parts&... parts) {
  // The separator follows each part, the last one too, which keeps ("ab", "c") from giving the
  // same text as ("a", "bc").
  std::string key;
  ((key += parts, key += '\x1f'), ...);
  return key;
}

std::string line_text(const std::optional<uint64_t>& line) {
  std::string text;
  if (line) append_decimal(text, *line);
  return text;
}

}  // namespace

std::optional<LoopName> parse_loop_name(std::string_view name) {
  if (!name.starts_with(kLoopPrefix)) return std::nullopt;
  std::string_view rest = name.substr(kLoopPrefix.size());
  LoopName loop;
  size_t digits = 0;
  while (digits < rest.size() && is_hex_digit(rest[digits])) ++digits;
  if (digits == 0) return std::nullopt;
  loop.number = std::string(rest.substr(0, digits));
  rest = rest.substr(digits);
  // Every loop's name ends with its module and address.
  const size_t open = rest.rfind(" (");
  if (open == std::string_view::npos || !rest.ends_with(')')) return std::nullopt;
  if (rest.substr(open).find("+0x") == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, open);
  split_source(rest, loop.file, loop.line);
  if (rest.starts_with(" in ")) {
    loop.function = std::string(rest.substr(4));
  } else if (!rest.empty()) {
    return std::nullopt;
  }
  return loop;
}

std::string_view file_name_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

BlockIdentity block_identity(int32_t type, std::string_view name, const BlockPlace* place) {
  BlockIdentity identity;
  const bool placed = place && !place->file.empty() && place->line;
  if (type == Site) {
    if (std::optional<LoopName> loop = parse_loop_name(name)) {
      // The function comes from the record even when that has no file or line. File and line are
      // replaced only together, so one source's file never goes with the other's line.
      if (place) loop->function = place->function;
      if (placed) {
        loop->file = place->file;
        loop->line = place->line;
      }
      // A view into loop->file, so it is taken only after the record's file may have replaced that
      // string.
      const std::string_view file = file_name_of(loop->file);
      // Without a line a loop has no key at any level and can pair only through its group.
      if (loop->line)
        identity.keys[0] = key_of("loop", loop->function, file, line_text(loop->line));
      identity.group = key_of("loop", loop->function, file);
      identity.line = loop->line;
      return identity;
    }
  }
  // A region, or a block of another kind: its name without the source line
  // the collector adds to it.
  std::string_view region = display_name(name);
  std::string file;
  std::optional<uint64_t> line;
  if (placed) {
    std::string suffix = " at ";
    suffix += file_name_of(place->file);
    suffix += ':';
    suffix += line_text(place->line);
    // A name that ends in a different location keeps it as part of the region's name.
    if (region.ends_with(suffix)) region.remove_suffix(suffix.size());
    file = place->file;
    line = place->line;
  } else {
    split_source(region, file, line);
  }
  const std::string kind = std::to_string(type);
  if (line) identity.keys[0] = key_of("region", kind, region, file_name_of(file), line_text(line));
  identity.keys[1] = key_of("region", kind, region);
  // Leaves out the kind, so blocks of different types can still pair by name at the last level.
  identity.keys[2] = key_of("name", region);
  return identity;
}

}  // namespace zemlo
