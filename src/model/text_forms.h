// How the reports write what a block holds as text: its name as it is shown,
// and any text as a JSON string or a CSV field.
#pragma once

#include <string>
#include <string_view>

namespace zemlo {

// A block's name as the reports show it: without a leading kind prefix,
// which is t, s or i followed by a space, when the name is longer than the
// prefix.
std::string_view display_name(std::string_view name);

// Appends `text` to `out` as the content of a JSON string: '"' and '\' get a
// backslash, every byte below 0x20 becomes \u00xx (lowercase hex), and all
// other bytes are copied as they are (the report's data.js keeps a name's
// bytes as they are stored).
void append_json_string_content(std::string& out, std::string_view text);

// Appends `text` to `out` as a JSON string, quotes included, escaped as
// above, and always UTF-8: a byte that is not part of a well-formed UTF-8
// sequence (a file name in another encoding, say) is written as its
// Latin-1 character, \u00xx. So every --json output parses.
void append_json_string(std::string& out, std::string_view text);

// Appends `text` to `out` as a CSV field (RFC 4180): quoted, with its quotes
// doubled, when it holds a comma, a quote or a line break. The field is
// UTF-8 by the same rule as append_json_string: a byte that is not part of
// a well-formed sequence is written as its Latin-1 character in UTF-8.
void append_csv_field(std::string& out, std::string_view text);

}  // namespace zemlo
