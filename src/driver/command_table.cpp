/*
 * Holds the commands of zemloclient as one constant table and derives facts from its rows, so that
 * these need not be written twice. The argument names carry syntax: square brackets mark what may
 * be left out and a bar separates alternatives, which synopsis prints as they stand and
 * option_words takes apart. How many words a command takes is read from the type of its entry
 * point, not from its argument list. In a row, the fields must keep the order in which Command
 * declares them, and a field left out keeps its default.
 */
#include "driver/command_table.h"

#include <type_traits>

#include "collect/collect.h"
#include "driver/picture_module.h"
#include "loops/dbscan.h"
#include "loops/scan.h"
#include "merge/merge.h"
#include "model/summary.h"
#include "objects/objects.h"
#include "pagedata/comparison_report.h"
#include "top/top.h"

namespace zemlo {

namespace {

using K = ArgumentKind;

// A new command is one row here (its entry point written in its subsystem);
// the usage text, the help, the man page and the completion follow.
const std::vector<Command> kCommands = {
    {.word = "collect",
     .arguments = {{"<result folder>", K::kFolder,
                    "where the result file and the logs go; made when missing"},
                   {"[loop definitions]", K::kFile,
                    "the loops to trace: a file written by scan or dbscan (optional)"},
                   {"--", K::kSeparator, "ends the words of zemloclient"},
                   {"<app>", K::kProgram, "the program to run (on PATH unless it has a slash)"},
                   {"[app args]", K::kProgramArguments, "its arguments, passed as they are"}},
     .summary = "Collect data for specified application",
     .in_usage_text = true,
     .description =
         "Runs the application under the launcher brax with the memory-trace tool: every process "
         "of the run writes a result file (<program>-<pid>.zres) and a log (zemlo-<pid>.log) into "
         "the result folder, beside brax.log and brax_error.log. Exits with the launcher's "
         "status, which is the application's own: 128 + n when signal n ended it, 125 when a "
         "process could not write its result file completely, 127 when the launcher, the "
         "application or the tool could not be started, 255 when no process could be made for "
         "the launcher; 2 when no application is given, or when the result folder begins with -- "
         "(a folder of that name is given as ./--name). The tool's options go in the environment "
         "variable VALGRIND_OPTS, as in VALGRIND_OPTS='--lines=yes --strides=yes' for each block's "
         "working set and strides (docs/collecting.md lists them).",
     .example = "collect results loops.txt -- ./app input.txt",
     .run = run_collect},
    {.word = "summary",
     .arguments = {{"<result file>", K::kFile, "a result file written by collect"}},
     .summary = "print summary information for specified result file",
     .in_usage_text = true,
     .description =
         "Prints every block of the result file, the root first and then depth first, with its "
         "id, kind, name, instances, instruction count, callstack depth and hit maps. Status 1 "
         "when the file cannot be loaded.",
     .example = "summary results/app-12345.zres",
     .run = run_summary},
    {.word = "plothmap",
     .arguments = {{"<result file>", K::kFile, "a result file written by collect"},
                   {"<block id>", K::kBlockId, "the block, by the id summary shows"},
                   {"<address size>", K::kAddressSize,
                    "which of its hit maps, by address size (1, 2, 4, 8, 16 or 32)"},
                   {"<output png file>", K::kOutputFile,
                    "the picture to write: PNG, whatever its name ends in"}},
     .summary = "print memory hit map into PNG picture",
     .in_usage_text = true,
     .description =
         "Draws one hit map of one block as a PNG picture, one pixel per cell: cell (i, j) at "
         "x = i, y = j from the top; unhit cells black, hit cells from (0, 0, 127) to "
         "(255, 0, 127) with the counter. Status 1 when the file cannot be loaded or the picture "
         "cannot be saved, 2 when the block or its hit map is not found.",
     .example = "plothmap results/app-12345.zres 7 8 map.png",
     .run = run_plothmap_module},
    {.word = "html",
     .arguments = {{"<result file>", K::kFile, "a result file written by collect"},
                   {"<output folder>", K::kFolder,
                    "the report folder: new, empty, or an earlier report, which is replaced"}},
     .summary = "generate HTML report for given result file",
     .in_usage_text = true,
     .description =
         "Writes a static HTML report: the report pages, one picture per hit map and per block in "
         "hmaps/, and the block tree in js/data.js; open index.html in the output folder in a "
         "browser. The new report is built beside the output folder and moved into place only "
         "when every file was written; otherwise an earlier report stays as it was. Only an empty "
         "folder, a symbolic link (the link alone goes) or an earlier report (a folder with the "
         "marker .zemlo-report, or one holding hmaps/ or js/data.js and nothing else a report "
         "does not hold) is replaced; a file, any other folder, a folder with a mount point "
         "inside, a name ending in . or .., an empty name, and folders holding the result file, "
         "the current folder, the home folder or the root folder are refused with status 3 and "
         "nothing removed. An empty mount point, or one holding a report, takes the report's "
         "entries. Status 1 when the file cannot be loaded, part of the report cannot be written, "
         "or the output path changed during the run (the new report is then left under its "
         "hidden name).",
     .example = "html results/app-12345.zres report",
     .run = run_html_module},
    {.word = "scan",
     .arguments = {{"<binary file>", K::kFile,
                    "an ELF executable or shared library (x86-64 or i386)"},
                   {"<function name>", K::kFunction,
                    "its symbol, or its name in the source (ns::f); '*' for every function"},
                   {"<output loops definition file>", K::kOutputFile,
                    "the loop definitions file to write, for collect"}},
     .summary = "scan binary file and function for loops.",
     .in_usage_text = true,
     .says_incorrect_count = true,
     .description =
         "Finds the loops of a function of an ELF executable or shared library and writes them "
         "as a loop definitions file. The name is a symbol's exact name or, failing that, a "
         "function's source name (ns::f, ns::f(int); every overload, and the compiler's "
         ".constprop, .isra, .part, .cold and .lto_priv copies when it has no other), together "
         "with the copies the compiler inlined into other functions (from DWARF); '*' scans every "
         "function of the file. Near names are suggested when nothing matches. Status 1 when the "
         "file or the function cannot be used.",
     .example = "scan ./app compute loops.txt",
     .run = run_scan},
    {.word = "dbscan",
     .arguments = {{"<database file>", K::kFile, "an SQLite analysis database"},
                   {"<function name>", K::kText, "the function, as the database names it"},
                   {"<output loops definition file>", K::kOutputFile,
                    "the loop definitions file to write, for collect"}},
     .summary = "scan database for loops in specified function\nand create loops definition file.",
     .in_usage_text = true,
     .says_incorrect_count = true,
     .description =
         "Writes the loops that an SQLite analysis database stores for a function as a loop "
         "definitions file. Status 1 when the database cannot be opened or the output cannot be "
         "created, 2 when the database is not compatible.",
     .example = "dbscan analysis.db compute loops.txt",
     .run = run_dbscan},
    {.word = "top",
     .arguments = {{"<result file>", K::kFile, "a result file written by collect"},
                   {"[<n>]", K::kText, "how many blocks to show (default 20)"},
                   {"[--csv | --json]", K::kOption,
                    "CSV or JSON for scripts, instead of aligned text (anywhere after top)"}},
     .summary = "show the blocks that made the most memory accesses",
     .description =
         "Prints the blocks below the root that made the most memory accesses (the hits of all "
         "their hit maps), most first, after the root, the whole run: each with its share of the "
         "run's accesses and instructions, its own share (without its nested blocks) where the "
         "file says that counts include them, instances, accesses and instructions per "
         "instance, reads and writes, working set (touched 64-byte lines and bytes; >= marks a "
         "lower bound), accesses per touched line, the mix of strides and the most frequent "
         "ones, lines shared between threads and those of them written, and its place in the "
         "code. A figure the file does not hold is shown as -. Status 1 when the file cannot be "
         "loaded or the words are not as shown.",
     .example = "top results/app-12345.zres 10",
     .run = run_top_words},
    {.word = "diff",
     .arguments = {{"<before result file>", K::kFile,
                    "the result file of the run before the change"},
                   {"<after result file>", K::kFile, "the result file of the run after it"},
                   {"[output folder]", K::kFolder,
                    "where to write the pages of the comparison (optional), as html writes "
                    "its report"},
                   {"[--csv|--json]", K::kOption,
                    "print CSV or JSON for scripts instead of text (docs/using.md has the fields)"},
                   {"[--fail-above=<percent>]", K::kOption,
                    "exit with status 3 when a block's accesses or instructions grew by more"}},
     .summary = "compare two result files of one program, block by block",
     .description =
         "Matches the blocks of the two files by their place in the tree and what they are (a "
         "loop by its function, source line and loop number, never by its address; a region by "
         "its kind, name and source line; then by name alone) and prints, for every block in "
         "both, the before and after values and the change of its instances, instructions and "
         "accesses per access width, and, where both files measured them, of its reads and "
         "writes, working set and stride classes; then the blocks found in one file only. "
         "The largest change in accesses comes first. With --fail-above=<percent>, the blocks "
         "whose accesses or instructions grew by more than that are printed last (on standard "
         "error with --csv or --json) and the status is 3. With an output folder, the pages of "
         "the comparison are written there first, with the safety of html's output folder: "
         "every block with both files' figures and hit maps side by side on one colour scale, "
         "and a map of the difference where both maps share a layout; open index.html in it. "
         "Status 1 when a file cannot be loaded, the command line is wrong, the files have no "
         "block in common but the root (files of different programs), or the pages cannot be "
         "written or the output folder cannot be replaced (then nothing is printed).",
     .example = "diff before.zres after.zres --fail-above=5",
     .run = run_diff_with_pages},
    {.word = "merge",
     .arguments = {{"<output result file>", K::kOutputFile,
                    "the result file to write; never one of the inputs"},
                   {"<input result file>...", K::kFiles,
                    "the result files to merge: the processes or MPI ranks of a run"},
                   {"[--by-input]", K::kOption,
                    "keep each input as a subtree of its own, named after its rank or file"}},
     .summary = "merge result files of several processes into one",
     .description =
         "Writes one result file whose tree is the union of the inputs' trees, blocks matched "
         "as diff matches them: instances, instructions and the block figures added up, hit "
         "maps of the same access width merged exactly and laid out again as the collector lays "
         "them out. The output is written under a hidden name beside it and renamed when it is "
         "complete; an output that is one of the inputs is refused. Inputs of different programs "
         "are merged, with a line on standard error. Sums past 2^64-1 stop there and are said. "
         "Status 1 when the command line is wrong, an input cannot be loaded (nothing is "
         "written), or the output is an input, a collected result file, no regular file or "
         "cannot be written.",
     .example = "merge all.zres results/app-r0-4711.zres results/app-r1-4712.zres",
     .run = run_merge},
    {.word = "objects",
     .arguments = {{"<result file>", K::kFile, "a result file written by collect --objects=yes"},
                   {"[<block id>]", K::kBlockId,
                    "rank the objects of this block only, by the id summary shows"},
                   {"[--csv|--json]", K::kOption,
                    "CSV or JSON for scripts, instead of aligned text"}},
     .summary = "show the data objects a run or a block touched most",
     .description =
         "Prints the data objects of the run (globals, heap and mmap allocation sites, thread "
         "stacks, mappings and the objects the collector counted together as other objects), or "
         "of one block, ranked by their memory accesses: each with its kind, its size, the "
         "allocations and bytes (in all and at the peak) of an allocation site, its accesses, "
         "reads and writes, where it was allocated or declared (an allocation site with its "
         "callstack), and the blocks that touch it most. A file collected without objects holds "
         "none, which is said on standard error. Status 1 when the file cannot be loaded, has no "
         "block of that id, or the words are not as shown.",
     .example = "objects results/app-12345.zres 7",
     .run = run_objects},
};

}  // namespace

// Hands out a view of the table, not a copy: the rows stay owned by kCommands and live until the
// program ends. The vector is filled during start-up, so an initializer of a static object in
// another source file must not call this, as it may run before the table exists.
std::span<const Command> command_table() { return kCommands; }

// Joins the argument names in table order, without the command's own word, which a caller has to
// put in front. For merge this gives "<output result file> <input result file>... [--by-input]".
// The order of the arguments in a row is therefore what the user reads as the order to type them
// in.
std::string synopsis(const Command& command) {
  std::string text;
  for (const Argument& argument : command.arguments) {
    // The blank goes before each name but the first, so the text has none at either end, and a
    // command without arguments gives an empty string.
    if (!text.empty()) text += ' ';
    text += argument.name;
  }
  return text;
}

// Splits the name of an option argument into the words a user can type: "[--csv | --json]" gives
// "--csv" and "--json", and "[--by-input]" gives "--by-input" alone. The argument's kind is not
// looked at, so the caller has to pick the option arguments: for "[<n>]" the result would be the
// placeholder "<n>", which nobody types.
std::vector<std::string> option_words(const Argument& argument) {
  std::vector<std::string> words;
  // A view that only shrinks from here on; the table's own text is not changed.
  std::string_view name = argument.name;
  // The brackets go only as a pair, which also means that the name has at least two characters and
  // size() - 2 cannot wrap. "[]" would leave nothing, and so no words.
  if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
  // Each round takes one alternative off the front, up to the next bar. In "--csv | --json" the
  // bar is at position 6: the first round takes "--csv " and leaves " --json", the second finds no
  // bar and takes the rest.
  while (!name.empty()) {
    const size_t bar = name.find('|');
    // With no bar left, find returned npos, and substr cuts that to the end of the name, so the
    // last alternative needs no case of its own.
    std::string_view word = name.substr(0, bar);
    // "[--csv | --json]" is written with blanks around the bar.
    while (word.starts_with(' ')) word.remove_prefix(1);
    while (word.ends_with(' ')) word.remove_suffix(1);
    // A value to give after '=' is the user's.
    if (const size_t equals = word.find('='); equals != std::string_view::npos) {
      // The '=' stays, to show that a value has to follow: in "--fail-above=<percent>" it is at
      // position 12, so the first 13 characters, "--fail-above=", are kept and the placeholder
      // goes.
      word = word.substr(0, equals + 1);
    }
    // Makes a string of its own from the view, so the result does not depend on the text it was
    // cut from.
    words.emplace_back(word);
    // Without a bar this was the last alternative and the empty view ends the loop. That case has
    // to be told apart, because npos + 1 wraps to 0 and substr(0) would give the same name again,
    // for ever.
    name = bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1);
  }
  return words;
}

// Tells how many arguments a command takes where its entry point has one parameter for each, and
// nothing where the entry point receives its words as a whole and counts them itself. run_merge
// shows why the second case exists: it has a single parameter, the vector of all words, yet needs
// at least two file names.
std::optional<size_t> fixed_argument_count(const Command& command) {
  // Works on the type of the stored function pointer alone; the command is not run. The template
  // lambda deduces the parameter list, and it has to accept each type that run can hold: one that
  // is not a plain function returning int would not compile here. The return type is spelled out
  // because visit needs the same one for all of them, while the two branches return different
  // things.
  return std::visit(
      []<typename... Parameters>(int (*)(Parameters...)) -> std::optional<size_t> {
        // These two types are the exceptions to one parameter per argument. Another entry type
        // that takes its words in one piece has to be added to this test; otherwise its parameters
        // would be counted as if they were the user's arguments.
        if constexpr (std::is_same_v<int (*)(Parameters...), CollectEntry> ||
                      std::is_same_v<int (*)(Parameters...), WordsEntry>) {
          // Nothing is not the same as 0, which would stand for an entry point without parameters,
          // so a caller must test for a value before comparing counts.
          return std::nullopt;
        } else {
          // A constant for each pointer type: an entry point with three parameters gives 3. Adding
          // a parameter to one changes the count here with it, so the argument list in its row has
          // to be kept in step by hand.
          return sizeof...(Parameters);
        }
      },
      command.run);
}

}  // namespace zemlo
