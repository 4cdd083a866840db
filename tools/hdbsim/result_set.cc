/*
 * Turns a statement's JSON rows into the bytes a reply sends, and adjusts those bytes per
 * execution when the statement has vary rules. EncodeResult groups the encodings by their type
 * codes, parses each cell once and appends it to the buffer of every distinct group. Metadata
 * comes last because it can depend on the longest value and largest scale met on the way.
 * ForExecution later hands out the shared buffer, or a copy patched at the offsets recorded during
 * encoding, so a change to the layout of a numeric cell must be made in both places.
 */
#include "result_set.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "text.h"
#include "values.h"

namespace moltrix::hdbsim {
namespace {

using hdb::TypeCode;

constexpr std::uint8_t kColumnNullable = 0x02;

// Metadata length of a column whose values do not decide it.
std::int32_t FixedLength(SqlType t) {
  switch (t) {
    case SqlType::kTinyInt:
      return 3;
    case SqlType::kSmallInt:
      return 5;
    case SqlType::kInteger:
      return 10;
    case SqlType::kBigInt:
      return 19;
    case SqlType::kReal:
      return 24;
    case SqlType::kDouble:
      return 53;
    case SqlType::kBoolean:
      return 1;
    case SqlType::kDate:
    case SqlType::kDayDate:
      return 10;
    case SqlType::kTime:
    case SqlType::kSecondTime:
      return 8;
    case SqlType::kSecondDate:
      return 19;
    case SqlType::kTimestamp:
    case SqlType::kLongDate:
      return 27;
    // Zero sends EncodeMetadata on to the longest value seen, as for VARBINARY.
    default:
      return 0;
  }
}

// Characters in CESU-8 text, counting each surrogate as one (as UTF-16 does).
std::int32_t CesuLength(const std::string& bytes) {
  // Continuation bytes (10xxxxxx) are skipped, so only lead bytes count. A character beyond U+FFFF
  // is two three-byte sequences in CESU-8: "a" plus one such character is 7 bytes and gives 3.
  std::int32_t n = 0;
  for (char c : bytes) n += (static_cast<std::uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

// Per-column facts gathered while the rows are encoded.
struct ColumnStats {
  // Characters for text, bytes for VARBINARY; NULL cells leave it unchanged.
  std::int32_t max_length = 0;
  std::int32_t max_scale = 0;
};

// Fixed-size records for all columns come first, then the names, each behind a length byte. Name
// offsets count from the start of the names: columns "ID" and "NAME" get 0 and 3, since "ID" takes
// 1 + 2 bytes. Both loops must encode the names alike and in the same order, or the offsets miss.
std::vector<std::uint8_t> EncodeMetadata(const std::vector<Column>& columns,
                                         const std::vector<TypeCode>& codes,
                                         const std::vector<ColumnStats>& stats) {
  std::vector<std::uint8_t> out;
  hdb::ByteWriter w(out);
  std::uint32_t name_offset = 0;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& c = columns[i];
    std::int32_t length = 0;
    std::int32_t fraction = 0;
    if (c.type == SqlType::kDecimal) {
      // A declared scale wins; otherwise cells with exponents -1 and -2 give a fraction of 2.
      fraction = c.scale >= 0 ? c.scale : stats[i].max_scale;
      length = c.precision >= 0 ? c.precision : 38;
    } else if (c.length >= 0) {
      length = c.length;
    } else if (FixedLength(c.type) > 0) {
      length = FixedLength(c.type);
    } else {
      // A column without rows, or with only NULL or empty values, still announces length 1.
      length = std::max<std::int32_t>(1, stats[i].max_length);
    }
    w.U8(kColumnNullable);
    w.U8(static_cast<std::uint8_t>(codes[i]));
    w.I16(static_cast<std::int16_t>(fraction));
    // The field is a signed 16-bit number; an uncapped 40000 would go out as -25536.
    w.I16(static_cast<std::int16_t>(std::min<std::int32_t>(length, 32767)));
    w.U16(0);
    w.U32(0xFFFFFFFFu);  // table name: none
    w.U32(0xFFFFFFFFu);  // schema name: none
    w.U32(name_offset);  // column name
    w.U32(name_offset);  // display name: the same
    std::string cesu;
    (void)Utf8ToCesu8(c.name, cesu);
    name_offset += static_cast<std::uint32_t>(1 + cesu.size());
  }
  for (const Column& c : columns) {
    std::string cesu;
    (void)Utf8ToCesu8(c.name, cesu);
    w.U8(static_cast<std::uint8_t>(cesu.size()));
    w.Bytes(cesu);
  }
  return out;
}

}  // namespace

Result<ResultData> EncodeResult(std::vector<Column> columns, const nlohmann::json& rows,
                                std::vector<VaryRule> vary) {
  ResultData result;
  // The rules get their final place on the heap before any pointer to them is taken; rule_of and
  // each VaryPoint point into this vector, so it must not grow afterwards.
  auto rules = std::make_shared<std::vector<VaryRule>>(std::move(vary));
  std::vector<const VaryRule*> rule_of(columns.size(), nullptr);
  for (const VaryRule& r : *rules) {
    if (r.column >= columns.size()) return Status::Error("vary: no such column");
    // With two rules for one column, the later one wins.
    rule_of[r.column] = &r;
  }
  if (!rows.is_null() && !rows.is_array()) return Status::Error("rows: must be an array");
  const std::size_t n = columns.size();

  // The type codes per encoding; an encoding identical to an earlier one reuses it.
  std::array<std::vector<TypeCode>, kEncodingCount> codes;
  // owner[e] is the encoding whose buffer e uses. If encodings 0 and 1 have equal codes and 2
  // differs, owner becomes {0, 0, 2} and distinct {0, 2}.
  std::array<int, kEncodingCount> owner{};
  std::vector<int> distinct;
  for (int e = 0; e < kEncodingCount; ++e) {
    for (const Column& c : columns) codes[e].push_back(WireType(c.type, static_cast<Encoding>(e)));
    owner[e] = e;
    for (int d : distinct) {
      if (codes[d] == codes[e]) owner[e] = d;
    }
    if (owner[e] == e) distinct.push_back(e);
  }
  std::array<std::shared_ptr<EncodedRows>, kEncodingCount> built;
  // Entries that are not in distinct stay null here and are reached only through owner.
  for (int e : distinct) built[e] = std::make_shared<EncodedRows>();

  std::vector<ColumnStats> stats(n);
  Cell cell;
  const std::size_t row_count = rows.is_array() ? rows.size() : 0;
  for (int e : distinct) built[e]->row_end.reserve(row_count);
  for (std::size_t r = 0; r < row_count; ++r) {
    const nlohmann::json& row = rows[r];
    const std::string where = "rows[" + std::to_string(r) + "]";
    if (!row.is_array() || row.size() != n) {
      return Status::Error(where + ": must be an array of " + std::to_string(n) + " values");
    }
    for (std::size_t i = 0; i < n; ++i) {
      const Column& col = columns[i];
      Status s = ParseCell(row[i], col.type, cell);
      if (!s.ok()) return s.Wrap(where + "[" + std::to_string(i) + "] (column " + col.name + ")");
      std::uint8_t alphanum_length = 0;
      if (!cell.null) {
        ColumnStats& st = stats[i];
        if (IsTextType(col.type)) {
          const std::int32_t len = CesuLength(cell.bytes);
          st.max_length = std::max(st.max_length, len);
          // The declared length, or the value's own when none is declared, capped at 127: a
          // 5-character value in a column declared as 10 gives 10.
          alphanum_length =
              static_cast<std::uint8_t>(std::min(col.length >= 0 ? col.length : len, 127));
        } else if (col.type == SqlType::kVarBinary) {
          st.max_length = std::max(st.max_length, static_cast<std::int32_t>(cell.bytes.size()));
        } else if (col.type == SqlType::kDecimal) {
          // The scale is the negated exponent; whole numbers with an exponent of 0 or more leave
          // the maximum at 0 or above.
          st.max_scale = std::max(st.max_scale, -cell.decimal.exponent);
        }
      }
      for (int e : distinct) {
        std::vector<std::uint8_t>& data = built[e]->data;
        // Must run before EncodeCell, while data.size() is still the cell's start. With 12 bytes
        // already written, an integer's point is 13, past its indicator byte, and a DOUBLE's is
        // 12. NULL cells get no point and so stay NULL in every execution.
        if (rule_of[i] != nullptr && !cell.null) {
          const bool integer = IsIntegerType(col.type);
          built[e]->vary.push_back(
              {data.size() + (integer ? 1 : 0), codes[e][i], rule_of[i], cell.integer, cell.real});
        }
        hdb::ByteWriter w(data);
        EncodeCell(cell, codes[e][i], alphanum_length, w);
      }
    }
    for (int e : distinct) built[e]->row_end.push_back(built[e]->data.size());
  }
  for (int e : distinct) {
    // The statistics cover all rows only now, and they are shared by the encodings; just the type
    // codes differ.
    built[e]->metadata = EncodeMetadata(columns, codes[e], stats);
    built[e]->data.shrink_to_fit();
  }
  for (int e = 0; e < kEncodingCount; ++e) result.encodings[e] = built[owner[e]];
  result.row_count = row_count;
  result.columns = std::move(columns);
  // Left null without rules, which lets ForExecution return at once.
  if (!rules->empty()) result.vary = std::move(rules);
  return result;
}

std::shared_ptr<const EncodedRows> ResultData::ForExecution(Encoding e,
                                                            std::int64_t execution) const {
  const std::shared_ptr<const EncodedRows>& base = encodings[static_cast<int>(e)];
  if (!vary || base->vary.empty() || execution == 0) return base;
  // The whole encoding is copied because other executions share the base. Values are overwritten
  // with the same width, so row_end and the metadata stay valid.
  auto copy = std::make_shared<EncodedRows>(*base);
  const double k = static_cast<double>(execution);
  for (const VaryPoint& p : base->vary) {
    // Computed from the fixture's value, not from the previous execution, so calls may come in any
    // order. With step 2 and swing 5, execution 3 adds 3 × 2 + 5 = 11 and execution 4 adds 8.
    const double delta = k * p.rule->step + ((execution & 1) != 0 ? p.rule->swing : 0.0);
    std::uint8_t* at = copy->data.data() + p.offset;
    const auto put = [&](auto value) {
      // Little-endian whatever the host's byte order.
      using T = decltype(value);
      std::uint64_t bits = 0;
      if constexpr (std::is_same_v<T, float>) {
        std::uint32_t b32;
        std::memcpy(&b32, &value, sizeof b32);
        bits = b32;
      } else if constexpr (std::is_same_v<T, double>) {
        std::memcpy(&bits, &value, sizeof bits);
      } else {
        // Negative values are sign-extended, and the loop below writes just the low bytes: -2 as a
        // SMALLINT becomes FE FF.
        bits = static_cast<std::uint64_t>(value);
      }
      for (std::size_t b = 0; b < sizeof value; ++b)
        at[b] = static_cast<std::uint8_t>(bits >> (8 * b));
    };
    const auto drift = [&](double lo, double hi) {
      // Clamping comes before the conversion, since casting an out-of-range double to an integer
      // is undefined. A TINYINT of 250 with a delta of 11 gives 255; a fraction is cut towards
      // zero, so 12.7 gives 12.
      const double v = std::clamp(static_cast<double>(p.integer) + delta, lo, hi);
      // The top of the BIGINT range is not a double; stay just inside it.
      return v >= 9.2233720368547748e18 ? std::numeric_limits<std::int64_t>::max()
                                        : static_cast<std::int64_t>(v);
    };
    switch (p.code) {
      case TypeCode::kTinyInt:
        put(static_cast<std::uint8_t>(drift(0, 255)));
        break;
      case TypeCode::kSmallInt:
        put(static_cast<std::int16_t>(drift(-32768, 32767)));
        break;
      case TypeCode::kInteger:
        put(static_cast<std::int32_t>(drift(-2147483648.0, 2147483647.0)));
        break;
      case TypeCode::kBigInt:
        // Both bounds are the doubles ±2^63. The lower one converts exactly; the upper one does
        // not fit and is replaced in drift.
        put(drift(-9.2233720368547758e18, 9.2233720368547758e18));
        break;
      case TypeCode::kReal:
        put(static_cast<float>(p.real + delta));
        break;
      case TypeCode::kDouble:
        put(p.real + delta);
        break;
      default:
        break;
    }
  }
  return copy;
}

}  // namespace moltrix::hdbsim
