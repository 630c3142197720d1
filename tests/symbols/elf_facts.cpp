/*
 * Runs nm and readelf on a program and turns their printed tables into values a test can compare
 * with. Each parser reads the output a line at a time, splits it on white space and passes over
 * lines whose fields do not fit, which is how titles and headings drop out.
 * file_offset_by_sections works on what section_headers returns. Nothing is kept between calls, so
 * each call asks the tool again.
 */
#include "elf_facts.h"

#include "support/run_command.h"

#include <cstdio>
#include <sstream>

namespace zemlo::testing {

std::string test_program(const std::string& name) {
  return std::string(ZEMLO_TEST_PROGRAMS_DIR) + "/" + name;
}

std::optional<NmSymbol> nm_code_symbol(const std::string& file, const std::string& name) {
  std::istringstream lines(command_output("nm -S --defined-only '" + file + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, size, type, symbol_name;
    if (!(fields >> address >> size >> type >> symbol_name)) continue;  // no size: not ours
    if (symbol_name != name || (type != "T" && type != "t")) continue;
    return NmSymbol{std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16), type[0],
                    symbol_name};
  }
  return std::nullopt;
}

std::vector<SectionHeader> section_headers(const std::string& file) {
  std::vector<SectionHeader> headers;
  std::istringstream lines(command_output("readelf -SW '" + file + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t open = line.find('[');
    const size_t close = line.find(']');
    // Fields are split after the ']', since readelf pads small numbers inside the brackets, as in
    // "[ 1]", and that space would shift them by one.
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream fields(line.substr(close + 1));
    SectionHeader header;
    std::string type, address, offset, size;
    if (!(fields >> header.name >> type >> address >> offset >> size)) continue;
    // Drops the heading row "[Nr] Name Type Address Off": stoull would read "Add" as hex and then
    // throw at "Off".
    if (address.find_first_not_of("0123456789abcdef") != std::string::npos) continue;
    header.address = std::stoull(address, nullptr, 16);
    header.offset = std::stoull(offset, nullptr, 16);
    header.size = std::stoull(size, nullptr, 16);
    headers.push_back(header);
  }
  return headers;
}

std::optional<uint64_t> file_offset_by_sections(const std::string& file, uint64_t address) {
  for (const SectionHeader& header : section_headers(file)) {
    // Sections that are not loaded have address 0 and must not match. A section at 0x401000 with
    // offset 0x1000 puts 0x401136 at 0x1136.
    if (header.address != 0 && header.address <= address &&
        address < header.address + header.size) {
      return header.offset + (address - header.address);
    }
  }
  return std::nullopt;
}

std::vector<std::string> defined_function_names(const std::string& file) {
  std::vector<std::string> symtab, dynsym;
  std::vector<std::string>* table = nullptr;
  std::istringstream lines(command_output("readelf -sW '" + file + "'"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Symbol table '.symtab'", 0) == 0) table = &symtab;
    if (line.rfind("Symbol table '.dynsym'", 0) == 0) table = &dynsym;
    std::istringstream fields(line);
    std::string number, value, size, type, bind, visibility, index, name;
    if (table == nullptr ||
        !(fields >> number >> value >> size >> type >> bind >> visibility >> index >> name)) {
      continue;
    }
    if ((type == "FUNC" || type == "IFUNC") && index != "UND") table->push_back(name);
  }
  // The tables are collected apart and joined here, so the result does not depend on which one
  // readelf prints first.
  symtab.insert(symtab.end(), dynsym.begin(), dynsym.end());
  return symtab;
}

}  // namespace zemlo::testing
