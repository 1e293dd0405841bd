/*
 * Implements the command line on top of CLI11. CommandLine owns the root CLI::App, and each
 * subcommand() call adds a child app and returns a Subcommand holding a raw pointer to it. The
 * option calls bind variables owned by the caller, which CLI11 fills during parse(). A Subcommand
 * is therefore usable only while its CommandLine lives, and the bound variables must outlive
 * parse().
 */
#include "command_line.h"

#include <CLI/CLI.hpp>

#include <exception>
#include <new>

#include "core/error.h"

namespace yat {

Subcommand& Subcommand::required(const std::string& name, std::string& value, const std::string& help) {
  app_->add_option(name, value, help)->required();
  return *this;
}

Subcommand& Subcommand::required(const std::string& name, std::uint64_t& value, const std::string& help) {
  app_->add_option(name, value, help)->required();
  return *this;
}

Subcommand& Subcommand::optional(const std::string& name, std::string& value, const std::string& help) {
  app_->add_option(name, value, help);
  return *this;
}

Subcommand& Subcommand::optional(const std::string& name, int& value, const std::string& help) {
  app_->add_option(name, value, help);
  return *this;
}

bool Subcommand::chosen() const { return app_->parsed(); }

CommandLine::CommandLine(const std::string& description) : app_(std::make_unique<CLI::App>(description)) {
  // With 1, CLI11 requires exactly one subcommand, so giving none or two is a parse error.
  app_->require_subcommand(1);
}

CommandLine::~CommandLine() = default;

Subcommand CommandLine::subcommand(const std::string& name, const std::string& help) {
  return Subcommand(app_->add_subcommand(name, help));
}

std::optional<int> CommandLine::parse(int argc, char** argv) {
  try {
    app_->parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // exit() prints the help or the error message and turns the ParseError into the exit code.
    return app_->exit(error);
  }
  return std::nullopt;
}

int runTool(std::string_view name, int argc, char** argv, int (*run)(int, char**)) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return reportToolError(Error{std::string(name) + ": out of memory"});
  } catch (const std::exception& e) {
    return reportToolError(Error{std::string(name) + ": " + e.what()});
  }
}

}  // namespace yat
