// ERROR part: the errors and warnings a server reports.
//
// Each entry: i32 code, i32 position, i32 text length t, i8 level, 5-byte SQL state,
// t bytes of text; entries are padded to 8. A part with one entry carries one extra byte
// after the text (servers send it so, and one widely used client requires it); the
// encoder writes it and the decoder does not need it. Text is UTF-8 here and CESU-8 on
// the wire. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "hdb/protocol.h"
#include "hdb/wire.h"

namespace moltrix::hdb {

struct ServerError {
  std::int32_t code = 0;
  std::int32_t position = 0;
  std::int8_t level = error_level::kError;
  std::string sql_state = "HY000";  // 5 ASCII characters
  std::string text;

  bool is_warning() const { return level == error_level::kWarning; }
};

// Appends the entries; the caller sets the part's argument count to errors.size().
void EncodeErrors(std::span<const ServerError> errors, ByteWriter& out);
Result<std::vector<ServerError>> DecodeErrors(std::span<const std::uint8_t> data,
                                              std::int32_t count);

// "SQL Error 259 - invalid table name: BROKEN"
std::string DescribeServerError(const ServerError& e);

}  // namespace moltrix::hdb
