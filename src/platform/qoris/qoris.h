// The symbol layer: loads an ELF executable or shared library and answers
// which functions it defines and which address ranges their code occupies.
//
// Objects handed out through a SymMgrObjectPtr are counted references owned
// by the caller. An ISymbol is a plain pointer owned by the ISymbolEntry that
// handed it out, valid while that entry lives. Every object keeps the module
// it came from alive, so references may be dropped in any order.
//
// Addresses come in two forms. address() is module-relative: the link-time
// virtual address minus the start of the module's first loadable segment
// (rounded down to that segment's alignment), plus the base passed to
// loadSymbolsFromModule. Position-independent and fixed-address files thus
// give the same kind of number, the offset into the mapped module.
// displayAddress() is the link-time virtual address that nm and objdump show.
#pragma once

#include <cstdint>

#include "platform/qoris/arch.h"
#include "platform/qoris/object_ptr.h"

namespace QORIS {

enum : status_t {
  STATUS_OK = 0,
  STATUS_INVALID_ARGUMENT = 1,
  STATUS_CANNOT_OPEN_FILE = 2,
  STATUS_NOT_ELF = 3,
  STATUS_CORRUPT_ELF = 4,
  STATUS_UNSUPPORTED_MACHINE = 5,
  STATUS_UNSUPPORTED_FILE_TYPE = 6,
  STATUS_NO_LOADABLE_SEGMENT = 7,
  STATUS_OUT_OF_MEMORY = 8,
};

// A short text naming `status`, for messages. Never null.
const char* toUString(status_t status);

// Which symbols ISymbolIterator yields: a table bit and a kind bit must both
// be set for a symbol to be listed. Undefined symbols are never listed.
enum symbol_filter_t : uint32_t {
  SYMBOLS_STATIC = 0x01,              // the .symtab table
  SYMBOLS_DYNAMIC = 0x02,             // the .dynsym table
  SYMBOLS_FUNCTIONS = 0x08,           // STT_FUNC
  SYMBOLS_INDIRECT_FUNCTIONS = 0x10,  // STT_GNU_IFUNC (the value is the resolver)
};

// Every function of both tables.
constexpr uint32_t kAllFunctions =
    SYMBOLS_STATIC | SYMBOLS_DYNAMIC | SYMBOLS_FUNCTIONS | SYMBOLS_INDIRECT_FUNCTIONS;

// One end of an address range.
class IRangePoint : public IObject {
 public:
  // Module-relative address (see the top of this file).
  virtual uint64_t address() const = 0;
  // Link-time virtual address.
  virtual uint64_t displayAddress() const = 0;
  // Position in the file, from the loadable segment that holds the range.
  virtual uint64_t fileOffset() const = 0;
};

// A half-open range [start, end) of code bytes that lie in the file.
class IRange : public IObject {
 public:
  virtual SymMgrObjectPtr<IRangePoint> getStart() = 0;
  virtual SymMgrObjectPtr<IRangePoint> getEnd() = 0;
  virtual uint64_t getSize() const = 0;
};

class IRangeIterator : public IObject {
 public:
  // The range at the position, empty once the iteration is exhausted.
  virtual SymMgrObjectPtr<IRange> current() = 0;
  virtual void next() = 0;
};

class ISymbol {
 public:
  // The name exactly as stored in the symbol table.
  virtual const char* getName() const = 0;
  // The ranges the symbol's code occupies. From the DWARF debug information
  // when it describes the function holding the symbol's address (several
  // ranges when the compiler split the function, the one holding the
  // symbol's address first), otherwise the symbol's [value, value + size).
  // Ranges that do not start inside a loadable segment's file image are left
  // out; a range is cut at the end of that file image.
  virtual SymMgrObjectPtr<IRangeIterator> getRanges() = 0;

 protected:
  ~ISymbol() = default;
};

class ISymbolEntry : public IObject {
 public:
  virtual ISymbol* getSymbol() = 0;
};

class ISymbolIterator : public IObject {
 public:
  // The entry at the position, empty once the iteration is exhausted.
  virtual SymMgrObjectPtr<ISymbolEntry> current() = 0;
  virtual void next() = 0;
  // Back to the first symbol.
  virtual void reset() = 0;
};

class IModule : public IObject {
 public:
  virtual arch_t getArch() const = 0;
  // Lists the symbols chosen by `filter` (symbol_filter_t bits): those of
  // .symtab first, then those of .dynsym, each in table order.
  // `reserved1` and `reserved2` must be 0.
  virtual status_t getSymbols(SymMgrObjectPtr<ISymbolIterator>* symbols, uint32_t filter,
                              uint32_t reserved1, uint32_t reserved2) = 0;

  // What code analysis needs to know about the module beyond a function's
  // bytes. Addresses are module-relative unless said otherwise.

  // Copies `size` bytes the file holds at `address` into `buffer`; false
  // (and nothing copied) unless all of them lie in one loadable segment's
  // file image.
  virtual bool readBytes(uint64_t address, void* buffer, uint64_t size) = 0;
  // The module-relative address of a link-time virtual address: absolute
  // addresses written in code and data are link-time addresses.
  virtual uint64_t moduleAddress(uint64_t link_time_address) const = 0;
  // The address of _GLOBAL_OFFSET_TABLE_, which i386 position-independent
  // code keeps in a register to reach its data; ~0 when there is none.
  virtual uint64_t getGlobalOffsetTable() = 0;
  // Whether a call to `address` never comes back: a function, or a PLT entry
  // of a function, named like the C and C++ runtime's functions that end the
  // program, unwind or jump elsewhere (abort, exit, __stack_chk_fail,
  // __cxa_throw, _Unwind_Resume, longjmp, ...). Names come from .symtab,
  // .dynsym and the dynamic relocations of the PLT slots.
  virtual bool isNoReturnFunction(uint64_t address) = 0;
};

class ISymbolManager : public IObject {
 public:
  // Loads the ELF file at `path` (x86-64 or i386, executable or shared
  // library). `base` is added to every module-relative address. `flags` and
  // `reserved` must be 0, and `debug_path` empty: debug information is read
  // from the file itself only.
  virtual status_t loadSymbolsFromModule(const char* path, uint64_t base,
                                         SymMgrObjectPtr<IModule>* module, uint32_t flags,
                                         uint32_t reserved, const char* debug_path) = 0;

  static status_t create(SymMgrObjectPtr<ISymbolManager>* manager);
};

}  // namespace QORIS
