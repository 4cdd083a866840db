#include "hdb/options.h"

#include <string>

namespace moltrix::hdb {

void EncodeOptions(std::span<const Option> options, ByteWriter& out) {
  for (const Option& o : options) {
    out.U8(o.id);
    out.U8(static_cast<std::uint8_t>(o.type));
    switch (o.type) {
      case TypeCode::kBoolean:
        out.U8(o.integer != 0 ? 1 : 0);
        break;
      case TypeCode::kInteger:
        out.I32(static_cast<std::int32_t>(o.integer));
        break;
      case TypeCode::kBigInt:
        out.I64(o.integer);
        break;
      case TypeCode::kDouble:
        out.F64(o.real);
        break;
      default: {  // STRING, BSTRING
        std::size_t n = o.text.size() > 32767 ? 32767 : o.text.size();
        out.I16(static_cast<std::int16_t>(n));
        out.Bytes(std::string_view(o.text).substr(0, n));
        break;
      }
    }
  }
}

Result<std::vector<Option>> DecodeOptions(std::span<const std::uint8_t> data, std::int32_t count) {
  ByteReader r(data);
  std::vector<Option> out;
  // Each triple takes at least 3 bytes; this bounds the reservation by the data present.
  if (count < 0 || static_cast<std::size_t>(count) > data.size() / 3 + 1) {
    return Status::Error("malformed option list: " + std::to_string(count) + " options in " +
                         std::to_string(data.size()) + " bytes");
  }
  out.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    Option o;
    o.id = r.U8();
    std::uint8_t type = r.U8();
    o.type = static_cast<TypeCode>(type);
    switch (o.type) {
      case TypeCode::kBoolean:
        o.integer = r.U8() != 0 ? 1 : 0;
        break;
      case TypeCode::kInteger:
        o.integer = r.I32();
        break;
      case TypeCode::kBigInt:
        o.integer = r.I64();
        break;
      case TypeCode::kDouble:
        o.real = r.F64();
        break;
      case TypeCode::kString:
      case TypeCode::kBString: {
        std::int16_t n = r.I16();
        if (n < 0) r.Fail();
        auto bytes = r.Bytes(static_cast<std::size_t>(n < 0 ? 0 : n));
        o.text.assign(bytes.begin(), bytes.end());
        break;
      }
      default:
        return Status::Error("malformed option list: option " + std::to_string(o.id) +
                             " has unsupported value type " + std::to_string(type));
    }
    if (!r.ok()) return Status::Error("malformed option list: truncated");
    out.push_back(std::move(o));
  }
  return out;
}

const Option* FindOption(const std::vector<Option>& options, std::uint8_t id) {
  for (const Option& o : options) {
    if (o.id == id) return &o;
  }
  return nullptr;
}

}  // namespace moltrix::hdb
