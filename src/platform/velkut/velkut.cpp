#include "platform/velkut/velkut.h"

#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace velkut {

path_t::path_t(const std::string& text) : text_(text) {}
path_t::path_t(const char* text) : text_(text ? text : "") {}

path_t& path_t::assign(const path_t& other) {
  text_ = other.text_;
  return *this;
}

path_t& path_t::append(const path_t& tail) {
  text_ = (fs::path(text_) / fs::path(tail.text_)).string();
  return *this;
}

path_t join(const path_t& folder, const path_t& tail) {
  return path_t().assign(folder).append(tail);
}

path_t& path_t::normalize() {
  if (text_.empty()) return *this;
  std::string normal = fs::path(text_).lexically_normal().string();
  // "a/b/" and "a/b" name the same folder; keep the short form, but not for "/".
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  text_ = normal;
  return *this;
}

std::string path_t::as_string(bool /*native*/) const { return text_; }

std::string path_t::get_branch() const { return fs::path(text_).parent_path().string(); }

bool path_t::exists(const std::string& text) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(text, ec));
}

bool create_directory(const path_t& dir) {
  std::error_code ec;
  fs::create_directories(dir.as_string(true), ec);
  return fs::is_directory(dir.as_string(true), ec);
}

bool remove_directory(const path_t& dir, bool recursive) {
  std::error_code ec;
  const std::string text = dir.as_string(true);
  if (recursive) {
    fs::remove_all(text, ec);
  } else {
    fs::remove(text, ec);
  }
  return !ec && !path_t::exists(text);
}

bool copy_directory(const path_t& from, const path_t& to) {
  std::error_code ec;
  fs::copy(from.as_string(true), to.as_string(true),
           fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  return !ec;
}

namespace stdpaths {

static path_t real_parent(const std::string& file) {
  std::error_code ec;
  fs::path real = fs::canonical(file, ec);
  if (ec) {
    // canonical needs to look at every folder on the way, which a user may
    // not be allowed to (a program run by another user from a private
    // folder). An absolute path the loader or the kernel gave is already
    // free of links to the file itself: use it as it is.
    const fs::path given(file);
    if (!given.is_absolute()) return path_t();
    real = given.lexically_normal();
  }
  return path_t(real.parent_path().string());
}

path_t get_executable_dir() {
  // The kernel's link names the running program by its absolute path, and
  // reading the link needs no permission on the folders it names.
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return real_parent(ec ? std::string("/proc/self/exe") : exe.string());
}

namespace {
struct ModuleSearch {
  uintptr_t address;
  bool found;
  std::string name;
};

int find_module(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (search->address >= start && search->address - start < ph.p_memsz) {
      search->found = true;
      search->name = info->dlpi_name ? info->dlpi_name : "";
      return 1;
    }
  }
  return 0;
}
}  // namespace

path_t get_module_dir(const void* address) {
  ModuleSearch search{reinterpret_cast<uintptr_t>(address), false, {}};
  dl_iterate_phdr(find_module, &search);
  // The main program is listed without a name; /proc/self/exe names it reliably.
  if (!search.found || search.name.empty()) return get_executable_dir();
  return real_parent(search.name);
}

}  // namespace stdpaths

std::string get_environ_value(const std::string& name) {
  const char* value = getenv(name.c_str());
  return value ? value : "";
}

bool set_environ_value(const std::string& name, const std::string& value) {
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

}  // namespace velkut
