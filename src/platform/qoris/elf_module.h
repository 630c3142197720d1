// One loaded ELF file: its architecture, loadable segments, symbol tables and
// (read on first need) its DWARF debug information.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <elfutils/libdw.h>
#include <gelf.h>

#include "platform/qoris/function_ranges.h"
#include "platform/qoris/object_ptr.h"
#include "platform/qoris/qoris.h"

namespace QORIS {

// A range of code bytes that lie in the file, with the numbers the range
// points report.
struct MappedRange {
  uint64_t start = 0;  // link-time virtual addresses
  uint64_t end = 0;
  uint64_t file_delta = 0;  // file offset minus virtual address, modulo 2^64
};

// One symbol as the iteration yields it.
struct SymbolRecord {
  std::string_view name;
  uint64_t value = 0;
  uint64_t size = 0;
};

class ElfModule final : public Counted<IModule> {
 public:
  // Opens and checks the file at `path`; on success *module holds the new
  // module.
  static status_t load(const char* path, uint64_t base, SymMgrObjectPtr<ElfModule>* module);

  arch_t getArch() const override { return arch_; }
  status_t getSymbols(SymMgrObjectPtr<ISymbolIterator>* symbols, uint32_t filter,
                      uint32_t reserved1, uint32_t reserved2) override;
  bool readBytes(uint64_t address, void* buffer, uint64_t size) override;
  uint64_t moduleAddress(uint64_t link_time_address) const override {
    return module_address(link_time_address);
  }
  uint64_t getGlobalOffsetTable() override;
  bool isNoReturnFunction(uint64_t address) override;

  // Symbol positions run over .symtab, then .dynsym. Moves *position to the
  // first position at or after it whose symbol passes `filter` and fills
  // *record; false when there is none.
  bool find_symbol(uint64_t* position, uint32_t filter, SymbolRecord* record) const;
  // The ranges of the function at `value`: from DWARF when it describes
  // that function, otherwise [value, value + size); only the parts that lie
  // in a loadable segment's file image.
  std::vector<MappedRange> function_ranges(uint64_t value, uint64_t size);

  uint64_t module_address(uint64_t vaddr) const { return vaddr - image_start_ + base_; }

 private:
  struct Segment {
    uint64_t vaddr = 0;
    uint64_t file_size = 0;  // cut to the bytes the file really has
    uint64_t offset = 0;
  };
  struct SymbolTable {
    uint32_t filter_bit = 0;
    Elf_Data* symbols = nullptr;
    uint64_t count = 0;
    const char* strings = nullptr;
    uint64_t strings_size = 0;
    bool strings_terminated = false;
  };

  ElfModule() = default;
  ~ElfModule() override;

  status_t open(const char* path);
  status_t read_segments(uint64_t file_size);
  void read_symbol_tables();
  bool map_range(AddressRange range, MappedRange* mapped) const;
  std::string_view symbol_name(const SymbolTable& table, uint64_t offset) const;
  Dwarf* dwarf();
  uint64_t link_time_global_offset_table() const;

  int fd_ = -1;
  Elf* elf_ = nullptr;
  Dwarf* dwarf_ = nullptr;
  bool dwarf_tried_ = false;
  arch_t arch_ = ARCH_UNKNOWN;
  uint64_t base_ = 0;
  uint64_t image_start_ = 0;
  std::vector<Segment> segments_;
  std::vector<SymbolTable> tables_;  // .symtab first
  bool global_offset_table_read_ = false;
  uint64_t global_offset_table_ = ~uint64_t{0};  // link-time
  bool no_return_read_ = false;
  std::vector<uint64_t> no_return_;  // module-relative, ascending
};

}  // namespace QORIS
