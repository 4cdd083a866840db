// Helpers shared by the hdb tests: hex text and the recorded protocol vectors.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace moltrix::hdb::testing {

inline std::vector<std::uint8_t> FromHex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  int nibble = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (v < 0) continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

inline std::string ToHex(const std::vector<std::uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto c : b) {
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

// One vector file (first line), from tests/hdb/vectors.
inline std::vector<std::uint8_t> Vector(const std::string& name) {
  std::ifstream in(std::string(HDB_VECTORS_DIR) + "/" + name);
  std::string line;
  std::getline(in, line);
  return FromHex(line);
}

// All lines of a vector file, one byte vector each.
inline std::vector<std::vector<std::uint8_t>> VectorLines(const std::string& name) {
  std::ifstream in(std::string(HDB_VECTORS_DIR) + "/" + name);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(FromHex(line));
  }
  return out;
}

}  // namespace moltrix::hdb::testing
