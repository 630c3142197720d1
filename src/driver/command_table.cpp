#include "driver/command_table.h"

#include <type_traits>

#include "collect/collect.h"
#include "driver/picture_module.h"
#include "loops/dbscan.h"
#include "loops/scan.h"
#include "model/summary.h"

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
         "the launcher; 2 when no application is given.",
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
                   {"[--csv | --json]", K::kText,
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
     .run = run_top},
};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

std::string synopsis(const Command& command) {
  std::string text;
  for (const Argument& argument : command.arguments) {
    if (!text.empty()) text += ' ';
    text += argument.name;
  }
  return text;
}

std::optional<size_t> fixed_argument_count(const Command& command) {
  return std::visit(
      []<typename... Parameters>(int (*)(Parameters...)) -> std::optional<size_t> {
        if constexpr (std::is_same_v<int (*)(Parameters...), CollectEntry> ||
                      std::is_same_v<int (*)(Parameters...), TopEntry>) {
          return std::nullopt;
        } else {
          return sizeof...(Parameters);
        }
      },
      command.run);
}

}  // namespace zemlo
