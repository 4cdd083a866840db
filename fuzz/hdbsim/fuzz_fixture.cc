// Fixture text of any form: parsing either succeeds or returns an error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  moltrix::Result<moltrix::hdbsim::Fixture> f =
      moltrix::hdbsim::ParseFixture(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)f.ok();
  return 0;
}
