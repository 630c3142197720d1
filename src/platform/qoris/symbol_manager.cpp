/*
 * Entry point of the symbol layer: create() hands out a manager, whose loadSymbolsFromModule()
 * checks its arguments and leaves the ELF work to ElfModule::load. The manager keeps no state
 * between loads. Failures come back as status codes, which toUString turns into message text, and
 * the output pointer is assigned only on success.
 */
#include <libelf.h>

#include <new>

#include "platform/qoris/elf_module.h"
#include "platform/qoris/object_ptr.h"
#include "platform/qoris/qoris.h"

namespace QORIS {

namespace {

class SymbolManager final : public Counted<ISymbolManager> {
 public:
  status_t loadSymbolsFromModule(const char* path, uint64_t base, SymMgrObjectPtr<IModule>* module,
                                 uint32_t flags, uint32_t reserved,
                                 const char* debug_path) override {
    // A null debug_path counts as an empty one. The null test has to come before the read of its
    // first character.
    if (path == nullptr || module == nullptr || flags != 0 || reserved != 0 ||
        (debug_path != nullptr && debug_path[0] != '\0')) {
      return STATUS_INVALID_ARGUMENT;
    }
    SymMgrObjectPtr<ElfModule> loaded;
    status_t status = ElfModule::load(path, base, &loaded);
    if (status != STATUS_OK) return status;
    // The caller's own reference; `loaded` drops its one.
    *module = retain<IModule>(loaded.get());
    return STATUS_OK;
  }
};

}  // namespace

status_t ISymbolManager::create(SymMgrObjectPtr<ISymbolManager>* manager) {
  if (manager == nullptr) return STATUS_INVALID_ARGUMENT;
  // Declares which ELF version this code understands; required once before
  // any other libelf call, harmless to repeat.
  if (elf_version(EV_CURRENT) == EV_NONE) return STATUS_UNSUPPORTED_FILE_TYPE;
  // The new object starts with one reference, which adopt() takes over without another addRef().
  auto* created = new (std::nothrow) SymbolManager;
  if (created == nullptr) return STATUS_OUT_OF_MEMORY;
  *manager = SymMgrObjectPtr<ISymbolManager>::adopt(created);
  return STATUS_OK;
}

const char* toUString(status_t status) {
  switch (status) {
    case STATUS_OK:
      return "success";
    case STATUS_INVALID_ARGUMENT:
      return "invalid argument";
    case STATUS_CANNOT_OPEN_FILE:
      return "cannot open file";
    case STATUS_NOT_ELF:
      return "not an ELF file";
    case STATUS_CORRUPT_ELF:
      return "corrupt ELF file";
    case STATUS_UNSUPPORTED_MACHINE:
      return "not an x86-64 or i386 ELF file";
    case STATUS_UNSUPPORTED_FILE_TYPE:
      return "not an executable or shared library";
    case STATUS_NO_LOADABLE_SEGMENT:
      return "no loadable segment";
    case STATUS_OUT_OF_MEMORY:
      return "out of memory";
  }
  // Reached for a number outside the enumerators, so the result is non-null for every input.
  return "unknown status";
}

}  // namespace QORIS
