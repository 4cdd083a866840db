#include "cli/app.h"

#include <iostream>

namespace moltrix::cli {

struct App::Impl {
  std::string program;
  Io io;
};

App::App(std::string_view program_path, Io io) : impl_(std::make_unique<Impl>()) {
  impl_->program = std::string(program_path);
  impl_->io = std::move(io);
}
App::~App() = default;

void App::Text(std::string, std::string, std::string default_value, std::string* value) {
  *value = std::move(default_value);
}
void App::Switch(std::string, std::string, bool default_value, bool* value) {
  *value = default_value;
}
void App::Version(std::string) {}
void App::HelpShort(char) {}
std::optional<int> App::Parse(std::span<const std::string>) { return std::nullopt; }
const std::string& App::program() const { return impl_->program; }
std::string App::Usage(int) const { return std::string(); }

}  // namespace moltrix::cli
