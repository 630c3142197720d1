// Paths, folders and the process environment, on std::filesystem and POSIX.
//
// Every operation reports failure through its result and never throws.
#pragma once

#include <string>

namespace velkut {

// A file-system path held as text. Joining and normalising are lexical: they
// never touch the disk.
class path_t {
 public:
  path_t() = default;
  path_t(const std::string& text);  // NOLINT: implicit by design, like the text it wraps
  path_t(const char* text);         // NOLINT

  // Makes this path a copy of `other`.
  path_t& assign(const path_t& other);
  // Adds the components of the relative path `tail` below this path.
  path_t& append(const path_t& tail);
  // Resolves "." and ".." components and doubled separators.
  path_t& normalize();

  // The path as text. On POSIX both forms are the same; `native` is kept so
  // callers can say which one they mean.
  std::string as_string(bool native) const;
  // The text of the parent folder ("" for a single relative component).
  std::string get_branch() const;

  // True when anything, even a dangling symbolic link, exists at `text`.
  static bool exists(const std::string& text);

 private:
  std::string text_;
};

// `folder` with the relative path `tail` below it, as a new path.
path_t join(const path_t& folder, const path_t& tail);

// Creates `dir` and any missing parent folders. True when the folder exists
// afterwards.
bool create_directory(const path_t& dir);
// Removes what is at `dir`: with `recursive`, a folder and everything inside
// it; otherwise only an empty folder or a file. A symbolic link is removed as a
// link, never followed. True when nothing is left at `dir`.
bool remove_directory(const path_t& dir, bool recursive);
// Copies the files and subfolders of `from` into the existing folder `to`,
// replacing files of the same name. True when everything was copied.
bool copy_directory(const path_t& from, const path_t& to);

namespace stdpaths {
// The folder of the running executable file, symbolic links resolved.
path_t get_executable_dir();
// The folder of the executable file or shared object that holds `address`,
// symbolic links resolved.
path_t get_module_dir(const void* address);
}  // namespace stdpaths

// The value of an environment variable; "" when it is not set.
std::string get_environ_value(const std::string& name);
// Sets an environment variable for this process and the children it starts
// afterwards. False when the name is not acceptable.
bool set_environ_value(const std::string& name, const std::string& value);

}  // namespace velkut
