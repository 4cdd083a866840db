// The command-line parser: long flags ("--name", "--name=value", "--name value"),
// on/off switches with a "no-" form, the help flag with its short form "-h", a version
// flag, arguments files ("@file"), the usage text and the error line.
//
// The App declares its own flags at construction, in this order: help, help-long,
// help-man, completion-bash, completion-script-bash, completion-script-zsh (all but help
// hidden from the usage text). The program then declares its text flags and switches,
// each bound to a variable that receives the default at once and the given value while
// parsing, then the version flag, then the help flag's short form:
//
//   cli::App app(argv[0]);
//   std::string listen;
//   app.Text("web.listen-address", "Address to listen on ...", ":9460", &listen);
//   bool disks;
//   app.Switch("collect.sys_m_disks", "Collect  info from  SYS.M_DISKS;", true, &disks);
//   app.Version(version_text);
//   app.HelpShort('h');
//   if (std::optional<int> exit_status = app.Parse(args)) return *exit_status;
//
// Parse reads the arguments from left to right and stops at the first faulty one. Then,
// in this order: the first version or hidden flag that was read writes its output
// (version on the error stream, hidden outputs on the output stream) and Parse returns
// 0; a faulty argument writes "PROG: error: MESSAGE, try --help\n" on the error stream
// and returns 1; the help flag writes the usage text on the error stream and returns 0;
// a flag given twice is an error (1); otherwise Parse returns nullopt: go on. PROG is the
// last path element of the program path given at construction.
//
// Not thread-safe: made, filled and parsed by one thread at start-up. The bound
// variables are owned by the caller and must outlive Parse.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace moltrix::cli {

// What the parser reads and writes besides the arguments; tests replace it.
struct Io {
  std::ostream* out = nullptr;  // hidden outputs; null: std::cout
  std::ostream* err = nullptr;  // usage, version, errors; null: std::cerr
  // The environment (COLUMNS); empty function: the process environment.
  std::function<std::optional<std::string>(const std::string& name)> getenv;
  // Column count of the terminal on the error stream, nullopt when it is none; empty
  // function: ask the terminal on file descriptor 2.
  std::function<std::optional<int>()> terminal_columns;
};

class App {
 public:
  explicit App(std::string_view program_path, Io io = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Declares a text flag "--name" (name without dashes, unique, not empty). *value gets
  // the default now and the given text when the flag is read.
  void Text(std::string name, std::string help, std::string default_value, std::string* value);

  // Declares a text flag like Text that no generated text shows: not the usage text,
  // the long help, the manual page nor the completions. It is read like any other.
  void UnlistedText(std::string name, std::string help, std::string default_value,
                    std::string* value);

  // Declares a switch "--name" / "--no-name". *value gets the default now.
  void Switch(std::string name, std::string help, bool default_value, bool* value);

  // Declares the "version" switch, which writes `text` and a line feed on the error
  // stream.
  void Version(std::string text);

  // Gives the help flag its short form ("-h" for 'h').
  void HelpShort(char letter);

  // Parses the arguments after the program path. nullopt: go on; else the exit status,
  // after the output has been written.
  [[nodiscard]] std::optional<int> Parse(std::span<const std::string> args);

  // The program name as shown in outputs.
  const std::string& program() const;

  // The usage text for a terminal `width` columns wide (what --help writes).
  std::string Usage(int width) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace moltrix::cli
