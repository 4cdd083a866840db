// RESULTSETMETADATA part: one 24-byte descriptor per column, then the names area (each
// name one length byte + CESU-8 text; offsets count from the start of the names area;
// 0xFFFFFFFF = no name).
//
// Names in ColumnMetadata are UTF-8; an empty table or schema name is written as "no
// name". The encoder writes every distinct name once, in order of first use (a reader
// that walks the names area in order needs that). Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "hdb/protocol.h"
#include "hdb/wire.h"

namespace moltrix::hdb {

namespace column_option {
inline constexpr std::uint8_t kMandatory = 0x01;  // NOT NULL
inline constexpr std::uint8_t kOptional = 0x02;   // nullable
}  // namespace column_option

struct ColumnMetadata {
  std::uint8_t options = column_option::kOptional;
  TypeCode type = TypeCode::kNull;
  std::int16_t fraction = 0;  // scale of DECIMAL and the fixed types
  std::int16_t length = 0;    // precision, or maximum length in characters/bytes
  std::string table_name;
  std::string schema_name;
  std::string column_name;
  std::string display_name;  // what clients show as the column's name
};

// Fails when a name exceeds 255 bytes in CESU-8.
Status EncodeResultSetMetadata(std::span<const ColumnMetadata> columns, ByteWriter& out);
Result<std::vector<ColumnMetadata>> DecodeResultSetMetadata(std::span<const std::uint8_t> data,
                                                            std::int32_t column_count);

}  // namespace moltrix::hdb
