// The iteration, entry, range and range point objects of the symbol layer.
// Each holds a reference to its module, which owns the file's data.
#pragma once

#include <vector>

#include "platform/qoris/elf_module.h"
#include "platform/qoris/object_ptr.h"
#include "platform/qoris/qoris.h"

namespace QORIS {

// These classes form a chain in which each current() or getter returns a new counted object that
// the caller owns. An iterator starts on its first item, so callers read current() until it is
// empty, calling next() in between. Entries and ranges copy what they need from the iterator and
// do not change when it moves on.
class SymbolIterator final : public Counted<ISymbolIterator> {
 public:
  SymbolIterator(SymMgrObjectPtr<ElfModule> module, uint32_t filter);

  SymMgrObjectPtr<ISymbolEntry> current() override;
  void next() override;
  void reset() override;

 private:
  SymMgrObjectPtr<ElfModule> module_;
  uint32_t filter_;
  uint64_t position_ = 0;
  SymbolRecord record_;
  // While false, position_ and record_ describe the same matching symbol; once true, next() does
  // nothing until reset().
  bool exhausted_ = false;
};

// The entry is its own symbol: getSymbol hands out `this`.
class SymbolEntry final : public Counted<ISymbolEntry>, public ISymbol {
 public:
  SymbolEntry(SymMgrObjectPtr<ElfModule> module, const SymbolRecord& record);

  ISymbol* getSymbol() override { return this; }
  const char* getName() const override { return name_; }
  SymMgrObjectPtr<IRangeIterator> getRanges() override;

 private:
  SymMgrObjectPtr<ElfModule> module_;
  const char* name_;  // in the module's string table
  uint64_t value_;
  uint64_t size_;
};

class RangeIterator final : public Counted<IRangeIterator> {
 public:
  RangeIterator(SymMgrObjectPtr<ElfModule> module, std::vector<MappedRange> ranges);

  SymMgrObjectPtr<IRange> current() override;
  void next() override;

 private:
  SymMgrObjectPtr<ElfModule> module_;
  // Computed once when the iterator is made; next() only moves position_, which stops at
  // ranges_.size().
  std::vector<MappedRange> ranges_;
  size_t position_ = 0;
};

class Range final : public Counted<IRange> {
 public:
  Range(SymMgrObjectPtr<ElfModule> module, const MappedRange& range);

  SymMgrObjectPtr<IRangePoint> getStart() override;
  SymMgrObjectPtr<IRangePoint> getEnd() override;
  // The end is exclusive, so the plain difference is the byte count: 0x1000 to 0x1010 gives 16.
  uint64_t getSize() const override { return range_.end - range_.start; }

 private:
  SymMgrObjectPtr<IRangePoint> point(uint64_t vaddr);

  SymMgrObjectPtr<ElfModule> module_;
  MappedRange range_;
};

// Holds three finished numbers and no module reference, since nothing is looked up after
// construction.
class RangePoint final : public Counted<IRangePoint> {
 public:
  RangePoint(uint64_t address, uint64_t display_address, uint64_t file_offset)
      : address_(address), display_address_(display_address), file_offset_(file_offset) {}

  uint64_t address() const override { return address_; }
  uint64_t displayAddress() const override { return display_address_; }
  uint64_t fileOffset() const override { return file_offset_; }

 private:
  uint64_t address_;
  uint64_t display_address_;
  uint64_t file_offset_;
};

}  // namespace QORIS
