/*
 * Walks from symbols to entries to ranges to range points, creating each object when it is asked
 * for. ElfModule does the searching and range mapping; the objects here keep a position or a
 * copied result and pass their module reference on to the objects they create.
 */
#include "platform/qoris/symbol_objects.h"

#include <new>

namespace QORIS {

SymbolIterator::SymbolIterator(SymMgrObjectPtr<ElfModule> module, uint32_t filter)
    : module_(std::move(module)), filter_(filter) {
  reset();
}

// Position 0 need not pass the filter, so find_symbol moves position_ to the first match and fills
// record_ for current().
void SymbolIterator::reset() {
  position_ = 0;
  exhausted_ = !module_->find_symbol(&position_, filter_, &record_);
}

SymMgrObjectPtr<ISymbolEntry> SymbolIterator::current() {
  if (exhausted_) return {};
  return SymMgrObjectPtr<ISymbolEntry>::adopt(new (std::nothrow) SymbolEntry(module_, record_));
}

void SymbolIterator::next() {
  if (exhausted_) return;
  // find_symbol also tests the position it is given, so without this step it would find the same
  // symbol again.
  ++position_;
  exhausted_ = !module_->find_symbol(&position_, filter_, &record_);
}

SymbolEntry::SymbolEntry(SymMgrObjectPtr<ElfModule> module, const SymbolRecord& record)
    : module_(std::move(module)),
      name_(record.name.data() ? record.name.data() : ""),
      value_(record.value),
      size_(record.size) {}

SymMgrObjectPtr<IRangeIterator> SymbolEntry::getRanges() {
  return SymMgrObjectPtr<IRangeIterator>::adopt(
      new (std::nothrow) RangeIterator(module_, module_->function_ranges(value_, size_)));
}

RangeIterator::RangeIterator(SymMgrObjectPtr<ElfModule> module, std::vector<MappedRange> ranges)
    : module_(std::move(module)), ranges_(std::move(ranges)) {}

SymMgrObjectPtr<IRange> RangeIterator::current() {
  if (position_ >= ranges_.size()) return {};
  return SymMgrObjectPtr<IRange>::adopt(new (std::nothrow) Range(module_, ranges_[position_]));
}

void RangeIterator::next() {
  if (position_ < ranges_.size()) ++position_;
}

Range::Range(SymMgrObjectPtr<ElfModule> module, const MappedRange& range)
    : module_(std::move(module)), range_(range) {}

// The addition may wrap: for vaddr 0x401000 at file offset 0x1000, file_delta is 2^64 - 0x400000
// and the sum comes back to 0x1000.
SymMgrObjectPtr<IRangePoint> Range::point(uint64_t vaddr) {
  return SymMgrObjectPtr<IRangePoint>::adopt(new (std::nothrow) RangePoint(
      module_->module_address(vaddr), vaddr, vaddr + range_.file_delta));
}

SymMgrObjectPtr<IRangePoint> Range::getStart() { return point(range_.start); }
SymMgrObjectPtr<IRangePoint> Range::getEnd() { return point(range_.end); }

}  // namespace QORIS
