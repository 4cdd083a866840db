// Arbitrary command lines against the program's real flag set: the parser must end
// with an exit status or "go on", never crash, whatever the arguments. Arguments files
// are left out ("@" becomes "x"): reading files the input names is not the point here.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/cli/moltrix_flags.h"
#include "cli/app.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args(1);
  for (size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\0') {
      args.emplace_back();
    } else {
      args.back() += c;
    }
  }
  for (std::string& a : args) {
    if (!a.empty() && a[0] == '@') a[0] = 'x';
  }
  std::ostringstream out, err;
  moltrix::cli::Io io;
  io.out = &out;
  io.err = &err;
  io.getenv = [](const std::string&) { return std::string("37"); };
  io.terminal_columns = [] { return std::nullopt; };
  moltrix::cli::App app("moltrix", io);
  moltrix::cli::testing::MoltrixFlags flags;
  flags.Declare(app);
  const std::optional<int> status = app.Parse(args);
  if (status && *status != 0 && *status != 1) __builtin_trap();
  if (status == 1 && err.str().find(": error: ") == std::string::npos) __builtin_trap();
  return 0;
}
