/*
 * Opens an x86 ELF file and answers queries about its symbols, function ranges, bytes and
 * non-returning functions. load builds the object and runs open, which checks the file and records
 * the segments and symbol tables that later queries search. The file uses link-time addresses,
 * while readBytes and isNoReturnFunction take addresses shifted by base_ and image_start_, so the
 * two kinds must not be mixed. Debug data, the global offset table and the non-returning functions
 * are looked up on first use and remembered, failures included.
 */
#include "platform/qoris/elf_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/qoris/no_return.h"
#include "platform/qoris/symbol_objects.h"

namespace QORIS {

// On failure *module is left as it was, and the destructor closes whatever open had reached.
status_t ElfModule::load(const char* path, uint64_t base, SymMgrObjectPtr<ElfModule>* module) {
  auto loaded = SymMgrObjectPtr<ElfModule>::adopt(new (std::nothrow) ElfModule);
  if (!loaded) return STATUS_OUT_OF_MEMORY;
  loaded->base_ = base;
  if (status_t status = loaded->open(path); status != STATUS_OK) return status;
  *module = std::move(loaded);
  return STATUS_OK;
}

// Takes things down in reverse order of opening, since the debug data depends on the ELF handle
// and that on the descriptor. A failed open can leave some of them unset, hence the tests.
ElfModule::~ElfModule() {
  if (dwarf_) dwarf_end(dwarf_);
  if (elf_) elf_end(elf_);
  if (fd_ >= 0) ::close(fd_);
}

status_t ElfModule::open(const char* path) {
  fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return STATUS_CANNOT_OPEN_FILE;
  struct stat info;
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return STATUS_CANNOT_OPEN_FILE;

  elf_ = elf_begin(fd_, ELF_C_READ_MMAP, nullptr);
  if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) return STATUS_NOT_ELF;
  GElf_Ehdr header;
  if (gelf_getehdr(elf_, &header) == nullptr) return STATUS_CORRUPT_ELF;

  // Class and machine must agree: a 32-bit file for x86-64, as the x32 ABI produces, is refused.
  int elf_class = gelf_getclass(elf_);
  if (elf_class == ELFCLASS64 && header.e_machine == EM_X86_64) {
    arch_ = ARCH_X86_64;
  } else if (elf_class == ELFCLASS32 && header.e_machine == EM_386) {
    arch_ = ARCH_X86;
  } else {
    return STATUS_UNSUPPORTED_MACHINE;
  }
  // Relocatable objects and core dumps have no link-time addresses of code.
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return STATUS_UNSUPPORTED_FILE_TYPE;

  if (status_t status = read_segments(static_cast<uint64_t>(info.st_size)); status != STATUS_OK) {
    return status;
  }
  read_symbol_tables();
  return STATUS_OK;
}

status_t ElfModule::read_segments(uint64_t file_size) {
  size_t count;
  if (elf_getphdrnum(elf_, &count) != 0) return STATUS_CORRUPT_ELF;
  bool any_loadable = false;
  GElf_Phdr lowest{};
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr header;
    if (gelf_getphdr(elf_, static_cast<int>(i), &header) == nullptr) return STATUS_CORRUPT_ELF;
    if (header.p_type != PT_LOAD) continue;
    Segment segment;
    segment.vaddr = header.p_vaddr;
    segment.offset = header.p_offset;
    if (header.p_offset < file_size) {
      // Cuts the segment off where a truncated file ends: offset 0x1000 and size 0x800 in a file
      // of 0x1400 bytes leave 0x400. The size in the file is used, not the one in memory, so
      // zero-filled data has no bytes here.
      segment.file_size = std::min<uint64_t>(header.p_filesz, file_size - header.p_offset);
    }
    segments_.push_back(segment);
    if (!any_loadable || header.p_vaddr < lowest.p_vaddr) lowest = header;
    any_loadable = true;
  }
  if (!any_loadable) return STATUS_NO_LOADABLE_SEGMENT;
  // The loader maps the first segment at a page boundary: module-relative
  // addresses count from there.
  image_start_ = lowest.p_vaddr;
  // An address of 0x401e10 with alignment 0x1000 gives 0x401000. Alignments 0 and 1 mean none, and
  // 0 would also divide by zero.
  if (lowest.p_align > 1) image_start_ -= lowest.p_vaddr % lowest.p_align;
  return STATUS_OK;
}

void ElfModule::read_symbol_tables() {
  const size_t symbol_size = gelf_fsize(elf_, ELF_T_SYM, 1, EV_CURRENT);
  if (symbol_size == 0) return;
  // This order fixes the numbering find_symbol uses: static symbols first, dynamic ones after
  // them.
  for (auto [type, bit] : {std::pair<uint32_t, uint32_t>{SHT_SYMTAB, SYMBOLS_STATIC},
                           std::pair<uint32_t, uint32_t>{SHT_DYNSYM, SYMBOLS_DYNAMIC}}) {
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf_, section)) != nullptr) {
      GElf_Shdr header;
      if (gelf_getshdr(section, &header) == nullptr || header.sh_type != type) continue;
      SymbolTable table;
      table.filter_bit = bit;
      table.symbols = elf_getdata(section, nullptr);
      if (table.symbols == nullptr || table.symbols->d_buf == nullptr) continue;
      table.count = table.symbols->d_size / symbol_size;
      if (Elf_Scn* strings = elf_getscn(elf_, header.sh_link)) {
        // Raw data: string tables need no conversion, and names point into it.
        if (Elf_Data* data = elf_rawdata(strings, nullptr); data && data->d_buf) {
          table.strings = static_cast<const char*>(data->d_buf);
          table.strings_size = data->d_size;
          table.strings_terminated =
              table.strings_size > 0 && table.strings[table.strings_size - 1] == '\0';
        }
      }
      tables_.push_back(table);
      break;  // one table of each kind
    }
  }
}

std::string_view ElfModule::symbol_name(const SymbolTable& table, uint64_t offset) const {
  if (offset >= table.strings_size) return {};
  const char* name = table.strings + offset;
  uint64_t room = table.strings_size - offset;
  // With a NUL as the table's last byte a name cannot run past the end, which saves the search
  // below. Otherwise a name without its terminator comes back empty.
  if (table.strings_terminated) return std::string_view(name);
  const void* end = std::memchr(name, '\0', room);
  return end ? std::string_view(name) : std::string_view();
}

status_t ElfModule::getSymbols(SymMgrObjectPtr<ISymbolIterator>* symbols, uint32_t filter,
                               uint32_t reserved1, uint32_t reserved2) {
  if (symbols == nullptr || reserved1 != 0 || reserved2 != 0) return STATUS_INVALID_ARGUMENT;
  auto* iterator = new (std::nothrow) SymbolIterator(retain(this), filter);
  if (iterator == nullptr) return STATUS_OUT_OF_MEMORY;
  *symbols = SymMgrObjectPtr<ISymbolIterator>::adopt(iterator);
  return STATUS_OK;
}

// Searches from *found, a position that counts through the tables in sequence: with 100 static
// entries, position 105 is entry 5 of the next table. On a match *found is that symbol's own
// position, so a caller must add one to go on. Without a match it becomes the total count.
bool ElfModule::find_symbol(uint64_t* found, uint32_t filter, SymbolRecord* record) const {
  uint64_t position = *found;
  uint64_t table_start = 0;
  for (const SymbolTable& table : tables_) {
    const uint64_t table_end = table_start + table.count;
    if (position < table_end && (filter & table.filter_bit) != 0) {
      for (; position < table_end; ++position) {
        GElf_Sym symbol;
        if (gelf_getsym(table.symbols, static_cast<int>(position - table_start), &symbol) ==
            nullptr) {
          continue;
        }
        if (symbol.st_shndx == SHN_UNDEF) continue;
        const int type = GELF_ST_TYPE(symbol.st_info);
        const bool wanted = (type == STT_FUNC && (filter & SYMBOLS_FUNCTIONS)) ||
                            (type == STT_GNU_IFUNC && (filter & SYMBOLS_INDIRECT_FUNCTIONS));
        if (!wanted) continue;
        record->name = symbol_name(table, symbol.st_name);
        record->value = symbol.st_value;
        record->size = symbol.st_size;
        *found = position;
        return true;
      }
    }
    // Moves past a table that was searched or filtered out; otherwise position could lie below the
    // next table's start and the index would wrap.
    position = std::max(position, table_end);
    table_start = table_end;
  }
  *found = table_start;
  return false;
}

Dwarf* ElfModule::dwarf() {
  if (!dwarf_tried_) {
    dwarf_tried_ = true;
    dwarf_ = dwarf_begin_elf(elf_, DWARF_C_READ, nullptr);
  }
  return dwarf_;
}

// Picks the segment by the start alone and cuts the end to its bytes in the file: for a segment at
// 0x1000 with 0x500 bytes, [0x1400, 0x1600) becomes [0x1400, 0x1500). An empty range may also sit
// exactly at the segment's end.
bool ElfModule::map_range(AddressRange range, MappedRange* mapped) const {
  for (const Segment& segment : segments_) {
    if (range.start < segment.vaddr) continue;
    const uint64_t into = range.start - segment.vaddr;
    const bool inside =
        into < segment.file_size || (into == segment.file_size && range.start == range.end);
    if (!inside) continue;
    mapped->start = range.start;
    mapped->end = range.start + std::min(range.end - range.start, segment.file_size - into);
    // Added to a link-time address in this segment, this gives its offset in the file.
    mapped->file_delta = segment.offset - segment.vaddr;
    return true;
  }
  return false;
}

// Prefers debug data, which can list several parts of one function. If none of them maps, it falls
// back to the symbol's value and size.
std::vector<MappedRange> ElfModule::function_ranges(uint64_t value, uint64_t size) {
  std::vector<MappedRange> mapped;
  MappedRange one;
  for (AddressRange range : dwarf_function_ranges(dwarf(), value)) {
    if (map_range(range, &one)) mapped.push_back(one);
  }
  if (mapped.empty()) {
    const uint64_t end = size > UINT64_MAX - value ? UINT64_MAX : value + size;
    if (map_range({value, end}, &one)) mapped.push_back(one);
  }
  return mapped;
}

bool ElfModule::readBytes(uint64_t address, void* buffer, uint64_t size) {
  if (buffer == nullptr) return false;
  // Back to the link-time address the segments are described by.
  const uint64_t vaddr = address - base_ + image_start_;
  for (const Segment& segment : segments_) {
    if (vaddr < segment.vaddr) continue;
    const uint64_t into = vaddr - segment.vaddr;
    // The whole read must fit in one segment. Testing `into` first keeps the subtraction from
    // wrapping, and subtracting avoids the overflow that `into + size` could have.
    if (into >= segment.file_size || size > segment.file_size - into) continue;
    Elf_Data* data =
        elf_getdata_rawchunk(elf_, static_cast<int64_t>(segment.offset + into), size, ELF_T_BYTE);
    if (data == nullptr || data->d_buf == nullptr || data->d_size < size) return false;
    if (size > 0) std::memcpy(buffer, data->d_buf, size);
    return true;
  }
  return false;
}

uint64_t ElfModule::link_time_global_offset_table() const {
  // The symbol the linker defines, when .symtab is still there.
  for (const SymbolTable& table : tables_) {
    if (table.filter_bit != SYMBOLS_STATIC) continue;
    // libelf takes the index as an int, hence the upper limit.
    for (uint64_t i = 0; i < table.count && i <= INT32_MAX; ++i) {
      GElf_Sym symbol;
      if (gelf_getsym(table.symbols, static_cast<int>(i), &symbol) == nullptr) continue;
      if (symbol.st_shndx != SHN_UNDEF &&
          symbol_name(table, symbol.st_name) == "_GLOBAL_OFFSET_TABLE_") {
        return symbol.st_value;
      }
    }
  }
  // Otherwise the section it marks the start of, then the dynamic entry
  // that names it.
  size_t names_index;
  if (elf_getshdrstrndx(elf_, &names_index) == 0) {
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf_, section)) != nullptr) {
      GElf_Shdr header;
      if (gelf_getshdr(section, &header) == nullptr) continue;
      const char* name = elf_strptr(elf_, names_index, header.sh_name);
      if (name != nullptr && std::strcmp(name, ".got.plt") == 0) return header.sh_addr;
    }
    // Back to null, so that elf_nextscn starts over from the first section.
    section = nullptr;
    while ((section = elf_nextscn(elf_, section)) != nullptr) {
      GElf_Shdr header;
      if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_DYNAMIC) continue;
      Elf_Data* data = elf_getdata(section, nullptr);
      if (data == nullptr || header.sh_entsize == 0) continue;
      const uint64_t count = header.sh_size / header.sh_entsize;
      for (uint64_t i = 0; i < count && i <= INT32_MAX; ++i) {
        GElf_Dyn entry;
        if (gelf_getdyn(data, static_cast<int>(i), &entry) == nullptr) break;
        if (entry.d_tag == DT_PLTGOT) return entry.d_un.d_ptr;
      }
    }
  }
  return ~uint64_t{0};
}

uint64_t ElfModule::getGlobalOffsetTable() {
  if (!global_offset_table_read_) {
    global_offset_table_read_ = true;
    global_offset_table_ = link_time_global_offset_table();
  }
  // The cached value is a link-time address. The not-found mark is returned unconverted, as
  // shifting it would make it look like a real address.
  return global_offset_table_ == ~uint64_t{0} ? global_offset_table_
                                              : module_address(global_offset_table_);
}

bool ElfModule::isNoReturnFunction(uint64_t address) {
  if (!no_return_read_) {
    no_return_read_ = true;
    try {
      // Called for its effect: it fills global_offset_table_, whose link-time value the search
      // below takes.
      getGlobalOffsetTable();
      for (uint64_t vaddr :
           find_no_return_functions(elf_, arch_ == ARCH_X86_64, global_offset_table_)) {
        no_return_.push_back(module_address(vaddr));
      }
      std::sort(no_return_.begin(), no_return_.end());
    } catch (const std::bad_alloc&) {
      // A partial list may be unsorted, so it is dropped, and later queries answer false.
      no_return_.clear();
    }
  }
  return std::binary_search(no_return_.begin(), no_return_.end(), address);
}

}  // namespace QORIS
