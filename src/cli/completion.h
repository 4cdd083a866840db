// Shell completion: the scripts that bash and zsh load, and the candidates that those
// scripts ask the program for ("PROG --completion-bash WORD..."). Pure functions.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag.h"

namespace moltrix::cli {

// The words are those typed after the program name up to the one being completed (the
// last, possibly empty; no words at all means an empty one). The candidates are the
// shown flags that begin with that word and were not given before it, as "--name"
// (and "--no-name" for switches once the word begins with "--no"), in declaration
// order. After a text flag that still waits for its value there are none.
std::vector<std::string> CompletionCandidates(const std::vector<const Flag*>& flags,
                                              std::span<const std::string> words);

// A script for `source` in bash that completes PROG's flags.
std::string BashCompletionScript(std::string_view program);

// A script for zsh (fpath file or `source`) that completes PROG's flags.
std::string ZshCompletionScript(std::string_view program);

}  // namespace moltrix::cli
