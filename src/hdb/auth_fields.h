// Field lists of the AUTHENTICATION part: an i16 field count, then per field a length
// prefix and the bytes. Length prefix: one byte 0..245; 0xF6 + u16; 0xF7 + u32; on input
// also 0xFF + big-endian u16 (a form some servers are reported to send). A field may hold
// a nested field list (server data, proof data), encoded the same way.
//
// Decoded fields are views into the caller's buffer. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "hdb/wire.h"

namespace moltrix::hdb {

using Field = std::span<const std::uint8_t>;

inline Field AsField(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(Field f) {
  return {reinterpret_cast<const char*>(f.data()), f.size()};
}

// Appends a field count and the fields.
void EncodeFieldList(std::span<const Field> fields, ByteWriter& out);
// The same as a byte vector (for nesting a list inside a field).
std::vector<std::uint8_t> EncodeFieldList(std::span<const Field> fields);

// Decodes a field list that fills `data` exactly or leaves trailing bytes (ignored).
// With `either_count_order`, a count written big-endian is accepted too when the
// little-endian reading cannot fit (one client writes the proof's count that way).
Result<std::vector<Field>> DecodeFieldList(Field data, bool either_count_order = false);

}  // namespace moltrix::hdb
