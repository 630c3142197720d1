/*
 * Defines the plain create functions of both analyzers so that they ignore their arguments and
 * return empty pointers.
 */
#include "platform/dunel/dunel.h"

namespace DUNEL {

SymMgrObjectPtr<IBasicBlockAnalyzer> IBasicBlockAnalyzer::create(QORIS::arch_t, const uint8_t*,
                                                                 uint32_t, uint64_t, uint32_t) {
  return {};
}

SymMgrObjectPtr<ILoopAnalyzer> ILoopAnalyzer::create(ICFG*, ICFGTraversal*) { return {}; }

}  // namespace DUNEL
