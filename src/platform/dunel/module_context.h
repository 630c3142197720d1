// The code context of a function of a module loaded by the symbol layer.
#pragma once

#include "platform/dunel/code_context.h"
#include "platform/qoris/qoris.h"

namespace DUNEL {

// Answers from the module; addresses are module-relative on both sides.
class ModuleContext final : public CodeContext {
 public:
  explicit ModuleContext(QORIS::IModule& module) : module_(&module) {}

  bool never_returns(uint64_t target) const override { return module_->isNoReturnFunction(target); }

 private:
  QORIS::IModule* module_;
};

}  // namespace DUNEL
