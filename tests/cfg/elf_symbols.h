// Reads the symbols and the code of function symbols from an ELF file, so the
// tests can analyse code the compiler made and check the results against the
// labels it placed, independently of the client's own symbol layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemlo::testing {

struct FunctionCode {
  uint64_t address = 0;
  std::vector<uint8_t> bytes;
};

class ElfSymbols {
 public:
  // False when the file cannot be read or is not a well-formed ELF file.
  bool load(const std::string& path);

  bool is_64bit() const { return is_64bit_; }
  std::optional<uint64_t> address_of(const std::string& name) const;
  // The bytes of a function symbol, from the section that holds it.
  std::optional<FunctionCode> function(const std::string& name) const;
  // Names of the symbols that begin with `prefix`.
  std::vector<std::string> names_starting_with(const std::string& prefix) const;

 private:
  struct Section {
    uint64_t address, offset, size;
    uint32_t type, link;
  };
  struct Symbol {
    std::string name;
    uint64_t value, size;
    uint16_t section;
  };
  bool is_64bit_ = false;
  std::vector<uint8_t> file_;
  std::vector<Section> sections_;
  std::vector<Symbol> symbols_;
};

}  // namespace zemlo::testing
