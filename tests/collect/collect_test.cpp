// End-to-end tests of `zemloclient collect`: the real program runs from a
// private install-like tree whose bin/brax is the stand-in launcher.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/files.h"
#include "support/run_command.h"

namespace fs = std::filesystem;

namespace zemlo {
namespace {

using testing::Command;
using testing::CommandResult;
using testing::read_file;
using testing::TempDir;

// What the stand-in launcher saw.
struct LauncherRecord {
  // Stays false when the record file cannot be opened, which is how a test sees that the launcher
  // never ran.
  bool started = false;
  std::vector<std::string> argv;
  // Holds just the variables the record mentions: nullopt for one reported as unset, an empty
  // string for one that is set but empty.
  std::map<std::string, std::optional<std::string>> environment;
  std::string cwd;
};

// Each line is a kind, a space and the rest, so "arg my loops.txt" adds the single word "my
// loops.txt". Lines of an unknown kind are skipped, and a missing file gives a record with started
// false.
LauncherRecord read_record(const std::string& path) {
  LauncherRecord record;
  std::ifstream in(path);
  if (!in) return record;
  record.started = true;
  std::string line;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    const std::string kind = line.substr(0, space);
    // A line with no space has an empty rest, so an empty launcher argument is kept as a word
    // whether or not its line ends in a space.
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (kind == "arg") {
      record.argv.push_back(rest);
    } else if (kind == "env") {
      // Splits at the first equals sign, so a value that contains others stays whole: "A=b=c"
      // gives the name A and the value "b=c".
      const size_t equals = rest.find('=');
      record.environment[rest.substr(0, equals)] = rest.substr(equals + 1);
    } else if (kind == "unset") {
      record.environment[rest] = std::nullopt;
    } else if (kind == "cwd") {
      record.cwd = rest;
    }
  }
  return record;
}

// Builds the echo line the collector is expected to print. Nothing is quoted or escaped, so the
// words "app" and "x y" come out as "app x y".
std::string joined_by_spaces(const std::vector<std::string>& words) {
  std::string line;
  for (const std::string& word : words) line += (line.empty() ? "" : " ") + word;
  return line;
}

class CollectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program reports its own folder with links resolved, as TempDir's
    // path has them.
    root_ = temp_.path();
    // copy_file does not create folders, so bin has to exist before the two copies.
    fs::create_directories(root_ / "bin");
    // A copy, not a link: the program finds the launcher beside the file it
    // really runs from.
    fs::copy_file(ZEMLO_CLIENT, root_ / "bin/zemloclient");
    fs::copy_file(STANDIN_LAUNCHER, root_ / "bin/brax");
    // These two are only paths, and nothing is created at either. Tests rely on that: a results
    // folder found later was made by the run, and a record file means the launcher started.
    results_ = root_ / "results";
    record_ = root_ / "launcher-record.txt";
  }

  // Runs `zemloclient collect <words...>` with the stand-in told to record
  // into record_.
  CommandResult collect(const std::vector<std::string>& words,
                        std::map<std::string, std::optional<std::string>> environment = {},
                        bool out_to_pipe = false, const std::string& working_folder = "") {
    Command command;
    command.argv = {(root_ / "bin/zemloclient").string(), "collect"};
    command.argv.insert(command.argv.end(), words.begin(), words.end());
    // emplace leaves an entry that is already there, so a test could send the record elsewhere by
    // passing its own STANDIN_RECORD.
    environment.emplace("STANDIN_RECORD", record_.string());
    command.environment = environment;
    command.working_dir = working_folder;
    command.out_to_pipe = out_to_pipe;
    return testing::run_command(command);
  }

  // Reads the file afresh at each call, so it has to be called after collect(); before that it
  // reports a launcher that was not started.
  LauncherRecord launcher_record() const { return read_record(record_.string()); }

  // The launcher's words up to and including the result folder, for a result
  // folder given as `folder`.
  std::vector<std::string> launcher_head(const std::string& folder) const {
    // The launcher and library paths are absolute under the tree, while `folder` is used exactly
    // as given: "results" yields "results/brax.log" and a last word of "results". SetUp creates
    // neither lib64 nor lib32, so these tests compare the library paths as text and need no such
    // files.
    const std::string root = root_.string();
    return {root + "/bin/brax",
            "-logfile",
            folder + "/brax.log",
            "-error_file",
            folder + "/brax_error.log",
            "-t64",
            root + "/lib64/libubran.so",
            "-t",
            root + "/lib32/libubran.so",
            "-log",
            folder + "/zemlo.log",
            "-tool",
            "zemlo",
            "-result",
            folder};
  }

  TempDir temp_;
  fs::path root_;
  fs::path results_;
  fs::path record_;
};

// --- The launcher's argument vector ---------------------------------------

struct ArgvCase {
  // Also becomes part of the gtest name through the generator at the instantiation, so it must be
  // unique among the cases and consist of letters, digits and underscores.
  const char* name;
  std::vector<std::string> after_result_folder;  // on the zemloclient command line
  std::vector<std::string> launcher_tail;        // after the result folder word
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of ArgvCase;
// without it a failure would show the parameter in gtest's fallback form.
void PrintTo(const ArgvCase& c, std::ostream* out) { *out << c.name; }

// CollectTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would bring in a second Test base.
class CollectArgvTest : public CollectTest, public ::testing::WithParamInterface<ArgvCase> {};

// The result folder goes first and the case's words follow. Comparing whole vectors makes an
// extra, missing or moved word fail, as well as a changed one.
TEST_P(CollectArgvTest, LauncherGetsTheWordsInOrder) {
  const ArgvCase& c = GetParam();
  std::vector<std::string> words = {results_.string()};
  words.insert(words.end(), c.after_result_folder.begin(), c.after_result_folder.end());

  const CommandResult result = collect(words);

  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> expected = launcher_head(results_.string());
  expected.insert(expected.end(), c.launcher_tail.begin(), c.launcher_tail.end());
  EXPECT_EQ(launcher_record().argv, expected);
}

// The first "--" divides the line. Of the words before it just the first is used, passed on behind
// -zca, so "loops.txt extra more -- app" becomes "-zca loops.txt -- app". From that separator on
// everything is passed unchanged, including empty words, a second "--" and words that match the
// launcher's own flags.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectArgvTest,
    ::testing::Values(
        ArgvCase{"NoLoopDefinitions", {"--", "app", "a", "b"}, {"--", "app", "a", "b"}},
        ArgvCase{"RelativeLoopDefinitions",
                 {"loops.txt", "--", "app"},
                 {"-zca", "loops.txt", "--", "app"}},
        ArgvCase{"MissingLoopDefinitionsUnchecked",
                 {"/no/such/folder/loops.txt", "--", "./app"},
                 {"-zca", "/no/such/folder/loops.txt", "--", "./app"}},
        ArgvCase{"WordsBeforeSeparatorIgnored",
                 {"loops.txt", "extra", "more", "--", "app"},
                 {"-zca", "loops.txt", "--", "app"}},
        ArgvCase{"EmptyApplicationList", {"--"}, {"--"}},
        ArgvCase{"EmptyApplicationListWithLoops", {"loops.txt", "--"}, {"-zca", "loops.txt", "--"}},
        ArgvCase{"WordsWithSpacesStayWhole",
                 {"my loops.txt", "--", "/opt/my app", "an argument", ""},
                 {"-zca", "my loops.txt", "--", "/opt/my app", "an argument", ""}},
        ArgvCase{"ApplicationWordsLookingLikeFlags",
                 {"--", "app", "-t", "x", "--", "-result"},
                 {"--", "app", "-t", "x", "--", "-result"}}),
    [](const ::testing::TestParamInfo<ArgvCase>& info) { return std::string(info.param.name); });

// The run starts in root_, so the relative word "results" must create root_/results and still
// reach the launcher as "results", in the log paths too.
TEST_F(CollectTest, RelativeResultFolderStaysRelativeAndIsMadeInTheCurrentFolder) {
  const CommandResult result =
      collect({"results", "loops.txt", "--", "app"}, {}, false, root_.string());

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_directory(root_ / "results"));
  const LauncherRecord record = launcher_record();
  std::vector<std::string> expected = launcher_head("results");
  expected.insert(expected.end(), {"-zca", "loops.txt", "--", "app"});
  EXPECT_EQ(record.argv, expected);
  // A relative loop definitions file is found by the launcher from the folder
  // it inherits.
  EXPECT_EQ(record.cwd, root_.string());
}

TEST_F(CollectTest, ResultFolderWithSpaceIsOneWordButEchoedUnquoted) {
  const std::string folder = (root_ / "my results").string();

  const CommandResult result = collect({folder, "--", "app"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_directory(folder));
  std::vector<std::string> expected = launcher_head(folder);
  expected.insert(expected.end(), {"--", "app"});
  EXPECT_EQ(launcher_record().argv, expected);
  // The newline on both sides requires the echo to be a complete line, so quotes around the folder
  // or any added word would fail. The argument vector above is what proves the folder was still
  // one word.
  EXPECT_NE(result.out.find("\n" + joined_by_spaces(expected) + "\n"), std::string::npos)
      << result.out;
}

// --- The launcher's environment -------------------------------------------

struct EnvironmentCase {
  const char* name;
  // PATH as the collector receives it; nullopt stands for no PATH at all, which is a different
  // case from an empty one.
  std::optional<std::string> path_before;
  // What must follow the colon after the two runtime folders. For an unset and an empty PATH alike
  // this is empty, so the expected value ends in that colon.
  std::string path_after_runtime_folders;
};

void PrintTo(const EnvironmentCase& c, std::ostream* out) { *out << c.name; }

class CollectEnvironmentTest : public CollectTest,
                               public ::testing::WithParamInterface<EnvironmentCase> {};

// The stale values make sure the collector overwrites variables that are already set instead of
// keeping them.
TEST_P(CollectEnvironmentTest, RuntimeVariablesReplacedAndRuntimeFoldersPutBeforePath) {
  const EnvironmentCase& c = GetParam();
  const CommandResult result =
      collect({results_.string(), "--", "app"}, {{"ORVANE_LIBQELNOTIFY64", "stale 64"},
                                                 {"ORVANE_LIBQELNOTIFY32", "stale 32"},
                                                 {"PATH", c.path_before}});

  EXPECT_EQ(result.status, 0) << result.err;
  const std::string root = root_.string();
  using Environment = std::map<std::string, std::optional<std::string>>;
  // The whole map is compared, so the record must hold exactly these three variables. In PATH the
  // lib32 folder comes before the lib64 one, and the old value follows both.
  EXPECT_EQ(launcher_record().environment,
            (Environment{
                {"ORVANE_LIBQELNOTIFY64", root + "/lib64/runtime/libqelnotify.so"},
                {"ORVANE_LIBQELNOTIFY32", root + "/lib32/runtime/libqelnotify.so"},
                {"PATH", root + "/lib32/runtime:" + root +
                             "/lib64/runtime:" + c.path_after_runtime_folders},
            }));
}

INSTANTIATE_TEST_SUITE_P(Cases, CollectEnvironmentTest,
                         ::testing::Values(EnvironmentCase{"PathSet", "/usr/local/bin:/usr/bin",
                                                           "/usr/local/bin:/usr/bin"},
                                           EnvironmentCase{"PathUnset", std::nullopt, ""},
                                           EnvironmentCase{"PathEmpty", "", ""}),
                         [](const ::testing::TestParamInfo<EnvironmentCase>& info) {
                           return std::string(info.param.name);
                         });

// Both variables are taken out of the environment explicitly, so values set on the machine that
// runs the tests cannot influence the outcome.
TEST_F(CollectTest, RuntimeVariablesSetWhenUnsetBefore) {
  const CommandResult result =
      collect({results_.string(), "--", "app"},
              {{"ORVANE_LIBQELNOTIFY64", std::nullopt}, {"ORVANE_LIBQELNOTIFY32", std::nullopt}});

  EXPECT_EQ(result.status, 0) << result.err;
  const LauncherRecord record = launcher_record();
  // at() throws when the launcher's record does not mention the variable, which fails the test;
  // one recorded as unset compares unequal to the path.
  EXPECT_EQ(record.environment.at("ORVANE_LIBQELNOTIFY64"),
            root_.string() + "/lib64/runtime/libqelnotify.so");
  EXPECT_EQ(record.environment.at("ORVANE_LIBQELNOTIFY32"),
            root_.string() + "/lib32/runtime/libqelnotify.so");
}

// --- Standard output and its order ----------------------------------------

struct OutputCase {
  const char* name;
  // Chooses how the test captures standard output. Neither choice is a terminal, so the C library
  // buffers the collector's output in full blocks unless it is flushed.
  bool out_to_pipe;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class CollectOutputTest : public CollectTest, public ::testing::WithParamInterface<OutputCase> {};

// The collector's lines must come before the launcher's own output even when
// both go to a buffered file or pipe.
TEST_P(CollectOutputTest, CollectorLinesFrameTheLauncherOutput) {
  // STANDIN_SAY gives the launcher a line of its own to print. The exact comparison below then
  // checks the order: collector lines still sitting in a buffer when the launcher starts would
  // come out after "launcher speaking", or not in the expected place.
  const CommandResult result =
      collect({results_.string(), "loops.txt", "--", "app", "x y"},
              {{"STANDIN_SAY", "launcher speaking"}}, GetParam().out_to_pipe);

  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> words = launcher_head(results_.string());
  words.insert(words.end(), {"-zca", "loops.txt", "--", "app", "x y"});
  EXPECT_EQ(result.out,
            "Collecting data...\n"
            "Running brax:\n" +
                joined_by_spaces(words) +
                "\n"
                "launcher speaking\n"
                "Collection complete.\n");
  EXPECT_EQ(result.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CollectOutputTest,
                         ::testing::Values(OutputCase{"ToFile", false}, OutputCase{"ToPipe", true}),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                           return std::string(info.param.name);
                         });

// With no application words the separator is the last word, and the echo must end right there with
// no trailing space. The launcher is still run, and the collection counts as a success.
TEST_F(CollectTest, EchoLineOfEmptyApplicationListEndsWithSeparator) {
  const CommandResult result = collect({results_.string(), "--"});

  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> words = launcher_head(results_.string());
  words.push_back("--");
  EXPECT_EQ(result.out, "Collecting data...\nRunning brax:\n" + joined_by_spaces(words) +
                            "\nCollection complete.\n");
}

// --- The result folder ------------------------------------------------------

TEST_F(CollectTest, MissingResultFolderIsCreatedWithItsParents) {
  // Neither "new" nor "results" exists yet, so creating just the last folder would fail.
  const fs::path folder = root_ / "new" / "results";

  const CommandResult result = collect({folder.string(), "--", "app"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(launcher_record().started);
}

// A tool option put before the result folder, or "--" read as one: refused
// with a hint at VALGRIND_OPTS, nothing made and nothing started; the same
// name written as a path is a folder like any other.
TEST_F(CollectTest, ResultFolderBeginningWithTwoDashesIsRefused) {
  // Both command lines run in root_, so a folder wrongly made from a relative word would appear
  // there and be caught by the checks below.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--lines=yes", "results", "--", "app"},
        std::vector<std::string>{"--", "x", "--", "app"}}) {
    SCOPED_TRACE(words[0]);
    const CommandResult result = collect(words, {}, false, root_.string());
    EXPECT_EQ(result.status, 2);
    // Empty output shows that the refusal comes before even the "Collecting data..." line.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("zemloclient: collect: the result folder '" + words[0] +
                              "' begins with --"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("VALGRIND_OPTS"), std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(root_ / words[0]));
    // In the first command line "results" is the second word; it must not be taken as the folder
    // in place of the refused one.
    EXPECT_FALSE(fs::exists(root_ / "results"));
    EXPECT_FALSE(launcher_record().started);
  }
  // This run has to come after the loop, because it creates the folder and starts the launcher,
  // and the loop checks that neither has happened. The leading "./" means the word no longer
  // begins with two dashes, although it names the same folder.
  const CommandResult as_path = collect({"./--lines=yes", "--", "app"}, {}, false, root_.string());
  EXPECT_EQ(as_path.status, 0) << as_path.err;
  EXPECT_TRUE(fs::is_directory(root_ / "--lines=yes"));
}

// The folder is filled with a subfolder, a log at the very path passed as -logfile, and a result
// file. All must survive, so the collector may neither empty the folder nor truncate the log
// before the launcher starts.
TEST_F(CollectTest, ExistingResultFolderIsLeftAsItIs) {
  fs::create_directories(results_ / "older");
  std::ofstream(results_ / "brax.log") << "earlier launcher log\n";
  std::ofstream(results_ / "result.bin") << "earlier result";
  // An unusual mode makes a replaced file noticeable: one written anew with the same text would
  // most likely not be readable by its owner alone.
  fs::permissions(results_ / "result.bin", fs::perms::owner_read);

  const CommandResult result = collect({results_.string(), "--", "app"});

  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(results_ / "brax.log"), "earlier launcher log\n");
  EXPECT_EQ(read_file(results_ / "result.bin"), "earlier result");
  EXPECT_TRUE(fs::is_directory(results_ / "older"));
  // The mask keeps the nine read, write and execute bits and leaves out the set-id and sticky
  // bits.
  EXPECT_EQ(fs::status(results_ / "result.bin").permissions() & fs::perms::all,
            fs::perms::owner_read);
}

// --- How the launcher's end becomes the status ------------------------------

struct EndCase {
  const char* name;
  std::map<std::string, std::optional<std::string>> launcher_environment;
  int status;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class CollectEndTest : public CollectTest, public ::testing::WithParamInterface<EndCase> {};

// A launcher that fails still counts as a finished collection: the closing line is printed and
// standard error stays empty, so the status alone tells the caller how the launcher ended.
TEST_P(CollectEndTest, LauncherEndBecomesTheStatus) {
  const EndCase& c = GetParam();

  const CommandResult result = collect({results_.string(), "--", "app"}, c.launcher_environment);

  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_TRUE(launcher_record().started);
  EXPECT_TRUE(result.out.ends_with("\nCollection complete.\n")) << result.out;
  EXPECT_EQ(result.err, "");
}

// An exit code is passed through unchanged, up to 255, the largest a process can report. Death by
// a signal becomes 128 plus its number, as shells report it: on Linux SIGTERM is 15 and gives 143,
// SIGKILL is 9 and gives 137.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectEndTest,
    ::testing::Values(
        EndCase{"Success", {}, 0}, EndCase{"Exit3", {{"STANDIN_EXIT", "3"}}, 3},
        EndCase{"Exit255", {{"STANDIN_EXIT", "255"}}, 255},
        EndCase{"Terminated", {{"STANDIN_SIGNAL", std::to_string(SIGTERM)}}, 128 + SIGTERM},
        EndCase{"Killed", {{"STANDIN_SIGNAL", std::to_string(SIGKILL)}}, 128 + SIGKILL},
        EndCase{"Aborted", {{"STANDIN_SIGNAL", std::to_string(SIGABRT)}}, 128 + SIGABRT}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// --- A launcher that cannot be started --------------------------------------

struct UnstartableCase {
  const char* name;
  // Called after SetUp, on the test's own copy of the launcher. A plain function pointer is enough
  // because the lambdas in the cases capture nothing.
  void (*break_launcher)(const fs::path& launcher);
};

void PrintTo(const UnstartableCase& c, std::ostream* out) { *out << c.name; }

class CollectUnstartableTest : public CollectTest,
                               public ::testing::WithParamInterface<UnstartableCase> {};

// The child that fails to become the launcher must not print the collector's
// buffered lines a second time, nor run the collector's exit handlers.
TEST_P(CollectUnstartableTest, StatusIs127AndOneLineNamesTheLauncher) {
  // The launcher must be broken before collect() runs. A missing and a non-executable launcher
  // both give 127, and the collector still prints its echo and closing line.
  const fs::path launcher = root_ / "bin/brax";
  GetParam().break_launcher(launcher);

  const CommandResult result = collect({results_.string(), "--", "app"});

  EXPECT_EQ(result.status, 127);
  std::vector<std::string> words = launcher_head(results_.string());
  words.insert(words.end(), {"--", "app"});
  // The comparison is exact, so a buffered line printed again by the failed child would show up as
  // a duplicate here.
  EXPECT_EQ(result.out, "Collecting data...\nRunning brax:\n" + joined_by_spaces(words) +
                            "\nCollection complete.\n");
  EXPECT_TRUE(result.err.starts_with("Failed to start " + launcher.string() + ": ")) << result.err;
  EXPECT_TRUE(result.err.ends_with("\n")) << result.err;
  // Together with the check for a final newline, a count of one means the message is a single
  // complete line; the reason after the colon is left open, as it differs between the cases.
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CollectUnstartableTest,
    ::testing::Values(UnstartableCase{"Missing", [](const fs::path& l) { fs::remove(l); }},
                      UnstartableCase{"NotExecutable",
                                      [](const fs::path& l) {
                                        // permissions() replaces the whole mode by default, so no
                                        // execute bit is left for anyone. That makes the start
                                        // fail even when the tests run as root.
                                        fs::permissions(
                                            l, fs::perms::owner_read | fs::perms::owner_write);
                                      }}),
    [](const ::testing::TestParamInfo<UnstartableCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace zemlo
