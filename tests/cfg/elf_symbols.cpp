/*
 * Loads a whole ELF file into memory and copies its section headers and symbols into lists that no
 * longer depend on the file's class, 32-bit or 64-bit. The lookups then scan the symbols in file
 * order, and the code of a function is cut from the kept bytes through its section. Call load
 * first, once per object, and use the lookups only if it returned true, since a failure midway
 * leaves the lists partly filled.
 */
#include "elf_symbols.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace zemlo::testing {

namespace {

template <class T>
bool read_at(const std::vector<uint8_t>& file, uint64_t offset, T& out) {
  // The offset is checked first so that the subtraction cannot wrap. In a 100-byte file, a 64-byte
  // header at offset 40 is refused, as only 60 bytes remain. Copying also avoids unaligned access.
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&out, file.data() + offset, sizeof(T));
  return true;
}

// Both structs use the same member names, so one parsing body serves the two classes, whose
// records differ in layout.
struct Elf64Types {
  using Ehdr = Elf64_Ehdr;
  using Shdr = Elf64_Shdr;
  using Sym = Elf64_Sym;
};
struct Elf32Types {
  using Ehdr = Elf32_Ehdr;
  using Shdr = Elf32_Shdr;
  using Sym = Elf32_Sym;
};

}  // namespace

bool ElfSymbols::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  file_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (file_.size() < EI_NIDENT || std::memcmp(file_.data(), ELFMAG, SELFMAG) != 0) return false;
  is_64bit_ = file_[EI_CLASS] == ELFCLASS64;

  auto parse = [&](auto types) -> bool {
    using Types = decltype(types);
    typename Types::Ehdr header;
    if (!read_at(file_, 0, header)) return false;
    // Every section is kept, the null one at index 0 too, because sh_link and st_shndx are used as
    // indices into this list.
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
      typename Types::Shdr section;
      if (!read_at(file_, header.e_shoff + i * sizeof(section), section)) return false;
      sections_.push_back(
          {section.sh_addr, section.sh_offset, section.sh_size, section.sh_type, section.sh_link});
    }
    // Runs after all headers are read, since a symbol table may link to a string table that comes
    // later.
    for (const Section& table : sections_) {
      if (table.type != SHT_SYMTAB) continue;
      if (table.link >= sections_.size()) return false;
      const Section& strings = sections_[table.link];
      for (uint64_t at = table.offset;
           at + sizeof(typename Types::Sym) <= table.offset + table.size;
           at += sizeof(typename Types::Sym)) {
        typename Types::Sym symbol;
        if (!read_at(file_, at, symbol) || symbol.st_name >= strings.size) return false;
        uint64_t name_at = strings.offset + symbol.st_name;
        if (name_at >= file_.size()) return false;
        const char* name = reinterpret_cast<const char*>(file_.data() + name_at);
        // The length is bounded by the end of the file, so a name without a terminator cannot be
        // read past the buffer.
        size_t length = strnlen(name, file_.size() - name_at);
        symbols_.push_back(
            {std::string(name, length), symbol.st_value, symbol.st_size, symbol.st_shndx});
      }
    }
    return true;
  };
  return is_64bit_ ? parse(Elf64Types{}) : parse(Elf32Types{});
}

std::optional<uint64_t> ElfSymbols::address_of(const std::string& name) const {
  for (const Symbol& symbol : symbols_) {
    if (symbol.name == name) return symbol.value;
  }
  return std::nullopt;
}

std::optional<FunctionCode> ElfSymbols::function(const std::string& name) const {
  for (const Symbol& symbol : symbols_) {
    // Symbols without a size are passed over and the search goes on, so a later one of the same
    // name can still match.
    if (symbol.name != name || symbol.size == 0 || symbol.section >= sections_.size()) continue;
    const Section& section = sections_[symbol.section];
    // Each test guards the subtraction in the next. In a section at 0x1000 of size 0x100, a symbol
    // at 0x10F0 of size 0x20 is refused, as only 0x10 bytes remain.
    if (symbol.value < section.address || symbol.value - section.address > section.size ||
        section.size - (symbol.value - section.address) < symbol.size) {
      return std::nullopt;
    }
    uint64_t offset = section.offset + (symbol.value - section.address);
    if (offset > file_.size() || file_.size() - offset < symbol.size) return std::nullopt;
    FunctionCode code;
    code.address = symbol.value;
    code.bytes.assign(file_.begin() + offset, file_.begin() + offset + symbol.size);
    return code;
  }
  return std::nullopt;
}

std::vector<std::string> ElfSymbols::names_starting_with(const std::string& prefix) const {
  std::vector<std::string> names;
  for (const Symbol& symbol : symbols_) {
    if (symbol.name.compare(0, prefix.size(), prefix) == 0) names.push_back(symbol.name);
  }
  return names;
}

}  // namespace zemlo::testing
