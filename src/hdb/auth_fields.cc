/*
 * Converts between a list of byte fields and its wire form: a 16-bit count, then each field behind
 * a length prefix. Lengths up to 245 fit in the prefix byte; longer ones use a marker byte and a
 * wider length. Decoding also accepts the marker 0xFF with a big-endian length, which encoding
 * does not write, and returns an error for malformed input.
 */
#include "hdb/auth_fields.h"

#include <string>

namespace moltrix::hdb {

void EncodeFieldList(std::span<const Field> fields, ByteWriter& out) {
  out.I16(static_cast<std::int16_t>(fields.size()));
  for (Field f : fields) {
    if (f.size() <= 245) {
      out.U8(static_cast<std::uint8_t>(f.size()));
    } else if (f.size() <= 0xFFFF) {
      // A field of 300 bytes is written as 0xF6, the 16-bit length 300, then its bytes.
      out.U8(0xF6);
      out.U16(static_cast<std::uint16_t>(f.size()));
    } else {
      out.U8(0xF7);
      out.U32(static_cast<std::uint32_t>(f.size()));
    }
    out.Bytes(f);
  }
}

std::vector<std::uint8_t> EncodeFieldList(std::span<const Field> fields) {
  std::vector<std::uint8_t> out;
  ByteWriter w(out);
  EncodeFieldList(fields, w);
  return out;
}

Result<std::vector<Field>> DecodeFieldList(Field data, bool either_count_order) {
  ByteReader r(data);
  std::uint16_t raw = r.U16();
  if (!r.ok()) return Status::Error("malformed authentication data: no field count");
  std::size_t count = raw;
  // Every field takes at least its one-byte length prefix.
  if (either_count_order && count > r.remaining()) {
    // Bytes 00 03 first read as 768; with fewer bytes left than that, the swap gives 3.
    count = static_cast<std::uint16_t>((raw >> 8) | (raw << 8));
  }
  // Checked before reserve, so the input's size bounds the allocation.
  if (count > r.remaining()) {
    return Status::Error("malformed authentication data: " + std::to_string(count) + " fields in " +
                         std::to_string(data.size()) + " bytes");
  }
  std::vector<Field> fields;
  fields.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t n = r.U8();
    if (n == 0xF6) {
      n = r.U16();
    } else if (n == 0xF7) {
      n = r.U32();
    } else if (n == 0xFF) {
      n = r.U16BigEndian();
    } else if (n > 245) {
      return Status::Error("malformed authentication data: length prefix " + std::to_string(n));
    }
    Field f = r.Bytes(n);
    if (!r.ok()) return Status::Error("malformed authentication data: truncated field");
    fields.push_back(f);
  }
  return fields;
}

}  // namespace moltrix::hdb
