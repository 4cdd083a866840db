// Reading a small file whole: a CA bundle, a password. Thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "base/status.h"

namespace moltrix {

// How a read that would have to wait for data is treated: as an error (a FIFO with
// nothing in it must not stall the caller), or by waiting (a pipe from a shell's process
// substitution).
enum class ReadWait { kNever, kBlock };

// Replaces `out` with the file's bytes. Fails with "open: REASON", "read: REASON" (a
// directory: "read: is a directory") or "larger than N bytes" beyond `max_bytes`; `out`
// is then unspecified. The bytes read are wiped from the read buffer.
Status ReadSmallFile(const std::string& path, std::size_t max_bytes, ReadWait wait,
                     std::string& out);

}  // namespace moltrix
