#include "loops_test_support.h"

#include "support/run_command.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace zemlo::testing {

ScratchFolder::ScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zemlo-loops-XXXXXX").string();
  if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_whole_file(const std::string& path) { return read_file(path); }

void write_whole_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

void make_database(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    ADD_FAILURE() << "cannot create " << path;
  } else {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      ADD_FAILURE() << "fixture SQL failed: " << (error ? error : "?") << "\n" << sql;
      sqlite3_free(error);
    }
  }
  sqlite3_close(db);
}

ClientRun run_client(const std::vector<std::string>& args) {
  std::vector<std::string> words = {ZEMLO_CLIENT};
  words.insert(words.end(), args.begin(), args.end());
  const CommandResult result = run_command(words);
  return {result.status, result.out, result.err};
}

}  // namespace zemlo::testing
