#include "symbols/no_return.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <unordered_set>

namespace zemlo {

namespace {

// The functions that end the process, unwind the stack or jump to a saved
// context. Calls to them are common at the end of error paths, and compilers
// put unrelated code straight after such a call.
constexpr std::string_view kNoReturnNames[] = {
    "abort",
    "exit",
    "_exit",
    "_Exit",
    "quick_exit",
    "__stack_chk_fail",
    "__stack_chk_fail_local",
    "__chk_fail",
    "__fortify_fail",
    "__assert_fail",
    "__assert_perror_fail",
    "__assert",
    "longjmp",
    "_longjmp",
    "siglongjmp",
    "__longjmp_chk",
    "pthread_exit",
    "err",
    "errx",
    "verr",
    "verrx",
    "__cxa_throw",
    "__cxa_rethrow",
    "__cxa_bad_cast",
    "__cxa_bad_typeid",
    "__cxa_throw_bad_array_new_length",
    "__cxa_call_unexpected",
    "__cxa_pure_virtual",
    "_Unwind_Resume",
    "_ZSt9terminatev",
    "__libc_fatal",
};

}  // namespace

bool is_no_return_name(std::string_view name) {
  name = name.substr(0, name.find('@'));
  if (std::find(std::begin(kNoReturnNames), std::end(kNoReturnNames), name) !=
      std::end(kNoReturnNames)) {
    return true;
  }
  // The C++ library's helpers that throw: std::__throw_length_error(char
  // const*) is _ZSt20__throw_length_errorPKc, and so on.
  if (name.rfind("_ZSt", 0) != 0) return false;
  size_t digits = 4;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') ++digits;
  return digits > 4 && name.substr(digits).rfind("__throw_", 0) == 0;
}

namespace {

// Symbol `index` of a symbol table section's data, or false past its end.
bool read_symbol(Elf_Data* data, uint64_t index, GElf_Sym* symbol) {
  return data != nullptr && index <= INT32_MAX &&
         gelf_getsym(data, static_cast<int>(index), symbol) != nullptr;
}

// The name of a symbol of the table whose string table is section `strings`,
// or empty. elf_strptr checks that the name lies inside its string table.
std::string_view symbol_name(Elf* elf, size_t strings, const GElf_Sym& symbol) {
  const char* name = elf_strptr(elf, strings, symbol.st_name);
  return name ? std::string_view(name) : std::string_view();
}

void add_defined_functions(Elf* elf, std::vector<uint64_t>& found) {
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(elf, section)) != nullptr) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) == nullptr) continue;
    if (header.sh_type != SHT_SYMTAB && header.sh_type != SHT_DYNSYM) continue;
    if (header.sh_entsize == 0) continue;
    Elf_Data* data = elf_getdata(section, nullptr);
    // The header's size may claim far more entries than the file holds: the
    // walk ends at the first symbol past the section's data.
    const uint64_t count = header.sh_size / header.sh_entsize;
    GElf_Sym symbol;
    for (uint64_t i = 1; i < count && read_symbol(data, i, &symbol); ++i) {
      if (symbol.st_shndx == SHN_UNDEF || GELF_ST_TYPE(symbol.st_info) != STT_FUNC) continue;
      std::string_view name = symbol_name(elf, header.sh_link, symbol);
      if (!name.empty() && is_no_return_name(name)) found.push_back(symbol.st_value);
    }
  }
}

// The link-time addresses of the slots through which the PLT reaches
// functions that never return: the targets of the relocations naming them.
std::unordered_set<uint64_t> no_return_slots(Elf* elf) {
  std::unordered_set<uint64_t> slots;
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(elf, section)) != nullptr) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) == nullptr) continue;
    if (header.sh_type != SHT_RELA && header.sh_type != SHT_REL) continue;
    Elf_Scn* table = elf_getscn(elf, header.sh_link);
    GElf_Shdr table_header;
    Elf_Data* data = elf_getdata(section, nullptr);
    if (table == nullptr || gelf_getshdr(table, &table_header) == nullptr || data == nullptr ||
        header.sh_entsize == 0) {
      continue;
    }
    Elf_Data* symbols = elf_getdata(table, nullptr);
    const uint64_t count = header.sh_size / header.sh_entsize;
    for (uint64_t i = 0; i < count && i <= INT32_MAX; ++i) {
      uint64_t offset, info;
      if (header.sh_type == SHT_RELA) {
        GElf_Rela relocation;
        if (gelf_getrela(data, static_cast<int>(i), &relocation) == nullptr) break;
        offset = relocation.r_offset;
        info = relocation.r_info;
      } else {
        GElf_Rel relocation;
        if (gelf_getrel(data, static_cast<int>(i), &relocation) == nullptr) break;
        offset = relocation.r_offset;
        info = relocation.r_info;
      }
      // gelf hands 32-bit relocations over in the 64-bit layout as well.
      GElf_Sym symbol;
      if (!read_symbol(symbols, GELF_R_SYM(info), &symbol)) continue;
      std::string_view name = symbol_name(elf, table_header.sh_link, symbol);
      if (!name.empty() && is_no_return_name(name)) slots.insert(offset);
    }
  }
  return slots;
}

// Walks the PLT sections entry by entry and adds the entries whose jump goes
// through one of `slots`: "jmp *slot(%rip)" on x86-64, "jmp *slot" and (in
// position-independent code) "jmp *offset(%ebx)" from the GOT on i386.
void add_plt_entries(Elf* elf, bool is_64bit, std::optional<uint64_t> global_offset_table,
                     const std::unordered_set<uint64_t>& slots, std::vector<uint64_t>& found) {
  size_t names_index;
  if (slots.empty() || elf_getshdrstrndx(elf, &names_index) != 0) return;
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(elf, section)) != nullptr) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_PROGBITS) continue;
    const char* name = elf_strptr(elf, names_index, header.sh_name);
    if (name == nullptr || std::strncmp(name, ".plt", 4) != 0) continue;
    Elf_Data* data = elf_rawdata(section, nullptr);
    if (data == nullptr || data->d_buf == nullptr) continue;
    const auto* bytes = static_cast<const uint8_t*>(data->d_buf);
    const uint64_t size = data->d_size;
    const uint64_t entry_size = header.sh_entsize >= 8 ? header.sh_entsize : 16;
    for (uint64_t entry = 0; entry + entry_size <= size; entry += entry_size) {
      for (uint64_t at = entry; at + 6 <= entry + entry_size; ++at) {
        if (bytes[at] != 0xFF || (bytes[at + 1] != 0x25 && bytes[at + 1] != 0xA3)) continue;
        uint32_t operand;
        std::memcpy(&operand, bytes + at + 2, sizeof operand);
        uint64_t slot;
        if (bytes[at + 1] == 0x25 && is_64bit) {
          const int64_t displacement = static_cast<int32_t>(operand);
          slot = header.sh_addr + at + 6 + static_cast<uint64_t>(displacement);
        } else if (bytes[at + 1] == 0x25) {
          slot = operand;
        } else if (!is_64bit && global_offset_table) {
          slot = (*global_offset_table + operand) & 0xFFFFFFFF;
        } else {
          continue;
        }
        if (slots.count(slot)) found.push_back(header.sh_addr + entry);
        break;
      }
    }
  }
}

}  // namespace

std::vector<uint64_t> find_no_return_functions(Elf* elf, bool is_64bit,
                                               std::optional<uint64_t> global_offset_table) {
  std::vector<uint64_t> found;
  add_defined_functions(elf, found);
  add_plt_entries(elf, is_64bit, global_offset_table, no_return_slots(elf), found);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

}  // namespace zemlo
