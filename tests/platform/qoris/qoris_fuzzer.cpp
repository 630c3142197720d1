// Feeds arbitrary files to the symbol layer: loading, listing every function
// and reading the ranges of each must neither crash nor read out of bounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/qoris/qoris.h"

namespace {

// The layer reads files by path, so each input goes through one file, which
// goes away when the fuzzer exits.
class InputFile {
 public:
  InputFile() {
    char name[] = "/tmp/qoris_fuzzer_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    close(fd);
    path_ = name;
  }
  ~InputFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& input_path() {
  static const InputFile file;
  return file.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace QORIS;
  FILE* file = std::fopen(input_path().c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  SymMgrObjectPtr<ISymbolManager> manager;
  if (ISymbolManager::create(&manager) != STATUS_OK) std::abort();
  SymMgrObjectPtr<IModule> module;
  const status_t status =
      manager->loadSymbolsFromModule(input_path().c_str(), 0, &module, 0, 0, "");
  if (toUString(status) == nullptr) std::abort();
  if (status != STATUS_OK) return 0;

  SymMgrObjectPtr<ISymbolIterator> symbols;
  if (module->getSymbols(&symbols, kAllFunctions, 0, 0) != STATUS_OK) std::abort();
  uint64_t sink = module->getArch();
  int listed = 0;
  for (symbols->reset(); SymMgrObjectPtr<ISymbolEntry> entry = symbols->current();
       symbols->next()) {
    ISymbol* symbol = entry->getSymbol();
    for (const char* name = symbol->getName(); *name != '\0'; ++name) sink += *name;
    // Ranges cost a DWARF search each; a few symbols reach every path.
    if (++listed > 32) continue;
    SymMgrObjectPtr<IRangeIterator> ranges = symbol->getRanges();
    for (; SymMgrObjectPtr<IRange> range = ranges->current(); ranges->next()) {
      SymMgrObjectPtr<IRangePoint> start = range->getStart();
      SymMgrObjectPtr<IRangePoint> end = range->getEnd();
      if (end->displayAddress() - start->displayAddress() != range->getSize()) std::abort();
      if (end->fileOffset() - start->fileOffset() != range->getSize()) std::abort();
      sink += start->address() + end->address();
    }
  }
  if (sink == 42) std::puts("");  // keeps the reads from being optimised away
  return 0;
}
