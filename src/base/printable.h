// Whether a code point is printable when a text is quoted: a letter, mark, number,
// punctuation, symbol or the ASCII blank (Go's unicode.IsPrint). The table behind it is
// written by gen_printable.py. Pure, safe from any thread.
#pragma once

namespace moltrix {

bool IsPrintable(char32_t c);

}  // namespace moltrix
