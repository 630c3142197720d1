// Writes the parts of the man page and the bash completion that list the
// commands, from zemloclient's command table, so that they cannot disagree
// with the program:
//
//   zemlo_command_docs man <template.scd.in> <output.scd>
//   zemlo_command_docs completion <template.in> <output>
//
// The template's lines "@COMMANDS@" (man), "@COMMAND_KINDS@" (completion) and
// the text "@COMMAND_WORDS@" (completion) are replaced; everything else is
// copied as it is.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "driver/command_table.h"

namespace {

using zemlo::ArgumentKind;
using zemlo::Command;

// The completion's name for what an argument is (see the template).
std::string_view completion_kind(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::kFile:
      return "file";
    case ArgumentKind::kFolder:
      return "folder";
    case ArgumentKind::kOutputFile:
      return "output-file";
    case ArgumentKind::kBlockId:
      return "block-id";
    case ArgumentKind::kAddressSize:
      return "address-size";
    case ArgumentKind::kFunction:
      return "function";
    case ArgumentKind::kSeparator:
      return "--";
    case ArgumentKind::kProgram:
      return "program";
    case ArgumentKind::kProgramArguments:
      return "program-arguments";
    case ArgumentKind::kText:
      return "text";
    case ArgumentKind::kFiles:
      return "files";
    case ArgumentKind::kOption:
      return "option";
  }
  return "text";
}

// Plain text in scdoc: its markup characters taken literally.
std::string scdoc_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '*' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// An argument's name as the man page shows it: a word to type in bold, a
// placeholder underlined.
std::string argument_name(const zemlo::Argument& argument) {
  const char* mark = argument.kind == ArgumentKind::kSeparator ? "*" : "_";
  return mark + scdoc_text(argument.name) + mark;
}

std::string man_commands() {
  std::ostringstream out;
  bool first = true;
  for (const Command& command : zemlo::command_table()) {
    if (!first) out << "\n";
    first = false;
    out << "*" << command.word << "*";
    for (const zemlo::Argument& argument : command.arguments) out << " " << argument_name(argument);
    out << "\n\t" << scdoc_text(command.description) << "\n\n";
    for (const zemlo::Argument& argument : command.arguments) {
      out << "\t" << argument_name(argument) << ": " << scdoc_text(argument.help) << "\n\n";
    }
    out << "\tExample: *zemloclient " << scdoc_text(command.example) << "*\n";
  }
  return out.str();
}

std::string completion_words() {
  std::string words;
  for (const Command& command : zemlo::command_table()) {
    if (!words.empty()) words += ' ';
    words += command.word;
  }
  return words;
}

// Per command, the kinds of its arguments by position, and the words of
// its options, which may stand anywhere.
std::string completion_kinds() {
  std::ostringstream out;
  for (const Command& command : zemlo::command_table()) {
    std::string kinds, options;
    for (const zemlo::Argument& argument : command.arguments) {
      if (argument.kind == ArgumentKind::kOption) {
        for (const std::string& word : zemlo::option_words(argument)) {
          options += (options.empty() ? "" : " ") + word;
        }
        continue;
      }
      kinds += (kinds.empty() ? "" : " ") + std::string(completion_kind(argument.kind));
    }
    out << "    " << command.word << ") kinds=(" << kinds << ") options=(" << options << ") ;;\n";
  }
  std::string text = out.str();
  text.pop_back();  // the template's line ends it
  return text;
}

void replace_all(std::string& text, std::string_view marker, const std::string& with) {
  for (size_t at = 0; (at = text.find(marker, at)) != std::string::npos; at += with.size()) {
    text.replace(at, marker.size(), with);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc == 4 ? argv[1] : "";
  if (what != "man" && what != "completion") {
    std::cerr << "usage: zemlo_command_docs man|completion <template> <output>\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream text_stream;
  if (in.is_open()) text_stream << in.rdbuf();
  if (!in.is_open() || !in) {
    std::cerr << "zemlo_command_docs: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::string text = text_stream.str();
  if (what == "man") {
    replace_all(text, "@COMMANDS@\n", man_commands());
  } else {
    replace_all(text, "@COMMAND_WORDS@", completion_words());
    replace_all(text, "@COMMAND_KINDS@", completion_kinds());
  }
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::cerr << "zemlo_command_docs: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
