#include "reportfolder/report_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace zemlo {

namespace {

// Whether `text` is one or more decimal digits.
bool is_number(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Whether `name` is `prefix`, a number, then `suffix`.
bool is_numbered(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.size() > prefix.size() + suffix.size() && name.starts_with(prefix) &&
         name.ends_with(suffix) &&
         is_number(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
}

// "block-<id>_addr-<address size>.png" or "block-<id>_combined.png".
bool is_picture_name(std::string_view name) {
  if (is_numbered(name, "block-", "_combined.png")) return true;
  const size_t split = name.find("_addr-");
  return split != std::string_view::npos && is_numbered(name.substr(0, split), "block-", "") &&
         is_numbered(name.substr(split), "_addr-", ".png");
}

bool is_generated(std::string_view relative, bool folder) {
  if (folder) return relative == "hmaps" || relative == "js" || relative == "js/maps";
  if (relative == "js/data.js" || relative == "js/tree.js" || relative == "js/figures.js" ||
      relative == "js/objects.js" || relative == kReportMarkerName) {
    return true;
  }
  if (relative.starts_with("hmaps/")) return is_picture_name(relative.substr(6));
  if (relative.starts_with("js/maps/")) return is_numbered(relative.substr(8), "block-", ".js");
  return false;
}

}  // namespace

ReportShape::ReportShape(const std::string& template_dir) {
  std::error_code ec;
  // The copy follows links in the template, so their targets' kinds count.
  for (auto it = fs::recursive_directory_iterator(template_dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::error_code kind_ec;
    const fs::file_status status = fs::status(it->path(), kind_ec);
    if (kind_ec || (!fs::is_directory(status) && !fs::is_regular_file(status))) continue;
    TemplateEntry entry;
    entry.path = fs::relative(it->path(), template_dir, kind_ec).generic_string();
    entry.folder = fs::is_directory(status);
    if (!entry.folder) entry.size = fs::file_size(it->path(), kind_ec);
    if (kind_ec) continue;
    template_kinds_[entry.path] = entry.folder;
    template_.push_back(std::move(entry));
  }
  // In name order, whatever order the folder lists them in: a folder comes
  // before what it holds, and the lines about a failed copy come in one order.
  std::sort(template_.begin(), template_.end(),
            [](const TemplateEntry& a, const TemplateEntry& b) { return a.path < b.path; });
}

bool ReportShape::written_by_html(const std::string& relative, bool folder) const {
  if (is_generated(relative, folder)) return true;
  const auto at = template_kinds_.find(relative);
  return at != template_kinds_.end() && at->second == folder;
}

void ReportShape::check_template_copy(const std::string& report_dir, ReportLog& log,
                                      int copy_error) const {
  std::string missing_folder;  // what lies below it is not reported again
  for (const TemplateEntry& entry : template_) {
    if (!missing_folder.empty() && entry.path.starts_with(missing_folder)) continue;
    const std::string path = report_dir + "/" + entry.path;
    struct stat st;
    const bool present = lstat(path.c_str(), &st) == 0;
    if (entry.folder && !(present && S_ISDIR(st.st_mode))) {
      log.failed_to_create_folder(path, copy_error);
      missing_folder = entry.path + "/";
    } else if (!entry.folder && !(present && S_ISREG(st.st_mode) &&
                                  static_cast<uint64_t>(st.st_size) == entry.size)) {
      log.failed_to_write_file(path, copy_error);
    }
  }
}

}  // namespace zemlo
