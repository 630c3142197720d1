/*
 * Writes names and arbitrary bytes as display text, JSON and CSV. Both JSON functions go through
 * append_json_content, which copies runs of plain bytes and stops only where a byte needs an
 * escape. append_json_string and append_csv_field use utf8_length_at to find bytes outside
 * well-formed sequences and write those as Latin-1 characters. The append functions add to `out`
 * and keep what it already holds.
 */
#include "model/text_forms.h"

namespace zemlo {

std::string_view display_name(std::string_view name) {
  const bool has_prefix =
      name.size() > 2 && (name[0] == 't' || name[0] == 's' || name[0] == 'i') && name[1] == ' ';
  // The result views the caller's bytes and lasts no longer than they do.
  return has_prefix ? name.substr(2) : name;
}

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence (RFC 3629: no overlong
// form, no surrogate, nothing past U+10FFFF) that starts at text[at], or 0.
size_t utf8_length_at(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  // Read without a bounds check, so `at` must be below text.size().
  const unsigned char lead = byte(0);
  size_t length;
  unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    // The narrowed bounds shut out what the lead byte alone would let through: e0 80 80 is
    // overlong, ed a0 80 is the surrogate U+D800, and f4 90 80 80 is U+110000.
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed, and the bytes below are not
  // read past it.
  if (text.size() - at < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  }
  return length;
}

// \u00xx
void json_escape(std::string& out, unsigned char byte) {
  const char escape[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xf]};
  out.append(escape, sizeof escape);
}

// Appends `text`; with `utf8_only`, a byte that is not part of a
// well-formed UTF-8 sequence is written as its Latin-1 character.
void append_json_content(std::string& out, std::string_view text, bool utf8_only) {
  // Everything before `plain_from` is already in `out`; the bytes from there to `index` are plain
  // and wait to be copied in one piece.
  size_t plain_from = 0;
  size_t index = 0;
  while (index < text.size()) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (byte >= 0x80 && utf8_only) {
      const size_t length = utf8_length_at(text, index);
      if (length != 0) {
        index += length;
        continue;
      }
      out.append(text, plain_from, index - plain_from);
      json_escape(out, byte);
      plain_from = ++index;
      continue;
    }
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      ++index;
      continue;
    }
    out.append(text, plain_from, index - plain_from);
    plain_from = ++index;
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else {
      json_escape(out, byte);
    }
  }
  out.append(text, plain_from);
}

// U+0080..U+00FF in UTF-8.
void utf8_of_latin1(std::string& out, unsigned char byte) {
  // For example, e9 gives c0 | 3 = c3 and then 80 | 29 = a9, the two bytes of U+00E9.
  out += static_cast<char>(0xc0 | (byte >> 6));
  out += static_cast<char>(0x80 | (byte & 0x3f));
}

}  // namespace

void append_json_string_content(std::string& out, std::string_view text) {
  append_json_content(out, text, false);
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  append_json_content(out, text, true);
  out += '"';
}

void append_csv_field(std::string& out, std::string_view text) {
  std::string utf8;
  for (size_t index = 0; index < text.size();) {
    const size_t length = utf8_length_at(text, index);
    if (length == 0) {
      utf8_of_latin1(utf8, static_cast<unsigned char>(text[index]));
      ++index;
    } else {
      utf8.append(text, index, length);
      index += length;
    }
  }
  // Checked after the conversion, which adds only bytes of 0x80 and above and so cannot bring in a
  // separator or a quote.
  if (utf8.find_first_of(",\"\r\n") == std::string::npos) {
    out += utf8;
    return;
  }
  out += '"';
  for (const char c : utf8) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace zemlo
