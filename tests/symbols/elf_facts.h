// Facts about the test programs, read with nm and readelf: a source of
// addresses and offsets independent of the symbol layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemlo::testing {

// The path of a program compiled for the tests (see tests/test_programs.cmake).
std::string test_program(const std::string& name);

struct NmSymbol {
  uint64_t address = 0;
  uint64_t size = 0;
  char type = 0;
  std::string name;
};

// The first code symbol (nm type T or t) named `name`.
std::optional<NmSymbol> nm_code_symbol(const std::string& file, const std::string& name);

struct SectionHeader {
  std::string name;
  uint64_t address = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// The section headers as readelf -SW lists them.
std::vector<SectionHeader> section_headers(const std::string& file);

// The file offset of `address`, found through the section that holds it.
std::optional<uint64_t> file_offset_by_sections(const std::string& file, uint64_t address);

// The names of the defined FUNC and IFUNC symbols of .symtab, then of
// .dynsym, in table order, as readelf -sW lists them.
std::vector<std::string> defined_function_names(const std::string& file);

}  // namespace zemlo::testing
