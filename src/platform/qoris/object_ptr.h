// Counted references to objects of the symbol and control-flow layers.
#pragma once

#include <cstdint>
#include <utility>

namespace QORIS {

// Base of every counted object: addRef() takes one more reference, release()
// drops one and destroys the object with the last.
class IObject {
 public:
  virtual void addRef() = 0;
  virtual void release() = 0;

 protected:
  virtual ~IObject() = default;
};

// Holds one reference to a counted object and drops it when it goes away, so
// no path can forget a release.
template <class T>
class SymMgrObjectPtr {
 public:
  SymMgrObjectPtr() = default;
  // Takes over a reference the caller already owns.
  static SymMgrObjectPtr adopt(T* object) {
    SymMgrObjectPtr holder;
    holder.object_ = object;
    return holder;
  }
  SymMgrObjectPtr(const SymMgrObjectPtr& other) : object_(other.object_) {
    if (object_) object_->addRef();
  }
  SymMgrObjectPtr(SymMgrObjectPtr&& other) noexcept
      : object_(std::exchange(other.object_, nullptr)) {}
  SymMgrObjectPtr& operator=(SymMgrObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~SymMgrObjectPtr() { reset(); }

  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

// Implements addRef/release for `Interface`; the object starts with the one
// reference its creator hands out and deletes itself when the last goes.
// Single-threaded use only, as everywhere in the client.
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
