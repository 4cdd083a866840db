#include "hdb/error_part.h"

#include <string_view>

#include "hdb/cesu8.h"

namespace moltrix::hdb {
namespace {
constexpr std::size_t kEntryHeader = 18;
}

void EncodeErrors(std::span<const ServerError> errors, ByteWriter& out) {
  for (std::size_t i = 0; i < errors.size(); ++i) {
    const ServerError& e = errors[i];
    std::string text = Utf8ToCesu8(e.text);
    out.I32(e.code);
    out.I32(e.position);
    out.I32(static_cast<std::int32_t>(text.size()));
    out.I8(e.level);
    std::string state = e.sql_state.substr(0, 5);
    state.resize(5, ' ');
    out.Bytes(state);
    out.Bytes(text);
    if (errors.size() == 1) {
      out.U8(0);
    } else if (i + 1 < errors.size()) {
      out.Zeros(Pad8(kEntryHeader + text.size()));
    }
  }
}

Result<std::vector<ServerError>> DecodeErrors(std::span<const std::uint8_t> data,
                                              std::int32_t count) {
  if (count < 0 || static_cast<std::size_t>(count) > data.size() / kEntryHeader) {
    return Status::Error("malformed error part: " + std::to_string(count) + " errors in " +
                         std::to_string(data.size()) + " bytes");
  }
  ByteReader r(data);
  std::vector<ServerError> out(static_cast<std::size_t>(count));
  for (ServerError& e : out) {
    e.code = r.I32();
    e.position = r.I32();
    std::int32_t len = r.I32();
    e.level = r.I8();
    auto state = r.Bytes(5);
    e.sql_state.assign(state.begin(), state.end());
    if (len < 0) r.Fail();
    auto text = r.Bytes(len < 0 ? 0 : static_cast<std::size_t>(len));
    if (!r.ok()) return Status::Error("malformed error part: truncated entry");
    e.text = Cesu8ToUtf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    r.SkipAtMost(Pad8(kEntryHeader + text.size()));
  }
  return out;
}

std::string DescribeServerError(const ServerError& e) {
  return "SQL Error " + std::to_string(e.code) + " - " + e.text;
}

}  // namespace moltrix::hdb
