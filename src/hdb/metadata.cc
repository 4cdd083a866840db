#include "hdb/metadata.h"

#include <string_view>

#include "hdb/cesu8.h"

namespace moltrix::hdb {
namespace {

constexpr std::size_t kDescriptorSize = 24;
constexpr std::uint32_t kNoName = 0xFFFFFFFF;

Status Malformed(const std::string& what) {
  return Status::Error("malformed result set metadata: " + what);
}

}  // namespace

Status EncodeResultSetMetadata(std::span<const ColumnMetadata> columns, ByteWriter& out) {
  std::vector<std::string> names;  // CESU-8, in order of first use
  std::vector<std::uint32_t> offsets;
  std::uint32_t names_size = 0;
  auto offset_of = [&](const std::string& utf8, bool optional) -> Result<std::uint32_t> {
    if (optional && utf8.empty()) return kNoName;
    std::string cesu = Utf8ToCesu8(utf8);
    if (cesu.size() > 255) return Status::Error("column name longer than 255 bytes: " + utf8);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == cesu) return offsets[i];
    }
    names.push_back(cesu);
    offsets.push_back(names_size);
    names_size += static_cast<std::uint32_t>(1 + cesu.size());
    return offsets.back();
  };
  for (const ColumnMetadata& c : columns) {
    Result<std::uint32_t> table = offset_of(c.table_name, true);
    Result<std::uint32_t> schema = offset_of(c.schema_name, true);
    Result<std::uint32_t> column = offset_of(c.column_name, false);
    Result<std::uint32_t> display = offset_of(c.display_name, false);
    for (const auto* r : {&table, &schema, &column, &display}) {
      if (!r->ok()) return r->status();
    }
    out.U8(c.options);
    out.U8(static_cast<std::uint8_t>(c.type));
    out.I16(c.fraction);
    out.I16(c.length);
    out.U16(0);
    out.U32(*table);
    out.U32(*schema);
    out.U32(*column);
    out.U32(*display);
  }
  for (const std::string& n : names) {
    out.U8(static_cast<std::uint8_t>(n.size()));
    out.Bytes(n);
  }
  return Status::Ok();
}

Result<std::vector<ColumnMetadata>> DecodeResultSetMetadata(std::span<const std::uint8_t> data,
                                                            std::int32_t column_count) {
  if (column_count < 0 || static_cast<std::size_t>(column_count) > data.size() / kDescriptorSize) {
    return Malformed(std::to_string(column_count) + " columns in " + std::to_string(data.size()) +
                     " bytes");
  }
  const std::size_t n = static_cast<std::size_t>(column_count);
  std::span<const std::uint8_t> names = data.subspan(n * kDescriptorSize);
  auto name_at = [&](std::uint32_t offset, std::string& out) -> bool {
    if (offset == kNoName) return true;
    if (offset >= names.size()) return false;
    std::size_t len = names[offset];
    if (len > names.size() - offset - 1) return false;
    AppendCesu8AsUtf8(
        std::string_view(reinterpret_cast<const char*>(names.data()) + offset + 1, len), out);
    return true;
  };
  std::vector<ColumnMetadata> columns(n);
  ByteReader r(data.first(n * kDescriptorSize));
  for (std::size_t i = 0; i < n; ++i) {
    ColumnMetadata& c = columns[i];
    c.options = r.U8();
    c.type = static_cast<TypeCode>(r.U8());
    c.fraction = r.I16();
    c.length = r.I16();
    r.Skip(2);
    std::uint32_t table = r.U32(), schema = r.U32(), column = r.U32(), display = r.U32();
    if (!name_at(table, c.table_name) || !name_at(schema, c.schema_name) ||
        !name_at(column, c.column_name) || !name_at(display, c.display_name)) {
      return Malformed("name offset out of range in column " + std::to_string(i));
    }
  }
  return columns;
}

}  // namespace moltrix::hdb
