/*
 * Turns the bytes of an .eh_frame section into code ranges. eh_frame_ranges steps from entry to
 * entry by their length fields; for an FDE it finds the CIE, learns from cie_pointer_encoding how
 * pointers are stored, and decodes start and length with read_encoded. An entry's content is read
 * through a Cursor limited to that entry, so a bad field inside it gives nullopt instead of a read
 * beyond it. A failed read may already have moved the cursor, so callers abandon it rather than
 * try again.
 */
#include "symbols/eh_frame.h"

#include <cstring>
#include <optional>
#include <string_view>

namespace zemlo {

namespace {

// DW_EH_PE_* pointer encodings: the low four bits give the format, the next
// three how the value applies.
constexpr uint8_t kOmit = 0xff;
// A signed format is the unsigned one of the same size plus 8. Encoding 0x1b thus splits into
// format 0x0b (kSdata4) and application 0x10 (kPcRelative).
constexpr uint8_t kAbsolute = 0x00, kUleb128 = 0x01, kUdata2 = 0x02, kUdata4 = 0x03, kUdata8 = 0x04,
                  kSleb128 = 0x09, kSdata2 = 0x0a, kSdata4 = 0x0b, kSdata8 = 0x0c;
constexpr uint8_t kPcRelative = 0x10, kApplicationMask = 0x70, kIndirect = 0x80;

// Reads the section from a position up to a limit, never past it.
class Cursor {
 public:
  // `position` must not exceed `limit`: left() subtracts unchecked and would wrap to a huge count.
  Cursor(const uint8_t* data, size_t position, size_t limit)
      : data_(data), position_(position), limit_(limit) {}

  size_t position() const { return position_; }
  size_t left() const { return limit_ - position_; }

  // Puts the lowest byte first whatever the host's byte order or the field's alignment: 34 12
  // gives 0x1234. `bytes` is at most 8, and a read that does not fit consumes nothing.
  std::optional<uint64_t> fixed(size_t bytes) {
    if (bytes > left()) return std::nullopt;
    uint64_t value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= uint64_t{data_[position_ + i]} << (8 * i);
    position_ += bytes;
    return value;
  }

  // Seven bits per byte, lowest group first, until a byte without its top bit: 80 01 gives 128.
  // Bits beyond the 64th are dropped, but their bytes are still consumed so that the next field is
  // found.
  std::optional<uint64_t> uleb128() {
    uint64_t value = 0;
    for (unsigned shift = 0; position_ < limit_; shift += 7) {
      const uint8_t byte = data_[position_++];
      if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
      if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
  }

  std::optional<int64_t> sleb128() {
    uint64_t value = 0;
    unsigned shift = 0;
    while (position_ < limit_) {
      const uint8_t byte = data_[position_++];
      if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
      shift += 7;
      if ((byte & 0x80) == 0) {
        // Bit 0x40 of the last byte is the sign: 7f leaves value 0x7f and shift 7, and filling the
        // bits above gives -1. Shifting by 64 or more would be undefined, hence the guard.
        if (shift < 64 && (byte & 0x40) != 0) value |= ~uint64_t{0} << shift;
        return static_cast<int64_t>(value);
      }
    }
    return std::nullopt;
  }

  // A NUL-terminated string.
  std::optional<std::string_view> string() {
    const void* end = std::memchr(data_ + position_, '\0', left());
    if (end == nullptr) return std::nullopt;
    std::string_view text(reinterpret_cast<const char*>(data_ + position_),
                          static_cast<const uint8_t*>(end) - (data_ + position_));
    position_ += text.size() + 1;
    return text;
  }

  bool skip(uint64_t bytes) {
    if (bytes > left()) return false;
    position_ += bytes;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t position_;
  size_t limit_;
};

// A value in `encoding`, before it is applied.
std::optional<uint64_t> read_encoded(Cursor& cursor, uint8_t encoding, bool is_64bit) {
  // Signed formats are widened with their sign, so a later unsigned addition can move backwards:
  // kSdata4 bytes f0 ff ff ff added to 0x1000 give 0xff0.
  switch (encoding & 0x0f) {
    case kAbsolute:
      return cursor.fixed(is_64bit ? 8 : 4);
    case kUleb128:
      return cursor.uleb128();
    case kUdata2:
      return cursor.fixed(2);
    case kUdata4:
      return cursor.fixed(4);
    case kUdata8:
      return cursor.fixed(8);
    case kSleb128: {
      auto value = cursor.sleb128();
      if (!value) return std::nullopt;
      return static_cast<uint64_t>(*value);
    }
    case kSdata2: {
      auto value = cursor.fixed(2);
      if (!value) return std::nullopt;
      return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(*value)));
    }
    case kSdata4: {
      auto value = cursor.fixed(4);
      if (!value) return std::nullopt;
      return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(*value)));
    }
    case kSdata8:
      return cursor.fixed(8);
    default:
      return std::nullopt;
  }
}

// One entry's extent: where its content starts and ends.
struct Entry {
  size_t content = 0;  // just past the length field
  size_t end = 0;
  // Set for a zero length; content and end then carry no position.
  bool terminator = false;
};

std::optional<Entry> read_entry(const uint8_t* data, size_t size, size_t at) {
  Cursor cursor(data, at, size);
  auto length = cursor.fixed(4);
  if (!length) return std::nullopt;
  Entry entry;
  if (*length == 0) {
    entry.terminator = true;
    return entry;
  }
  // This value announces a 64-bit length in the next eight bytes; content then starts after those.
  if (*length == 0xffffffff) {
    length = cursor.fixed(8);
    if (!length) return std::nullopt;
  }
  // Compared with what is left before anything is added, so `end` can neither wrap nor pass the
  // section.
  if (*length > cursor.left()) return std::nullopt;
  entry.content = cursor.position();
  entry.end = entry.content + *length;
  return entry;
}

// The encoding of the FDE pointers of the CIE whose entry begins at `at`.
std::optional<uint8_t> cie_pointer_encoding(const uint8_t* data, size_t size, size_t at,
                                            bool is_64bit) {
  // `at` comes from a distance stored in an FDE and may point anywhere before it, so the entry is
  // checked afresh and must carry the CIE id 0.
  const std::optional<Entry> entry = read_entry(data, size, at);
  if (!entry || entry->terminator) return std::nullopt;
  Cursor cursor(data, entry->content, entry->end);
  const auto id = cursor.fixed(4);
  const auto version = cursor.fixed(1);
  if (!id || *id != 0 || !version) return std::nullopt;
  const auto augmentation = cursor.string();
  if (!augmentation) return std::nullopt;
  // An old form carries a pointer's worth of "eh" data.
  if (augmentation->find("eh") != std::string_view::npos && !cursor.skip(is_64bit ? 8 : 4))
    return std::nullopt;
  if (!cursor.uleb128() || !cursor.sleb128()) return std::nullopt;  // alignment factors
  const bool return_register =
      *version == 1 ? cursor.fixed(1).has_value() : cursor.uleb128().has_value();
  if (!return_register) return std::nullopt;
  uint8_t encoding = kAbsolute;
  if (augmentation->empty() || augmentation->front() != 'z') return encoding;
  if (!cursor.uleb128()) return std::nullopt;  // the augmentation data's length
  // The letters describe the augmentation data in order, so whatever precedes R must be consumed
  // at its exact size. For "zPLR", P takes an encoding byte and a pointer, L one byte, and the
  // next byte is R's. S, B and G have no data.
  for (char c : augmentation->substr(1)) {
    if (c == 'R') {
      const auto value = cursor.fixed(1);
      if (!value) return std::nullopt;
      return static_cast<uint8_t>(*value);
    }
    if (c == 'L') {
      if (!cursor.fixed(1)) return std::nullopt;
    } else if (c == 'P') {
      const auto personality = cursor.fixed(1);
      if (!personality || *personality == kOmit ||
          !read_encoded(cursor, static_cast<uint8_t>(*personality), is_64bit))
        return std::nullopt;
    } else if (c != 'S' && c != 'B' && c != 'G') {
      return std::nullopt;  // unknown data: the R byte cannot be found
    }
  }
  return encoding;
}

}  // namespace

std::vector<AddressRange> eh_frame_ranges(const uint8_t* data, size_t size, uint64_t address,
                                          bool is_64bit) {
  std::vector<AddressRange> ranges;
  if (data == nullptr) return ranges;
  // The CIE read last, which most FDEs share.
  size_t cached_cie = SIZE_MAX;
  uint8_t cached_encoding = kAbsolute;
  for (size_t at = 0; at < size;) {
    const std::optional<Entry> entry = read_entry(data, size, at);
    if (!entry || entry->terminator) break;
    // Moving on before the content is examined lets `continue` skip just this entry. An entry
    // takes at least its four length bytes, so the walk advances each time.
    at = entry->end;
    Cursor cursor(data, entry->content, entry->end);
    const size_t id_position = cursor.position();
    const auto id = cursor.fixed(4);
    if (!id) break;
    if (*id == 0) continue;  // a CIE
    // An FDE names its CIE by the distance back from this field.
    if (*id > id_position) break;
    // With the id field at 0x1c and a stored 0x1c, the CIE is at 0. The id is not 0 here, so the
    // CIE lies before this field.
    const size_t cie = id_position - *id;
    if (cie != cached_cie) {
      const std::optional<uint8_t> encoding = cie_pointer_encoding(data, size, cie, is_64bit);
      if (!encoding) continue;
      // Stored only after a successful parse, so the offset and the encoding stay a matching pair.
      cached_cie = cie;
      cached_encoding = *encoding;
    }
    const uint8_t encoding = cached_encoding;
    if (encoding == kOmit || (encoding & kIndirect) != 0) continue;
    // Taken before the read moves the cursor, as a pc-relative value counts from its own field:
    // section address 0x2000, position 0x20 and value -0x1000 give start 0x1020.
    const uint64_t field = address + cursor.position();
    const auto begin = read_encoded(cursor, encoding, is_64bit);
    // The length is in the same format, never applied.
    const auto length = read_encoded(cursor, encoding & 0x0f, is_64bit);
    if (!begin || !length) continue;
    uint64_t start = *begin;
    const uint8_t application = encoding & kApplicationMask;
    if (application == kPcRelative) {
      start += field;
    } else if (application != 0) {
      continue;  // relative to a base this reader does not know
    }
    // 32-bit addresses wrap at 4 GiB, so the carry or sign bits above them are cut off, here and
    // in the length.
    if (!is_64bit) start &= 0xffffffffu;
    const uint64_t span = is_64bit ? *length : *length & 0xffffffffu;
    if (span == 0 || start > UINT64_MAX - span) continue;
    ranges.push_back({start, start + span});
  }
  return ranges;
}

}  // namespace zemlo
