/*
 * Drives the tool's loop file parser for brax and compares what it parsed with what a run did.
 * feed pushes the file's bytes into a ZmLoopFile chunk by chunk; check stops it early, read lets
 * it run to the end. unused then matches modules and loops to the flags of a RunList by index
 * alone, so that list must have been parsed with this object's modules() and loops() counts, after
 * read.
 */
#include "loop_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "files/output_place.h"
#include "zm_loopfile.h"

namespace brax {

namespace {

void* resize(void* p, size_t size) { return std::realloc(p, size); }
const ZmLfMemory kMemory = {std::malloc, resize, std::free};

std::string hex(uint64_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

std::string count_of(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

LoopFile::LoopFile() : file_(std::make_unique<ZmLoopFile>()) {
  zm_loopfile_init(file_.get(), &kMemory);
}

// Releases what the parser holds; file_ then deletes the struct itself. Defined here because the
// header only declares ZmLoopFile, and deleting it needs the full type.
LoopFile::~LoopFile() { zm_loopfile_free(file_.get()); }

namespace {

// Feeds `file` from `path` until `enough` says so or the file ends; false
// with `problem` set when it cannot be read. Only a regular file of at most
// ZM_LF_MAX_FILE_BYTES is read, as far as its size when it was opened.
template <typename Enough>
bool feed(ZmLoopFile& file, const std::string& path, Enough enough, std::string& problem) {
  // Not blocked by a FIFO: what it is is known before anything is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    problem = std::string("it is ") +
              zemlo::files::entry_kind_name(zemlo::files::entry_kind_of_mode(st.st_mode)) +
              ", not a regular file";
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > ZM_LF_MAX_FILE_BYTES) {
    ::close(fd);
    problem = "it is larger than " + std::to_string(ZM_LF_MAX_FILE_BYTES >> 20) +
              " MiB, far more than the loops of any program take";
    return false;
  }
  std::vector<char> chunk(1 << 20);
  uint64_t left = static_cast<uint64_t>(st.st_size);
  ssize_t n = 0;
  while (left > 0) {
    n = ::read(fd, chunk.data(), std::min<uint64_t>(chunk.size(), left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    left -= static_cast<uint64_t>(n);
    if (zm_loopfile_feed(&file, chunk.data(), static_cast<size_t>(n)) != 0) break;
    // Asked once per chunk: a loop line at the top of a 5 MiB file ends the reading after the
    // first 1 MiB.
    if (enough()) break;
  }
  // Saved first, because close may change errno.
  const int error = errno;
  ::close(fd);
  if (n < 0) problem = std::strerror(error);
  // False with problem still empty means that the file was read but zm_loopfile_finish returned
  // nonzero.
  return n >= 0 && zm_loopfile_finish(&file) == 0;
}

}  // namespace

bool LoopFile::check(const std::string& path, unsigned& first_bad_line, std::string& problem) {
  first_bad_line = 0;
  // Parsed into an object of its own, since stopping early leaves it only partly filled; read
  // parses the file again from the start.
  LoopFile start;
  ZmLoopFile& f = *start.file_;
  if (!feed(
          f, path, [&] { return f.loop_lines > 0; }, problem))
    return false;
  if (!zm_loopfile_is_refused(&f)) return true;
  // A refused file is told by its line number alone; problem stays as the caller passed it.
  first_bad_line = f.first_bad_line;
  return false;
}

bool LoopFile::read(const std::string& path) {
  std::string problem;
  return feed(
      *file_, path, [] { return false; }, problem);
}

size_t LoopFile::modules() const { return file_->n_modules; }
size_t LoopFile::loops() const { return file_->n_loops; }

std::vector<std::string> LoopFile::unused(const RunList& run, size_t limit) const {
  std::vector<std::string> lines;
  const ZmLoopFile& f = *file_;
  size_t shown = 0, more = 0;
  for (uint32_t m = 0; m < f.n_modules; ++m) {
    if (run.modules_loaded[m] || f.modules[m].n_loops == 0) continue;
    // shown goes on counting past the limit: with a limit of 2 and 5 such modules, two are
    // described and more ends at 3. The search for close names is skipped for the rest.
    if (shown++ >= limit) {
      ++more;
      continue;
    }
    const uint32_t n = f.modules[m].n_loops;
    lines.push_back("zemloclient: no module named \"" + std::string(f.modules[m].path) +
                    "\" was loaded: its " + count_of(n, "loop was", "loops were") + " not watched");
    // The pointers borrow the strings of run.mapped and keep their order, so an index in closest
    // is valid for both lists.
    std::vector<const char*> mapped;
    for (const std::string& path : run.mapped) mapped.push_back(path.c_str());
    uint32_t closest[ZM_LF_CLOSEST];
    const uint32_t found = zm_loopfile_closest(f.modules[m].path, mapped.data(),
                                               static_cast<uint32_t>(mapped.size()), closest);
    if (found == 0) continue;
    std::string names;
    for (uint32_t i = 0; i < found; ++i) names += (i ? ", " : "") + run.mapped[closest[i]];
    lines.push_back("zemloclient:   the loaded modules closest to it: " + names);
  }
  if (more > 0)
    lines.push_back("zemloclient: and " + count_of(more, "more module was", "more modules were") +
                    " not loaded");
  shown = more = 0;
  for (uint32_t i = 0; i < f.n_loops; ++i) {
    const ZmLfLoop& loop = f.loops[i];
    // Only a loop that is its own kept entry is reported. The ZM_LF_NONE test must come before
    // begin_module is used as an index. Loops of a module that was not loaded are left out here,
    // as the module's own line already counts them.
    if (loop.kept != i || loop.begin_module == ZM_LF_NONE ||
        !run.modules_loaded[loop.begin_module] || run.loops_ran[i])
      continue;
    if (shown++ >= limit) {
      ++more;
      continue;
    }
    lines.push_back("zemloclient: loop " + hex(loop.number) + " (\"" +
                    f.modules[loop.begin_module].path + "\"+0x" + hex(loop.begin_address) +
                    ") never ran: its begin address was not reached");
  }
  if (more > 0)
    lines.push_back("zemloclient: and " + count_of(more, "more loop", "more loops") + " never ran");
  return lines;
}

}  // namespace brax
