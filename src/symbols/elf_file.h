// One ELF executable or shared library, opened for reading: its machine, its
// loadable segments and the bytes they hold, its function symbols, which of
// its functions never return, and its DWARF debug information.
//
// Addresses come in two forms. Link-time addresses are those of the file's
// headers, symbols and debug information, and those nm and objdump show.
// Module-relative addresses count from the start of the first loadable
// segment (rounded down to its alignment), where the loader maps the file:
// position-independent and fixed-address files thus give the same kind of
// number, the offset into the mapped module. The analysis of code and the
// loop definitions file use module-relative addresses.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <elfutils/libdw.h>
#include <gelf.h>

#include "symbols/debug_info.h"

namespace zemlo {

// Why a file could not be opened as a module.
enum class LoadStatus : uint8_t {
  kOk,
  kCannotOpen,         // no such file, no permission, not a regular file
  kNotElf,             // no ELF header
  kCorrupt,            // ELF headers that cannot be read
  kOtherMachine,       // not x86-64 or i386 code
  kNotExecutable,      // an object file, a core dump
  kNoLoadableSegment,  // nothing of it is ever mapped
  kOutOfMemory,
};

// A short text naming `status`, as the scan command's first message gives
// it ("not an ELF file"). Never null.
const char* load_status_text(LoadStatus status);

// Readies libelf; false when it cannot read the ELF version this code is
// written for. Call once before opening files.
bool init_elf_library();

// A function symbol of .symtab or .dynsym: its name points into the file's
// string table and lives as long as the ElfFile.
struct FunctionSymbol {
  std::string_view name;
  uint64_t value = 0;  // link-time address
  uint64_t size = 0;
};

class ElfFile {
 public:
  ElfFile() = default;
  ~ElfFile();
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  // Opens and checks the file at `path`.
  LoadStatus open(const std::string& path);

  // What was wrong with the file, in a user's words ("it is an object file
  // (.o): scan the program or library linked from it"), after open() failed.
  std::string failure_reason(LoadStatus status) const;

  bool is_64bit() const { return is_64bit_; }

  // The defined FUNC and IFUNC symbols (an IFUNC's value is its resolver) of
  // .symtab, then of .dynsym, each in table order.
  std::vector<FunctionSymbol> function_symbols() const;

  // The ranges of the function whose code begins at the link-time address
  // `value`: from DWARF when it describes the function holding that address
  // (several ranges when the compiler split the function, the one holding
  // `value` first), otherwise [value, value + size). Only ranges that start in
  // a loadable segment's file image are given, cut at its end.
  std::vector<AddressRange> function_ranges(uint64_t value, uint64_t size);

  // The separate debug file whose symbols and debug information stand in for
  // the stripped file's (Debian installs them under
  // /usr/lib/debug/.build-id/), or empty.
  const std::string& separate_debug_file() const { return debug_file_; }

  // Whether the file has its full symbol table (.symtab), not only the
  // exported functions of .dynsym, itself or in its separate debug file.
  bool has_symbol_table() const { return !tables_.empty() && !tables_.front().dynamic; }

  // The functions the call frame information (.eh_frame) describes, as
  // link-time ranges cut to the file image, ascending by start, each once.
  // Empty when the file has no such section.
  std::vector<AddressRange> unwind_functions() const;

  // The file's DWARF debug information, null when it has none.
  Dwarf* dwarf();

  // The source lines of the debug information, read once; never null.
  const DwarfLines& lines();

  // Reads the functions of the debug information once, so that many calls
  // of function_ranges cost a lookup each rather than a search; returns them
  // (empty without debug information).
  const std::vector<DwarfFunction>& index_debug_functions();

  // Cuts a link-time range to the file image of the loadable segment its
  // start lies in; nothing when it starts in none.
  std::optional<AddressRange> in_file_image(AddressRange range) const;

  uint64_t module_address(uint64_t link_time_address) const {
    return link_time_address - image_start_;
  }
  uint64_t link_time_address(uint64_t module_address) const {
    return module_address + image_start_;
  }

  // The `size` bytes the file holds at module-relative `address`, or null
  // unless all of them lie in one loadable segment's file image.
  const uint8_t* bytes_at(uint64_t address, uint64_t size) const;

  // The module-relative address of _GLOBAL_OFFSET_TABLE_, which i386
  // position-independent code keeps in a register to reach its data.
  std::optional<uint64_t> global_offset_table();

  // Whether a call to module-relative `address` never comes back: a function,
  // or a PLT entry of a function, named like the C and C++ runtime's
  // functions that end the program, unwind or jump elsewhere (abort, exit,
  // __stack_chk_fail, __cxa_throw, _Unwind_Resume, longjmp, ...).
  bool never_returns(uint64_t address);

 private:
  struct Segment {
    uint64_t vaddr = 0;
    uint64_t file_size = 0;  // cut to the bytes the file really has
    uint64_t offset = 0;
  };
  struct SymbolTable {
    bool dynamic = false;  // .dynsym rather than .symtab
    Elf_Data* symbols = nullptr;
    uint64_t count = 0;
    const char* strings = nullptr;
    uint64_t strings_size = 0;
    bool strings_terminated = false;
  };

  LoadStatus check_header();
  LoadStatus read_segments(uint64_t file_size);
  // The symbol tables of `elf`: .symtab then .dynsym, appended; or with
  // `full_table_first`, its .symtab alone, put before the others.
  void read_symbol_tables(Elf* elf, bool full_table_first);
  // Opens the file's separate debug file, /usr/lib/debug/.build-id/xx/yyyy.debug
  // by its build ID, when one of the same build is installed.
  void open_separate_debug_file();
  std::string_view symbol_name(const SymbolTable& table, uint64_t offset) const;
  std::optional<uint64_t> link_time_global_offset_table() const;

  int fd_ = -1;
  int open_errno_ = 0;
  Elf* elf_ = nullptr;
  const uint8_t* image_ = nullptr;  // the whole file, as libelf mapped it
  size_t image_size_ = 0;
  Dwarf* dwarf_ = nullptr;
  int debug_fd_ = -1;
  Elf* debug_elf_ = nullptr;  // the separate debug file, when there is one
  std::string debug_file_;
  bool dwarf_tried_ = false;
  std::unique_ptr<DwarfFunctionIndex> dwarf_index_;
  std::unique_ptr<DwarfLines> dwarf_lines_;
  bool is_64bit_ = false;
  int elf_class_ = 0;
  uint16_t machine_ = 0;
  uint16_t type_ = 0;
  uint64_t image_start_ = 0;
  std::vector<Segment> segments_;
  std::vector<SymbolTable> tables_;  // .symtab first
  bool global_offset_table_read_ = false;
  std::optional<uint64_t> global_offset_table_;  // link-time
  bool no_return_read_ = false;
  std::vector<uint64_t> no_return_;  // module-relative, ascending
};

}  // namespace zemlo
