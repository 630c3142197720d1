/*
 * Maps linker symbols to the names people write in source, and measures how far apart two
 * spellings are. Clone suffixes are cut from the raw symbol, demangle hands the text to the C++
 * ABI library, and without_parameters scans the demangled result. The matching and naming
 * functions combine these three steps in different orders. Nothing is kept between calls, but
 * without_clone_suffixes returns a view into its argument, whose characters must outlive the
 * result.
 */
#include "symbols/symbol_names.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

namespace zemlo {

namespace {

constexpr std::string_view kAnonymous = "(anonymous namespace)::";

bool is_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c));
  });
}

// `name` without one clone suffix at its end, or `name` itself.
std::string_view without_one_clone_suffix(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A dot at position 0 is no suffix, so the result is never cut down to an empty name.
  if (dot == std::string_view::npos || dot == 0) return name;
  const std::string_view last = name.substr(dot + 1);
  if (last == "cold") return name.substr(0, dot);
  if (!is_digits(last)) return name;
  // For "foo.constprop.0" the last dot is at 13 and this one at 3; the word between them is
  // "constprop", so "foo" remains. A number after an unlisted word stays.
  const size_t word_dot = name.rfind('.', dot - 1);
  if (word_dot == std::string_view::npos || word_dot == 0) return name;
  const std::string_view word = name.substr(word_dot + 1, dot - word_dot - 1);
  if (word == "constprop" || word == "isra" || word == "part" || word == "cold" ||
      word == "lto_priv") {
    return name.substr(0, word_dot);
  }
  return name;
}

std::string without_anonymous_namespaces(std::string name) {
  for (size_t at; (at = name.find(kAnonymous)) != std::string::npos;) {
    name.erase(at, kAnonymous.size());
  }
  return name;
}

}  // namespace

std::string demangle(std::string_view name) {
  const std::string text(name);
  int status = 0;
  // The library needs a terminated string, hence the copy in `text`, and returns a malloc'ed
  // buffer that must be released with free.
  char* demangled = abi::__cxa_demangle(text.c_str(), nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) return text;
  std::string result = demangled;
  std::free(demangled);
  return result;
}

std::string without_parameters(std::string_view demangled) {
  // The parameter list is the first "(" outside template arguments that
  // does not belong to "(anonymous namespace)" or to "operator()"; a blank
  // before the name, outside template arguments, ends the return type.
  int depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < demangled.size(); ++i) {
    const std::string_view rest = demangled.substr(i);
    if (rest.starts_with(kAnonymous)) {
      i += kAnonymous.size() - 1;
      continue;
    }
    if (rest.starts_with("operator")) {
      // The operator's own characters ("<", "<<", "()", "->") are not
      // brackets; its name ends at the parameter list's "(".
      size_t end = i + 8;
      // The first "()" belongs to the name itself: "A::operator()(int)" gives "A::operator()".
      if (demangled.substr(end).starts_with("()")) end += 2;
      while (end < demangled.size() && demangled[end] != '(') ++end;
      return std::string(demangled.substr(start, end - start));
    }
    const char c = demangled[i];
    if (c == '<') ++depth;
    if (c == '>' && depth > 0) --depth;
    // Blanks and parentheses inside template arguments are passed over, so "void f<int
    // (char)>(int)" gives "f<int (char)>".
    if (depth > 0) continue;
    if (c == ' ') start = i + 1;
    if (c == '(') return std::string(demangled.substr(start, i - start));
  }
  return std::string(demangled.substr(start));
}

std::string_view without_clone_suffixes(std::string_view name) {
  // Suffixes can be stacked: "f.part.0.constprop.1" becomes "f.part.0", then "f". Each pass
  // shortens the name or ends the loop.
  for (;;) {
    const std::string_view shorter = without_one_clone_suffix(name);
    if (shorter == name) return name;
    name = shorter;
  }
}

bool is_source_name(std::string_view symbol, std::string_view typed) {
  // A copy the compiler made is a clone, not the function itself.
  if (without_clone_suffixes(symbol) != symbol) return false;
  const std::string demangled = demangle(symbol);
  if (demangled == symbol) return false;
  if (demangled == typed) return true;
  const std::string short_name = without_parameters(demangled);
  return short_name == typed || without_anonymous_namespaces(short_name) == typed ||
         without_anonymous_namespaces(demangled) == typed;
}

bool is_clone_of(std::string_view symbol, std::string_view typed) {
  const std::string_view base = without_clone_suffixes(symbol);
  return base != symbol && (base == typed || is_source_name(base, typed));
}

std::string readable_name(std::string_view symbol) {
  // The whole symbol is demangled first, so a mangled clone keeps its "[clone ...]" note;
  // typed_name cuts the suffixes beforehand and loses it.
  const std::string demangled = demangle(symbol);
  if (demangled != symbol) return demangled;
  return std::string(without_clone_suffixes(symbol));
}

std::string typed_name(std::string_view symbol) {
  const std::string_view base = without_clone_suffixes(symbol);
  const std::string demangled = demangle(base);
  return demangled == base ? std::string(base) : without_parameters(demangled);
}

size_t edit_distance(std::string_view a, std::string_view b, size_t limit) {
  const size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  // Each insertion or deletion changes the length by one, so the distance is at least `gap`.
  if (gap > limit) return limit + 1;
  auto same = [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  };
  // Three rows of the table (Damerau's swaps look two rows back).
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    size_t smallest = row[0];
    for (size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min(
          {previous[j] + 1, row[j - 1] + 1, previous[j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
      // For "ab" and "ba" the last cell takes before[0] + 1 = 1, where replacements alone would
      // cost 2.
      if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
      smallest = std::min(smallest, row[j]);
    }
    // Every later row is at least the smallest value of this one.
    if (smallest > limit) return limit + 1;
    // The two swaps rotate the rows: `before` gets the previous row, `previous` the one just
    // filled, and `row` the oldest buffer to overwrite.
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return std::min(previous[b.size()], limit + 1);
}

}  // namespace zemlo
