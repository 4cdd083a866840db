// Option lists: the (id, type, value) triples of CONNECTOPTIONS, CLIENTCONTEXT,
// STATEMENTCONTEXT, TRANSACTIONFLAGS, DBCONNECTINFO and similar parts.
//
// Only the six value types the protocol allows appear: BOOLEAN, INT, BIGINT, DOUBLE,
// STRING and BSTRING. DecodeOptions fails on any other type code (a reader cannot know
// the value's width) and on truncated data. The part's argument count is the number of
// triples. Pure functions over values; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/status.h"
#include "hdb/protocol.h"
#include "hdb/wire.h"

namespace moltrix::hdb {

struct Option {
  std::uint8_t id = 0;
  TypeCode type = TypeCode::kInteger;
  std::int64_t integer = 0;  // BOOLEAN (0/1), INT, BIGINT
  double real = 0;           // DOUBLE
  std::string text;          // STRING (UTF-8) and BSTRING (raw bytes)

  static Option Bool(std::uint8_t id, bool v) { return {id, TypeCode::kBoolean, v ? 1 : 0, 0, {}}; }
  static Option Int(std::uint8_t id, std::int32_t v) { return {id, TypeCode::kInteger, v, 0, {}}; }
  static Option BigInt(std::uint8_t id, std::int64_t v) {
    return {id, TypeCode::kBigInt, v, 0, {}};
  }
  static Option Double(std::uint8_t id, double v) { return {id, TypeCode::kDouble, 0, v, {}}; }
  static Option String(std::uint8_t id, std::string v) {
    return {id, TypeCode::kString, 0, 0, std::move(v)};
  }
  static Option Binary(std::uint8_t id, std::string v) {
    return {id, TypeCode::kBString, 0, 0, std::move(v)};
  }
};

// Appends the triples; the caller sets the part's argument count to options.size().
// Texts longer than 32767 bytes are cut to that length.
void EncodeOptions(std::span<const Option> options, ByteWriter& out);

// Reads `count` triples from a part's data.
Result<std::vector<Option>> DecodeOptions(std::span<const std::uint8_t> data, std::int32_t count);

// The first option with that id, or nullptr.
const Option* FindOption(const std::vector<Option>& options, std::uint8_t id);

}  // namespace moltrix::hdb
