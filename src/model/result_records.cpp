/*
 * Turns the text of result file records into typed structs. Most parsers describe their record as
 * a table of names and member pointers, and parse_record splits the text into fields, offers each
 * field to a `special` callback and then to the table. When a name is repeated, the last readable
 * value therefore ends up in the member, while find_field returns the first. A value that cannot
 * be read leaves its member as it was, and the field still stays in `fields`. The functions keep
 * no state between calls.
 */
#include "model/result_records.h"

#include <charconv>

namespace zemlo {

namespace {

// The part of `text` before the first `delimiter` (all of it when there is
// none); `text` keeps what follows the delimiter.
std::string_view next_piece(std::string_view& text, char delimiter) {
  // Without a delimiter `end` is npos, so the piece is the whole text and `text` becomes empty. It
  // also becomes empty when the delimiter is the last character, so "a=1\n" yields one piece and
  // no empty second one, and loops that run until `text` is empty end there.
  const size_t end = text.find(delimiter);
  const std::string_view piece = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return piece;
}

}  // namespace

std::vector<RecordField> parse_fields(std::string_view text) {
  std::vector<RecordField> fields;
  while (!text.empty()) {
    const std::string_view line = next_piece(text, '\n');
    const size_t equals = line.find('=');
    // A line with no '=' or with nothing before it is dropped. Only the first '=' splits, so
    // "a=b=c" gives the name "a" and the value "b=c".
    if (equals == std::string_view::npos || equals == 0) continue;
    fields.push_back({std::string(line.substr(0, equals)), std::string(line.substr(equals + 1))});
  }
  return fields;
}

const std::string* find_field(const std::vector<RecordField>& fields, std::string_view name) {
  for (const RecordField& field : fields) {
    // The pointer refers into `fields`, so it is valid only while that vector lives and is not
    // changed.
    if (field.name == name) return &field.value;
  }
  return nullptr;
}

std::optional<uint64_t> parse_number(std::string_view text) {
  int base = 10;
  // A bare "0x" is too short for this branch; it is read as decimal, stops at the 'x' and is
  // refused below.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // from_chars is content with a leading number, so `stop` must have reached the end: "12 " is
  // refused although 12 was read. A value beyond 64 bits sets `error`, and a minus sign is not
  // accepted for an unsigned type.
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

namespace {

// One field a record of type T knows: its name and the member it sets, which
// is a number, a text, or a flag written as 0 or 1.
template <typename T>
struct KnownField {
  std::string_view name;
  // Exactly one of these three pointers must be set in an entry. set_known tests `text` and
  // `number` and then uses `flag` untested, so an entry with none would go through a null member
  // pointer.
  std::optional<uint64_t> T::*number = nullptr;
  std::string T::*text = nullptr;
  std::optional<bool> T::*flag = nullptr;
};

// Sets the member of `into` that `field` names in `known`; false when no
// entry names it or its value cannot be read.
template <typename T, size_t N>
bool set_known(T& into, const KnownField<T> (&known)[N], const RecordField& field) {
  for (const KnownField<T>& entry : known) {
    if (entry.name != field.name) continue;
    // Text is taken as it stands, even when empty; only numbers and flags can fail.
    if (entry.text) {
      into.*entry.text = field.value;
      return true;
    }
    const std::optional<uint64_t> value = parse_number(field.value);
    if (!value) return false;
    if (entry.number) {
      into.*entry.number = value;
      return true;
    }
    // A flag of 2 or more counts as unreadable, so the member keeps the value it had instead of
    // becoming true.
    if (*value > 1) return false;
    into.*entry.flag = *value == 1;
    return true;
  }
  return false;
}

// The fields of `text` read into a T: `special` may take a field, or else
// the table; every field is kept in `fields`.
template <typename T, size_t N, typename Special>
T parse_record(std::string_view text, const KnownField<T> (&known)[N], Special&& special) {
  T out;
  out.fields = parse_fields(text);
  // The loop walks out.fields while `out` is being filled, so neither `special` nor a table entry
  // may change that vector.
  for (const RecordField& field : out.fields) {
    // The result of set_known is ignored on purpose: an unknown or unreadable field is not an
    // error, since its text is already in `fields`.
    if (!special(out, field)) set_known(out, known, field);
  }
  return out;
}

template <typename T>
bool no_special(T&, const RecordField&) {
  return false;
}

}  // namespace

// Empty text gives an empty list, not a failure, but one bad item discards the whole list.
std::optional<std::vector<StrideCount>> parse_strides(std::string_view text) {
  std::vector<StrideCount> strides;
  while (!text.empty()) {
    const std::string_view item = next_piece(text, ',');
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view step = item.substr(0, colon);
    const bool negative = !step.empty() && step[0] == '-';
    // parse_number takes no sign, so the minus is removed first and applied again below.
    if (negative) step.remove_prefix(1);
    const std::optional<uint64_t> size = parse_number(step);
    const std::optional<uint64_t> accesses = parse_number(item.substr(colon + 1));
    constexpr uint64_t kLargest = uint64_t{1} << 63;  // |INT64_MIN|
    // The negative range reaches one further than the positive: 2^63 is accepted only after a
    // minus, so the cast below cannot change the value.
    if (!size || !accesses || *size > (negative ? kLargest : kLargest - 1)) return std::nullopt;
    // The negation is done in unsigned arithmetic, where it wraps and cannot overflow. For "-8:3",
    // 0 - 8 is 2^64 - 8, which converts to the step -8, with 3 accesses.
    strides.push_back({static_cast<int64_t>(negative ? 0 - *size : *size), *accesses});
  }
  return strides;
}

namespace {

// A `special` for the records about one block: takes the block field into
// `block`.
template <typename T>
auto block_field(std::optional<uint64_t>& block) {
  // The lambda holds a reference to the caller's optional, which must outlive it. An unreadable id
  // clears one read earlier, and returning false then passes the field to the table.
  return [&block](T&, const RecordField& field) {
    if (field.name != "block") return false;
    block = parse_number(field.value);
    return block.has_value();
  };
}

}  // namespace

RunInfo parse_run(std::string_view text) {
  // The position in an entry selects the type: second a number, third a text, fourth a flag.
  static constexpr KnownField<RunInfo> kKnown[] = {
      {"tool", nullptr, &RunInfo::tool},
      {"pid", &RunInfo::pid},
      {"parent-pid", &RunInfo::parent_pid},
      {"rank", &RunInfo::rank},
      {"program", nullptr, &RunInfo::program},
      {"started", nullptr, &RunInfo::started},
      {"map-side", &RunInfo::map_side},
      {"inclusive", nullptr, nullptr, &RunInfo::inclusive},
      {"saturated", nullptr, &RunInfo::saturated},
  };
  return parse_record(text, kKnown, no_special<RunInfo>);
}

AboutBlock<BlockFigures> parse_block_figures(std::string_view text) {
  using F = BlockFigures;
  static constexpr KnownField<F> kKnown[] = {
      {"loads", &F::loads},
      {"load-bytes", &F::load_bytes},
      {"stores", &F::stores},
      {"store-bytes", &F::store_bytes},
      {"lines", &F::lines},
      {"lines-exact", nullptr, nullptr, &F::lines_exact},
      {"stride-unit", &F::stride_unit},
      {"stride-constant", &F::stride_constant},
      {"stride-irregular", &F::stride_irregular},
      {"stride-none", &F::stride_none},
      {"threads", &F::threads},
      {"shared-lines", &F::shared_lines},
      {"shared-written-lines", &F::shared_written_lines},
  };
  AboutBlock<F> about;
  auto block = block_field<F>(about.block);
  about.what = parse_record(text, kKnown, [&](F& figures, const RecordField& field) {
    if (block(figures, field)) return true;
    if (field.name != "stride-top") return false;
    std::optional<std::vector<StrideCount>> strides = parse_strides(field.value);
    // Moving the list out leaves the optional engaged, so has_value() still reports success on the
    // next line.
    if (strides) figures.stride_top = std::move(*strides);
    return strides.has_value();
  });
  return about;
}

AboutBlock<BlockPlace> parse_block_place(std::string_view text) {
  using P = BlockPlace;
  static constexpr KnownField<P> kKnown[] = {
      {"function", nullptr, &P::function}, {"symbol", nullptr, &P::symbol},
      {"module", nullptr, &P::module},     {"address", &P::address},
      {"file", nullptr, &P::file},         {"line", &P::line},
  };
  AboutBlock<P> about;
  about.what = parse_record(text, kKnown, block_field<P>(about.block));
  return about;
}

Frame parse_frame(std::string_view text) {
  static constexpr KnownField<Frame> kKnown[] = {
      {"module", &Frame::module},
      {"address", &Frame::address},
      {"function", nullptr, &Frame::function},
      {"file", nullptr, &Frame::file},
      {"line", &Frame::line},
  };
  return parse_record(text, kKnown, no_special<Frame>);
}

EndRecord parse_end(std::string_view text) {
  static constexpr KnownField<EndRecord> kKnown[] = {{"blocks", &EndRecord::blocks}};
  return parse_record(text, kKnown, no_special<EndRecord>);
}

std::optional<std::pair<uint64_t, std::string>> parse_module(std::string_view text) {
  // Only the first space separates, so a path may contain spaces: "3 /opt/my app" gives 3 and
  // "/opt/my app".
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> number = parse_number(text.substr(0, space));
  if (!number) return std::nullopt;
  return std::make_pair(*number, std::string(text.substr(space + 1)));
}

}  // namespace zemlo
