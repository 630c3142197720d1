/*
 * Opens an x86-64 or i386 program or shared library through libelf and answers questions about its
 * functions, bytes and source lines. open comes first: it checks the header, takes the file image,
 * collects the loadable segments and gathers symbol tables, if need be from a separate debug file
 * with the same build ID. DWARF data, its indexes, the global offset table and the functions that
 * do not return are worked out on first request and kept. Symbols, DWARF and segments use
 * link-time addresses, while bytes_at and never_returns take module addresses, so callers must not
 * mix the two.
 */
#include "symbols/elf_file.h"

#include <elfutils/libdwelf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "symbols/eh_frame.h"
#include "symbols/no_return.h"

namespace zemlo {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// LoadStatus grows.
const char* load_status_text(LoadStatus status) {
  switch (status) {
    case LoadStatus::kOk:
      return "success";
    case LoadStatus::kCannotOpen:
      return "cannot open file";
    case LoadStatus::kNotElf:
      return "not an ELF file";
    case LoadStatus::kCorrupt:
      return "corrupt ELF file";
    case LoadStatus::kOtherMachine:
      return "not an x86-64 or i386 ELF file";
    case LoadStatus::kNotExecutable:
      return "not an executable or shared library";
    case LoadStatus::kNoLoadableSegment:
      return "no loadable segment";
    case LoadStatus::kOutOfMemory:
      return "out of memory";
  }
  return "unknown status";
}

bool init_elf_library() {
  // Declares which ELF version this code understands; required once before
  // any other libelf call, harmless to repeat.
  return elf_version(EV_CURRENT) != EV_NONE;
}

ElfFile::~ElfFile() {
  // The Dwarf reads from one of the two Elf handles without owning it, so it must end before them.
  // Each descriptor is closed after the handle that was opened on it.
  if (dwarf_) dwarf_end(dwarf_);
  if (debug_elf_) elf_end(debug_elf_);
  if (debug_fd_ >= 0) ::close(debug_fd_);
  if (elf_) elf_end(elf_);
  if (fd_ >= 0) ::close(fd_);
}

// Sets debug_fd_, debug_elf_ and debug_file_ when a matching file is found and otherwise leaves
// them alone. Failure is not reported, since the file is only a supplement.
void ElfFile::open_separate_debug_file() {
  const void* id = nullptr;
  const ssize_t size = dwelf_elf_gnu_build_id(elf_, &id);
  // The first byte names a folder and the rest the file, so fewer than two bytes make no path. A
  // negative size, libdwelf's error result, is turned away here too.
  if (size < 2 || size > 64 || id == nullptr) return;
  static const char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const uint8_t*>(id);
  std::string path = "/usr/lib/debug/.build-id/";
  // An ID of ab cd ef gives the path /usr/lib/debug/.build-id/ab/cdef.debug.
  for (ssize_t i = 0; i < size; ++i) {
    path += kDigits[bytes[i] >> 4];
    path += kDigits[bytes[i] & 15];
    if (i == 0) path += '/';
  }
  path += ".debug";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  Elf* debug = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
  GElf_Ehdr header;
  const void* debug_id = nullptr;
  // The same build of the same machine's code, or nothing.
  const bool same = debug != nullptr && elf_kind(debug) == ELF_K_ELF &&
                    gelf_getehdr(debug, &header) != nullptr && gelf_getclass(debug) == elf_class_ &&
                    header.e_machine == machine_ &&
                    dwelf_elf_gnu_build_id(debug, &debug_id) == size && debug_id != nullptr &&
                    std::memcmp(debug_id, id, size) == 0;
  if (!same) {
    if (debug != nullptr) elf_end(debug);
    ::close(fd);
    return;
  }
  // From here the destructor releases both. They are stored before the path is copied, because
  // that copy can throw and nothing else would free them.
  debug_fd_ = fd;
  debug_elf_ = debug;
  debug_file_ = path;
}

// Meant for one call per object, as fd_ and elf_ are overwritten without releasing earlier ones.
// After a failure, whatever was opened stays until the destructor, and failure_reason can still
// explain the status from the fields set so far.
LoadStatus ElfFile::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    open_errno_ = errno;
    return LoadStatus::kCannotOpen;
  }
  struct stat info;
  if (fstat(fd_, &info) != 0) {
    open_errno_ = errno;
    return LoadStatus::kCannotOpen;
  }
  if (!S_ISREG(info.st_mode)) {
    // An errno of 0 marks a path that opened but is neither a regular file nor a folder;
    // failure_reason relies on it.
    open_errno_ = S_ISDIR(info.st_mode) ? EISDIR : 0;
    return LoadStatus::kCannotOpen;
  }
  elf_ = elf_begin(fd_, ELF_C_READ_MMAP, nullptr);
  if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF) return LoadStatus::kNotElf;
  // Must precede the search for a debug file, which compares against the class and machine stored
  // here.
  if (LoadStatus status = check_header(); status != LoadStatus::kOk) return status;
  // The raw bytes of the whole file. bytes_at and unwind_functions point into them, and
  // read_segments needs image_size_ to limit the segments.
  image_ = reinterpret_cast<const uint8_t*>(elf_rawfile(elf_, &image_size_));
  if (image_ == nullptr) return LoadStatus::kCorrupt;
  if (LoadStatus status = read_segments(static_cast<uint64_t>(info.st_size));
      status != LoadStatus::kOk) {
    return status;
  }
  try {
    read_symbol_tables(elf_, false);
    // A stripped file's symbols and debug information may be installed
    // apart (Debian's -dbgsym packages): its full symbol table comes first.
    if (!has_symbol_table()) {
      open_separate_debug_file();
      if (debug_elf_ != nullptr) read_symbol_tables(debug_elf_, true);
    }
  } catch (const std::bad_alloc&) {
    return LoadStatus::kOutOfMemory;
  }
  return LoadStatus::kOk;
}

LoadStatus ElfFile::check_header() {
  GElf_Ehdr header;
  if (gelf_getehdr(elf_, &header) == nullptr) return LoadStatus::kCorrupt;
  // Stored before they are judged, because failure_reason names the machine or type of a file that
  // was refused.
  elf_class_ = gelf_getclass(elf_);
  machine_ = header.e_machine;
  type_ = header.e_type;
  // Class and machine must agree: x32 files pair EM_X86_64 with ELFCLASS32 and end up as
  // kOtherMachine.
  if (elf_class_ == ELFCLASS64 && machine_ == EM_X86_64) {
    is_64bit_ = true;
  } else if (elf_class_ == ELFCLASS32 && machine_ == EM_386) {
    is_64bit_ = false;
  } else {
    return LoadStatus::kOtherMachine;
  }
  // Relocatable objects and core dumps have no link-time addresses of code.
  if (type_ != ET_EXEC && type_ != ET_DYN) return LoadStatus::kNotExecutable;
  return LoadStatus::kOk;
}

namespace {

// Null for a machine not listed; failure_reason then prints the number instead.
const char* machine_name(uint16_t machine) {
  switch (machine) {
    case EM_X86_64:
      return "x86-64";
    case EM_386:
      return "i386";
    case EM_AARCH64:
      return "AArch64";
    case EM_ARM:
      return "ARM";
    case EM_RISCV:
      return "RISC-V";
    case EM_PPC64:
      return "64-bit PowerPC";
    case EM_PPC:
      return "PowerPC";
    case EM_S390:
      return "IBM Z";
    case EM_MIPS:
      return "MIPS";
    case EM_LOONGARCH:
      return "LoongArch";
    case EM_SPARCV9:
      return "SPARC";
  }
  return nullptr;
}

}  // namespace

// Explains the status of the last open, using the errno, machine, class and type it recorded, so
// it belongs to the same object.
std::string ElfFile::failure_reason(LoadStatus status) const {
  switch (status) {
    case LoadStatus::kOk:
      return "";
    case LoadStatus::kCannotOpen:
      if (open_errno_ == ENOENT) return "no such file";
      if (open_errno_ == EISDIR) return "it is a folder";
      if (open_errno_ == 0) return "it is not a regular file";
      return std::strerror(open_errno_);
    case LoadStatus::kNotElf:
      return "it is not a program or library: it does not begin with an ELF header";
    case LoadStatus::kCorrupt:
      return "its ELF headers are damaged or cut short";
    case LoadStatus::kOtherMachine: {
      const char* name = machine_name(machine_);
      std::string text = "it is a program for ";
      // Tested before the name, which would be "x86-64" and contradict the end of the sentence.
      if (machine_ == EM_X86_64 && elf_class_ == ELFCLASS32) {
        text += "x32 (x86-64 code in 32-bit ELF)";
      } else if (name != nullptr) {
        text += name;
      } else {
        text += "another machine (ELF machine " + std::to_string(machine_) + ")";
      }
      return text + "; scan reads x86-64 and i386 code only";
    }
    case LoadStatus::kNotExecutable:
      if (type_ == ET_REL) {
        return "it is an object file (.o), whose code has no addresses yet: scan the program or "
               "library linked from it";
      }
      if (type_ == ET_CORE) return "it is a core dump: scan the program that dumped it";
      return "it is neither a program nor a shared library (ELF type " + std::to_string(type_) +
             ")";
    case LoadStatus::kNoLoadableSegment:
      return "it has no loadable segment, so none of its code is ever run";
    case LoadStatus::kOutOfMemory:
      return "there was not enough memory to read it";
  }
  return "";
}

LoadStatus ElfFile::read_segments(uint64_t file_size) {
  size_t count;
  if (elf_getphdrnum(elf_, &count) != 0) return LoadStatus::kCorrupt;
  // libelf maps the whole file; a file that changed size in between is cut
  // to what is mapped.
  file_size = std::min<uint64_t>(file_size, image_size_);
  bool any_loadable = false;
  GElf_Phdr lowest{};
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr header;
    if (gelf_getphdr(elf_, static_cast<int>(i), &header) == nullptr) return LoadStatus::kCorrupt;
    if (header.p_type != PT_LOAD) continue;
    Segment segment;
    segment.vaddr = header.p_vaddr;
    segment.offset = header.p_offset;
    // Only bytes present in the file count: offset 0x3000 with p_filesz 0x2000 in a file of 0x4000
    // bytes gives 0x1000. The test also keeps the subtraction from wrapping for a segment that
    // starts past the end.
    if (header.p_offset < file_size) {
      segment.file_size = std::min<uint64_t>(header.p_filesz, file_size - header.p_offset);
    }
    try {
      // Caught here because open calls this method outside its own try block.
      segments_.push_back(segment);
    } catch (const std::bad_alloc&) {
      return LoadStatus::kOutOfMemory;
    }
    // Chosen by address, so the result does not depend on the order of the program headers.
    if (!any_loadable || header.p_vaddr < lowest.p_vaddr) lowest = header;
    any_loadable = true;
  }
  if (!any_loadable) return LoadStatus::kNoLoadableSegment;
  // The loader maps the first segment at a page boundary: module-relative
  // addresses count from there.
  image_start_ = lowest.p_vaddr;
  // With p_vaddr 0x8048034 and p_align 0x1000 the image starts at 0x8048000. Alignments 0 and 1
  // ask for no rounding, and 0 could not be divided by.
  if (lowest.p_align > 1) image_start_ -= lowest.p_vaddr % lowest.p_align;
  return LoadStatus::kOk;
}

void ElfFile::read_symbol_tables(Elf* elf, bool full_table_first) {
  // The size of one symbol differs between 32-bit and 64-bit files, so it is asked for the class
  // of `elf`; 0 means libelf could not tell.
  const size_t symbol_size = gelf_fsize(elf, ELF_T_SYM, 1, EV_CURRENT);
  if (symbol_size == 0) return;
  // The full table is looked for first, so that it stands at the front of tables_ when there is
  // one. link_time_global_offset_table looks only there.
  for (uint32_t type : {SHT_SYMTAB, SHT_DYNSYM}) {
    // From a debug file only the full table is wanted; the module's own dynamic table is already
    // in the list.
    if (full_table_first && type != SHT_SYMTAB) continue;
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf, section)) != nullptr) {
      GElf_Shdr header;
      if (gelf_getshdr(section, &header) == nullptr || header.sh_type != type) continue;
      SymbolTable table;
      table.dynamic = type == SHT_DYNSYM;
      table.symbols = elf_getdata(section, nullptr);
      if (table.symbols == nullptr || table.symbols->d_buf == nullptr) continue;
      // Division drops an incomplete symbol at the end of the section.
      table.count = table.symbols->d_size / symbol_size;
      if (Elf_Scn* strings = elf_getscn(elf, header.sh_link)) {
        // Raw data: string tables need no conversion, and names point into it.
        if (Elf_Data* data = elf_rawdata(strings, nullptr); data && data->d_buf) {
          table.strings = static_cast<const char*>(data->d_buf);
          table.strings_size = data->d_size;
          // Checked once per table: if the last byte is NUL, a name starting anywhere in the table
          // ends inside it, and symbol_name can skip its search.
          table.strings_terminated =
              table.strings_size > 0 && table.strings[table.strings_size - 1] == '\0';
        }
      }
      if (full_table_first) {
        // Goes ahead of the module's dynamic table, which keeps the full table at the front.
        tables_.insert(tables_.begin(), table);
      } else {
        tables_.push_back(table);
      }
      break;  // one table of each kind
    }
  }
}

// The view points into the table's own bytes and is valid only while this object keeps the file
// open. It is empty for an offset outside the table or a name that does not end within it.
std::string_view ElfFile::symbol_name(const SymbolTable& table, uint64_t offset) const {
  if (offset >= table.strings_size) return {};
  const char* name = table.strings + offset;
  if (table.strings_terminated) return std::string_view(name);
  const void* end = std::memchr(name, '\0', table.strings_size - offset);
  return end ? std::string_view(name) : std::string_view();
}

// Link-time addresses in table order. A function listed in both the full and the dynamic table
// appears twice.
std::vector<FunctionSymbol> ElfFile::function_symbols() const {
  std::vector<FunctionSymbol> functions;
  for (const SymbolTable& table : tables_) {
    // gelf_getsym takes an int index, so the loop stops where the cast would no longer fit.
    for (uint64_t i = 0; i < table.count && i <= INT32_MAX; ++i) {
      GElf_Sym symbol;
      if (gelf_getsym(table.symbols, static_cast<int>(i), &symbol) == nullptr) continue;
      const int type = GELF_ST_TYPE(symbol.st_info);
      // An undefined symbol is an import with no code here. For STT_GNU_IFUNC the value is the
      // address of the resolver, not of the function it selects.
      if (symbol.st_shndx == SHN_UNDEF || (type != STT_FUNC && type != STT_GNU_IFUNC)) continue;
      functions.push_back({symbol_name(table, symbol.st_name), symbol.st_value, symbol.st_size});
    }
  }
  return functions;
}

// The module's own debug information wins over the separate file's. The flag records the attempt,
// so a file without any is not searched again; the result is then null, which the DWARF walks
// accept as empty.
Dwarf* ElfFile::dwarf() {
  if (!dwarf_tried_) {
    dwarf_tried_ = true;
    dwarf_ = dwarf_begin_elf(elf_, DWARF_C_READ, nullptr);
    if (dwarf_ == nullptr && debug_elf_ != nullptr)
      dwarf_ = dwarf_begin_elf(debug_elf_, DWARF_C_READ, nullptr);
  }
  return dwarf_;
}

// Function ranges from .eh_frame, cut to the file and sorted by start, with one range per start
// address. Empty when the section is absent or does not fit in the image.
std::vector<AddressRange> ElfFile::unwind_functions() const {
  std::vector<AddressRange> functions;
  size_t names_index;
  if (elf_getshdrstrndx(elf_, &names_index) != 0) return functions;
  Elf_Scn* section = nullptr;
  while ((section = elf_nextscn(elf_, section)) != nullptr) {
    GElf_Shdr header;
    if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_PROGBITS) continue;
    const char* name = elf_strptr(elf_, names_index, header.sh_name);
    if (name == nullptr || std::strcmp(name, ".eh_frame") != 0) continue;
    // Subtracting after the first test avoids a sum of offset and size that could overflow.
    if (header.sh_offset > image_size_ || header.sh_size > image_size_ - header.sh_offset) break;
    for (const AddressRange& range :
         eh_frame_ranges(image_ + header.sh_offset, header.sh_size, header.sh_addr, is_64bit_)) {
      if (auto in_file = in_file_image(range)) functions.push_back(*in_file);
    }
    break;
  }
  // The end breaks ties, so the removal of equal starts below keeps the shortest: of [0x1000,
  // 0x1040) and [0x1000, 0x1020) the second remains.
  std::sort(functions.begin(), functions.end(), [](const AddressRange& a, const AddressRange& b) {
    return a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  functions.erase(
      std::unique(functions.begin(), functions.end(),
                  [](const AddressRange& a, const AddressRange& b) { return a.start == b.start; }),
      functions.end());
  return functions;
}

// Cuts a range to the bytes the file holds in the segment where it starts, and gives nothing when
// no segment holds that start. The range must not end before it starts. For a segment at 0x1000
// with 0x500 file bytes, [0x1400, 0x1600) becomes [0x1400, 0x1500).
std::optional<AddressRange> ElfFile::in_file_image(AddressRange range) const {
  for (const Segment& segment : segments_) {
    if (range.start < segment.vaddr) continue;
    const uint64_t into = range.start - segment.vaddr;
    // An empty range may also sit exactly at the end of a segment's bytes, where a range with a
    // length would have nothing to cover.
    const bool inside =
        into < segment.file_size || (into == segment.file_size && range.start == range.end);
    if (!inside) continue;
    return AddressRange{range.start,
                        range.start + std::min(range.end - range.start, segment.file_size - into)};
  }
  return std::nullopt;
}

const DwarfLines& ElfFile::lines() {
  // Without debug information this is built from null and holds no units, so its lookups find no
  // line.
  if (!dwarf_lines_) dwarf_lines_ = std::make_unique<DwarfLines>(dwarf());
  return *dwarf_lines_;
}

// Reads the whole debug information once. From then on function_ranges answers from this index
// instead of walking units for each address, so it pays to call this before many lookups.
const std::vector<DwarfFunction>& ElfFile::index_debug_functions() {
  if (!dwarf_index_) dwarf_index_ = std::make_unique<DwarfFunctionIndex>(dwarf_functions(dwarf()));
  return dwarf_index_->functions();
}

// `value` and `size` are a symbol's link-time address and size. DWARF ranges are preferred because
// they include parts of a function placed elsewhere; the one holding `value` leads.
std::vector<AddressRange> ElfFile::function_ranges(uint64_t value, uint64_t size) {
  std::vector<AddressRange> ranges;
  for (AddressRange range :
       dwarf_index_ ? dwarf_index_->ranges_at(value) : dwarf_function_ranges(dwarf(), value)) {
    if (auto in_file = in_file_image(range)) ranges.push_back(*in_file);
  }
  // Also reached when DWARF ranges exist but none starts in the file's bytes. A symbol of size 0
  // then gives an empty range at `value`.
  if (ranges.empty()) {
    // A size that would run past the top of the address space is cut there instead of wrapping to
    // a low end.
    const uint64_t end = size > UINT64_MAX - value ? UINT64_MAX : value + size;
    if (auto in_file = in_file_image({value, end})) ranges.push_back(*in_file);
  }
  return ranges;
}

const uint8_t* ElfFile::bytes_at(uint64_t address, uint64_t size) const {
  // Back to the link-time address the segments are described by.
  const uint64_t vaddr = address + image_start_;
  for (const Segment& segment : segments_) {
    if (vaddr < segment.vaddr) continue;
    const uint64_t into = vaddr - segment.vaddr;
    // All `size` bytes must come from one segment's file content. Memory that the loader only
    // fills with zeros, or a span running over the end, gives null.
    if (into >= segment.file_size || size > segment.file_size - into) continue;
    // Segments are cut to the file, which is mapped whole.
    return image_ + segment.offset + into;
  }
  return nullptr;
}

// Tries three sources in order and returns a link-time address; nullopt when none of them names
// the table.
std::optional<uint64_t> ElfFile::link_time_global_offset_table() const {
  // The symbol the linker defines, when .symtab is still there.
  if (!tables_.empty() && !tables_.front().dynamic) {
    const SymbolTable& table = tables_.front();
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
    // Starts over from the first section, so .got.plt wins wherever it stands and DT_PLTGOT is
    // consulted only without it.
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
  return std::nullopt;
}

std::optional<uint64_t> ElfFile::global_offset_table() {
  // A flag of its own is needed because an empty result is a valid answer that should not be
  // searched for again. The stored value stays link-time, the form never_returns hands on; only
  // the returned one is converted.
  if (!global_offset_table_read_) {
    global_offset_table_read_ = true;
    global_offset_table_ = link_time_global_offset_table();
  }
  if (!global_offset_table_) return std::nullopt;
  return module_address(*global_offset_table_);
}

// `address` is a module address. False also covers functions about which nothing was found out.
bool ElfFile::never_returns(uint64_t address) {
  if (!no_return_read_) {
    no_return_read_ = true;
    try {
      // Called to fill global_offset_table_, which the next line passes on; its converted result
      // is not needed.
      global_offset_table();
      for (uint64_t vaddr : find_no_return_functions(elf_, is_64bit_, global_offset_table_)) {
        no_return_.push_back(module_address(vaddr));
      }
      // binary_search below depends on this order.
      std::sort(no_return_.begin(), no_return_.end());
    } catch (const std::bad_alloc&) {
      // A partial list would be unsorted, so it is dropped and the answer is false for all
      // addresses. The flag is already set, so the search is not repeated.
      no_return_.clear();
    }
  }
  return std::binary_search(no_return_.begin(), no_return_.end(), address);
}

}  // namespace zemlo
