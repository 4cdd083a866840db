/*
 * Reads the whole golden file back from disk, even right after writing it, so the caller compares
 * what was really stored.
 */
#include "support/golden.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace moltrix::testing {

std::string Golden(const std::string& path, const std::string& actual) {
  // Being set is enough, even to an empty value.
  if (std::getenv("MOLTRIX_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

}  // namespace moltrix::testing
