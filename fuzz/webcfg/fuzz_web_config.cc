// Any bytes as a web configuration file, and as an Authorization header value: reading
// must end with settings or an error naming the file, never crash or hang. File names
// in the input are only recorded, not opened.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/basic_auth.h"
#include "webcfg/web_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  moltrix::Result<moltrix::webcfg::WebConfig> config =
      moltrix::webcfg::ParseWebConfig(text, "/fuzz/web.yml");
  if (!config.ok() && config.status().message().rfind("web config file /fuzz/web.yml: ", 0) != 0) {
    __builtin_trap();
  }
  std::optional<moltrix::http::Credentials> given = moltrix::http::ParseBasicAuthorization(text);
  if (given && given->user.find(':') != std::string::npos) __builtin_trap();
  return 0;
}
