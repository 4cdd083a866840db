// Feeds arbitrary bytes to the reply decoder: message layout, every part kind the client
// reads, and row decoding against the metadata the message itself carries (or, without
// metadata, against column types taken from the input's first bytes).
#include <cstddef>
#include <cstdint>
#include <span>

#include "hdb/auth_fields.h"
#include "hdb/error_part.h"
#include "hdb/metadata.h"
#include "hdb/options.h"
#include "hdb/values.h"
#include "hdb/wire.h"

using namespace moltrix::hdb;

namespace {

void DecodeRows(std::span<const std::uint8_t> rows, std::int32_t count,
                const std::vector<ColumnMetadata>& columns) {
  if (columns.empty()) return;
  ByteReader r(rows);
  Cell cell;
  for (std::int32_t i = 0; i < count && r.ok(); ++i) {
    for (const ColumnMetadata& c : columns) {
      if (!DecodeCell(r, c, 8, cell)) return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  // Column types for part-less row decoding: the first byte counts them.
  std::vector<ColumnMetadata> guessed;
  if (size > 1) {
    std::size_t n = 1 + data[0] % 8;
    for (std::size_t i = 0; i < n && 1 + i < size; ++i) {
      ColumnMetadata c;
      c.type = static_cast<TypeCode>(data[1 + i] & 0x7f);
      if (IsDecodableType(c.type)) guessed.push_back(c);
    }
    DecodeRows(in.subspan(1 + n < size ? 1 + n : size), 64, guessed);
  }

  moltrix::Result<Message> m = ParseMessage(in);
  if (!m.ok()) return 0;
  for (const Segment& seg : m->segments) {
    std::vector<ColumnMetadata> columns;
    for (const Part& p : seg.parts) {
      switch (p.kind) {
        case PartKind::kResultSetMetadata: {
          auto md = DecodeResultSetMetadata(p.data, p.argument_count);
          if (md.ok()) columns = std::move(*md);
          break;
        }
        case PartKind::kResultSet:
          DecodeRows(p.data, p.argument_count, columns);
          break;
        case PartKind::kError:
          DecodeErrors(p.data, p.argument_count).status().IgnoreError();
          break;
        case PartKind::kConnectOptions:
        case PartKind::kStatementContext:
        case PartKind::kTransactionFlags:
          DecodeOptions(p.data, p.argument_count).status().IgnoreError();
          break;
        case PartKind::kAuthentication: {
          auto fields = DecodeFieldList(p.data);
          if (fields.ok()) {
            for (Field f : *fields) DecodeFieldList(f, true).status().IgnoreError();
          }
          break;
        }
        default:
          break;
      }
    }
  }
  return 0;
}
