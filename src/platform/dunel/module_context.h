// The code context of a function of a module loaded by the symbol layer.
#pragma once

#include <vector>

#include "platform/dunel/code_context.h"
#include "platform/dunel/dunel.h"
#include "platform/qoris/qoris.h"

namespace DUNEL {

// Answers from the module; addresses are module-relative on both sides.
class ModuleContext final : public CodeContext {
 public:
  // `function` lists the ranges of the function's code.
  ModuleContext(QORIS::IModule& module, std::vector<CodeRange> function)
      : module_(&module), function_(std::move(function)) {}

  bool never_returns(uint64_t target) const override { return module_->isNoReturnFunction(target); }
  bool read(uint64_t address, uint8_t* out, uint32_t size) const override {
    return module_->readBytes(address, out, size);
  }
  uint64_t from_link_time(uint64_t link_time_address) const override {
    return module_->moduleAddress(link_time_address);
  }
  uint64_t global_offset_table() const override { return module_->getGlobalOffsetTable(); }
  bool in_function(uint64_t address) const override {
    for (const CodeRange& range : function_) {
      if (address >= range.begin && address < range.end) return true;
    }
    return false;
  }

 private:
  QORIS::IModule* module_;
  std::vector<CodeRange> function_;
};

}  // namespace DUNEL
