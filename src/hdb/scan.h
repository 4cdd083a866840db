// Storing a decoded value into a row target, with the conversions and error texts of
// Go's database/sql (the texts collectors and logs already know):
//   NULL into text/number: "converting NULL to string is unsupported" / "... float64 ...";
//   text into number: `converting driver.Value type string ("abc") to a float64: invalid syntax`;
//   exact decimals (DECIMAL, FIXED*) are refused by every target.
// Numbers and times are written without heap allocation once a target's text has
// capacity. Pure functions; thread-safe.
#pragma once

#include <span>

#include "base/status.h"
#include "hdb/db.h"
#include "hdb/values.h"

namespace moltrix::hdb {

// Stores `cell` into `target`; on failure returns the reason (without column context).
Status StoreCell(const Cell& cell, const RowTarget& target);

// Stores a row; fails at the leftmost column that cannot be stored with
// "sql: Scan error on column index %d, name %q: REASON".
Status StoreRow(std::span<const Cell> cells, std::span<const ColumnInfo> columns,
                std::span<const RowTarget> targets);

}  // namespace moltrix::hdb
