// Any text as a connection string: ParseDsn returns a value or an error, never crashes,
// and a string it accepts says TLS is on whenever it names a TLS server name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hdb/dsn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  moltrix::Result<moltrix::hdb::Dsn> dsn = moltrix::hdb::ParseDsn(text);
  if (dsn.ok() && !dsn->tls.server_name.empty() && !dsn->tls.enabled) std::abort();
  return 0;
}
