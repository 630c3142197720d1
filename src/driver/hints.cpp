/*
 * Turns words the driver could not take at face value into explanatory lines on the caller's error
 * stream. An unknown command word is lower-cased and measured by edit distance against the command
 * names, and the nearest one within a small limit is offered as a guess. The plothmap texts are
 * checked character by character, because the numbers that strtoull and atol return do not show
 * whether the whole text was read.
 */
#include "driver/hints.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "driver/version.h"

namespace zemlo {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Edits (insert, delete, replace, swap of neighbours) that turn `a` into `b`.
size_t edit_distance(const std::string& a, const std::string& b) {
  // d[i][j] is the cost of turning the first i characters of `a` into the first j of `b`. The
  // extra row and column stand for the empty prefix, whose cost is the other prefix's length.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap counts as one edit, so "sacn" is 1 away from "scan" instead of 2 and stays within
      // the limit for a four-letter command. The bounds on i and j keep the look-ups two back
      // inside the table.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// Digits only, after optional blanks and a sign: what strtoull and atol read
// whole.
bool is_decimal(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '+' || *text == '-') ++text;
  // At least one digit is required, so "" and "-" are not decimal.
  if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  while (std::isdigit(static_cast<unsigned char>(*text))) ++text;
  return *text == '\0';
}

}  // namespace

std::string closest_command(const std::string& word, const std::vector<std::string>& commands) {
  const std::string folded = lower(word);
  std::string best;
  size_t best_distance = 0;
  for (const std::string& command : commands) {
    const size_t distance = edit_distance(folded, command);
    // One edit in short words, two in longer ones; more is a different word.
    const size_t allowed = command.size() <= 4 ? 1 : 2;
    // On a tie the strict comparison keeps the earlier command.
    if (distance <= allowed && (best.empty() || distance < best_distance)) {
      best = command;
      best_distance = distance;
    }
  }
  return best;
}

void explain_unknown_word(const std::string& word, const std::vector<std::string>& commands,
                          std::ostream& err) {
  // --version itself is answered by the driver.
  if (word == "-V") {
    err << "zemloclient " << ZEMLO_VERSION << "\n";
    return;
  }
  if (word == "--help" || word == "-h" || word == "help") {
    err << "zemloclient: 'zemloclient <command> --help' describes a command; 'man zemloclient' "
           "describes them all, with their exit statuses\n";
    return;
  }
  const std::string guess = closest_command(word, commands);
  err << "zemloclient: unknown command '" << word << "'";
  if (!guess.empty()) err << " (did you mean '" << guess << "'?)";
  err << "\n";
}

void explain_plothmap_numbers(const char* block_id, const char* addr_size, std::ostream& err) {
  const char* const order =
      "; the arguments are: plothmap <result file> <block id> <address size> <output png file>\n";
  // A minus sign is taken modulo 2^64: -1 names the largest id there is.
  const uint64_t id = std::strtoull(block_id, nullptr, 10);
  // "-0" converts to 0 and gets no message. The blanks skipped here are those is_decimal skips, so
  // " -5" is still seen as negative.
  if (is_decimal(block_id) && id != 0 && block_id[std::strspn(block_id, " \t")] == '-') {
    err << "zemloclient: the block id '" << block_id << "' is negative and is read as " << id
        << "; block ids are 0 or more\n";
  }
  if (!is_decimal(block_id)) {
    err << "zemloclient: the block id '" << block_id << "' is not a decimal number and is read as "
        << (std::isdigit(static_cast<unsigned char>(block_id[0])) ? "its leading digits" : "0")
        << order;
  }
  if (!is_decimal(addr_size)) {
    err << "zemloclient: the address size '" << addr_size
        << "' is not a decimal number and is read as "
        << (std::isdigit(static_cast<unsigned char>(addr_size[0])) ? "its leading digits" : "0")
        << order;
  }
}

}  // namespace zemlo
