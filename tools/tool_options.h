#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The command lines of the project's helper programs (the sample builder, the BBS simulator,
// korvelin-show), read as Unix tools read theirs: --help writes the usage and ends with 0; an
// option the program does not know, a value missing or refused, or the wrong number of
// operands ends with a message on the standard error stream and 2.  Each program gives its
// options as a table, so that a new option is one more row.

namespace korvelin::tools {

struct ToolOption {
  std::string_view name;        // "--days"
  std::string_view value_name;  // "N" when the option takes a value ("--days N", "--days=N")
  std::string_view help;        // one line for the usage
  /// Takes the option (with its value, empty for a switch); false when the value is refused.
  std::function<bool(const std::string& value)> take;
};

struct ToolUsage {
  std::string_view program;   // "korvelin-sample"
  std::string_view operands;  // "DIR"
  std::string_view summary;   // what the program does, in a line or two
  size_t min_operands = 0;
  size_t max_operands = static_cast<size_t>(-1);
};

/// Reads argv[1..] against `options`.  Returns -1 when the program is to go on with the
/// operands (the parameters that are no option, and all after "--") in `operands`; otherwise
/// the exit code to end with, the usage or the error already written.
int ReadToolCommandLine(int argc, char** argv, const ToolUsage& usage,
                        std::span<const ToolOption> options, std::vector<std::string>* operands);

/// Writes why the command line is refused, with the usage line, and returns 2: for a refusal
/// that only the program itself can see (an operand it cannot use).
int Refuse(const ToolUsage& usage, std::span<const ToolOption> options, const std::string& why);

/// For ToolOption::take: reads a whole decimal number from `low` to `high` into `out`.
bool TakeNumber(const std::string& value, int low, int high, int* out);

}  // namespace korvelin::tools
