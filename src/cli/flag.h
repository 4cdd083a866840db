// The parser's model of one declared flag, shared by parsing, the usage text, the
// manual page and the completions. Plain data, owned by the App.
#pragma once

#include <string>

namespace moltrix::cli {

struct Flag {
  enum class Kind { kSwitch, kText };
  // What reading the flag (turned on) makes the parser do besides setting its value.
  enum class Action {
    kNone,
    kHelp,
    kHelpLong,
    kHelpMan,
    kCompletionBash,
    kCompletionScriptBash,
    kCompletionScriptZsh,
    kVersion,
  };

  std::string name;  // without dashes
  std::string help;
  Kind kind = Kind::kSwitch;
  Action action = Action::kNone;
  bool hidden = false;
  // Left out of every generated text, the long help too (implies hidden): a flag the
  // program reads but does not advertise.
  bool unlisted = false;
  char short_letter = 0;  // 0: none
  std::string default_text;
  bool default_on = false;
  std::string* text = nullptr;  // kText: where the value goes
  bool* on = nullptr;           // kSwitch: where the value goes
};

}  // namespace moltrix::cli
