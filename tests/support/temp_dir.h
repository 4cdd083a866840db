// A private temporary folder for one test, removed with everything in it when the
// object goes. Not thread-safe to remove while others write into it.
#pragma once

#include <string>

namespace moltrix::testing {

class TempDir {
 public:
  // Made under $TMPDIR (else /tmp) as "moltrix-PREFIX-XXXXXX", mode 0700; path() is empty
  // when it could not be made.
  explicit TempDir(const std::string& prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` to the file `name` in the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace moltrix::testing
