// A program with the real flag set, for the shell tests of the hidden outputs.
#include <optional>
#include <string>
#include <vector>

#include "moltrix_flags.h"

int main(int argc, char** argv) {
  moltrix::cli::App app(argv[0]);
  moltrix::cli::testing::MoltrixFlags flags;
  flags.Declare(app);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (std::optional<int> status = app.Parse(args)) return *status;
  return 0;
}
