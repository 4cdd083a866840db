// Whether a code point is printable when a text is quoted: a letter, mark, number,
// punctuation, symbol or the ASCII blank. Pure, safe from any thread.
#pragma once

namespace moltrix::logging {

bool IsPrintable(char32_t c);

}  // namespace moltrix::logging
