// The texts that describe the flags: the usage text (--help), its long form
// (--help-long) and the manual page (--help-man). Pure functions of the declared flags.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.h"

namespace moltrix::cli {

// The flag column of a flag's row: "-h, --help", "    --name", `    --name=":9460"`,
// "    --name=NAME" (text flag without a default). `indent_for_short` adds the four
// blanks to flags without a short form. `long_form` writes switches as "--[no-]name".
std::string FlagColumn(const Flag& flag, bool indent_for_short, bool long_form = false);

// Breaks `text` at blanks (runs of blanks count as one) into lines of at most `limit`
// characters; a word longer than that gets a line of its own. Always one line or more.
std::vector<std::string> Reflow(std::string_view text, int limit);

// "usage: PROG [<flags>]\n\nFlags:\n", one row per shown flag, "\n". With `long_form`,
// hidden flags too and switches as "--[no-]name".
std::string UsageText(std::string_view program, const std::vector<const Flag*>& flags, int width,
                      bool long_form = false);

// A manual page in roff (man(7) macros).
std::string ManPage(std::string_view program, const std::vector<const Flag*>& flags);

// The width to lay the usage text out for: COLUMNS when it is a whole number, else the
// terminal's column count, else 80.
int UsageWidth(const std::optional<std::string>& columns, std::optional<int> terminal_columns);

}  // namespace moltrix::cli
