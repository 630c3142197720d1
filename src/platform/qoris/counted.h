// Reference counting shared by the objects of the symbol layer.
#pragma once

#include <cstdint>

#include "platform/qoris/object_ptr.h"

namespace QORIS {

// Implements addRef/release for `Interface`; the object starts with the one
// reference its creator hands out and deletes itself when the last goes.
template <class Interface>
class Counted : public Interface {
 public:
  void addRef() override { ++references_; }
  void release() override {
    if (--references_ == 0) delete this;
  }

 protected:
  Counted() = default;
  ~Counted() override = default;

 private:
  uint32_t references_ = 1;
};

// A new holder with one more reference to `object`.
template <class T>
SymMgrObjectPtr<T> retain(T* object) {
  object->addRef();
  return SymMgrObjectPtr<T>::adopt(object);
}

}  // namespace QORIS
