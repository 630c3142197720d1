// The entries html writes into a report folder, so that a folder an earlier
// run left can be told from anyone else's before it is replaced.
//
// A report made by this version holds the marker file at its top, which
// nothing but html writes; such a folder is a report whatever else it holds.
// An earlier report, written before the marker, is recognised by its entries:
// every one of them must be a file or folder html writes (the template's
// files, hmaps/ with its pictures, js/ with data.js, tree.js, figures.js and
// maps/).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "reportfolder/report_log.h"

namespace zemlo {

// The marker file at the top of every report, and what it holds.
inline constexpr char kReportMarkerName[] = ".zemlo-report";
inline constexpr char kReportMarkerText[] =
    "This folder is a report written by zemloclient html. The next html run into it replaces "
    "everything in it.\n";

struct TemplateEntry {
  std::string path;  // relative to the template, "/"-separated
  bool folder = false;
  uint64_t size = 0;  // of a file
};

class ReportShape {
 public:
  // The shape of reports built from the template folder `template_dir`; with
  // a missing template, of reports without pages.
  explicit ReportShape(const std::string& template_dir);

  // The template's files and folders, each folder before what it holds.
  const std::vector<TemplateEntry>& template_entries() const { return template_; }

  // Whether html writes an entry at `relative` ("hmaps/block-1_addr-8.png")
  // inside a report: a folder when `folder`, a file otherwise.
  bool written_by_html(const std::string& relative, bool folder) const;

  // Reports each template file and folder that is missing from `report_dir`
  // or, for a file, differs from the template's in size: the copy failed
  // part way, for the reason `copy_error` (an errno, 0 when unknown).
  void check_template_copy(const std::string& report_dir, ReportLog& log, int copy_error) const;

 private:
  std::vector<TemplateEntry> template_;
  std::map<std::string, bool> template_kinds_;  // path → folder
};

}  // namespace zemlo
