#include "tools/tool_options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace korvelin::tools {

namespace {

std::string OptionText(const ToolOption& option) {
  std::string text(option.name);
  if (!option.value_name.empty()) text += " " + std::string(option.value_name);
  return text;
}

std::string UsageLine(const ToolUsage& usage, std::span<const ToolOption> options) {
  std::string line = "usage: " + std::string(usage.program);
  if (!options.empty()) line += " [OPTION]...";
  if (!usage.operands.empty()) line += " " + std::string(usage.operands);
  return line;
}

void WriteHelp(const ToolUsage& usage, std::span<const ToolOption> options) {
  std::printf("%s\n\n%s\n\n", UsageLine(usage, options).c_str(),
              std::string(usage.summary).c_str());
  size_t width = 6;  // "--help"
  for (const ToolOption& option : options) width = std::max(width, OptionText(option).size());
  auto row = [width](const std::string& name, std::string_view help) {
    std::printf("  %-*s  %s\n", static_cast<int>(width), name.c_str(), std::string(help).c_str());
  };
  for (const ToolOption& option : options) row(OptionText(option), option.help);
  row("--help", "show this and exit");
}

}  // namespace

int Refuse(const ToolUsage& usage, std::span<const ToolOption> options, const std::string& why) {
  const std::string program(usage.program);
  std::fprintf(stderr, "%s: %s\n%s\nTry '%s --help' for more.\n", program.c_str(), why.c_str(),
               UsageLine(usage, options).c_str(), program.c_str());
  return 2;
}

int ReadToolCommandLine(int argc, char** argv, const ToolUsage& usage,
                        std::span<const ToolOption> options, std::vector<std::string>* operands) {
  operands->clear();
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string parameter = argv[i];
    if (options_end || parameter.size() < 2 || parameter[0] != '-') {
      operands->push_back(parameter);
      continue;
    }
    if (parameter == "--") {
      options_end = true;
      continue;
    }
    if (parameter == "--help" || parameter == "-h") {
      WriteHelp(usage, options);
      std::fflush(stdout);
      return 0;
    }
    const size_t equals = parameter.find('=');
    const std::string name = parameter.substr(0, equals);
    const ToolOption* option = nullptr;
    for (const ToolOption& candidate : options) {
      if (candidate.name == name) option = &candidate;
    }
    if (option == nullptr) return Refuse(usage, options, "unknown option " + name);
    std::string value;
    if (option->value_name.empty()) {
      if (equals != std::string::npos) return Refuse(usage, options, name + " takes no value");
    } else if (equals != std::string::npos) {
      value = parameter.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Refuse(usage, options, name + " needs " + std::string(option->value_name));
    }
    if (!option->take(value)) {
      return Refuse(usage, options, "bad value for " + name + ": '" + value + "'");
    }
  }
  if (operands->size() < usage.min_operands || operands->size() > usage.max_operands) {
    const std::string wanted = usage.operands.empty() ? "no operands" : std::string(usage.operands);
    return Refuse(usage, options, "expected " + wanted);
  }
  return -1;
}

bool TakeNumber(const std::string& value, int low, int high, int* out) {
  int number = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (value.empty() || error != std::errc() || stop != end || number < low || number > high) {
    return false;
  }
  *out = number;
  return true;
}

}  // namespace korvelin::tools
