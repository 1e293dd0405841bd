// The tools' command lines: subcommands with named and positional options.
// CLI11 does the parsing, in command_line.cpp alone, so that its header is
// compiled once rather than once per tool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace yat {

class Subcommand {
 public:
  explicit Subcommand(CLI::App* app) : app_(app) {}

  // A name starting with "--" is an option; any other name is positional.
  Subcommand& required(const std::string& name, std::string& value, const std::string& help);
  Subcommand& required(const std::string& name, std::uint64_t& value, const std::string& help);
  Subcommand& optional(const std::string& name, std::string& value, const std::string& help);
  Subcommand& optional(const std::string& name, int& value, const std::string& help);

  // Whether this subcommand was the one given.
  bool chosen() const;

 private:
  CLI::App* app_;
};

class CommandLine {
 public:
  explicit CommandLine(const std::string& description);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // Exactly one subcommand must be given.
  Subcommand subcommand(const std::string& name, const std::string& help);

  // An exit code when the run ends here: help was asked for (0) or the command
  // line is wrong (the message is printed); nothing when the tool should run.
  std::optional<int> parse(int argc, char** argv);

 private:
  std::unique_ptr<CLI::App> app_;
};

// Runs a tool: the readers report every fault as a value, and whatever a
// library may still throw (running out of memory among it) ends the run with
// one line and exit code 1 instead of an abort.
int runTool(std::string_view name, int argc, char** argv, int (*run)(int, char**));

}  // namespace yat
