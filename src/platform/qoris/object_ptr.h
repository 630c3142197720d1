// Counted references to objects of the symbol and control-flow layers.
#pragma once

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

}  // namespace QORIS
