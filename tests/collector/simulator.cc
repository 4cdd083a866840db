/*
 * Runs the simulator as a child process owned by a Simulator object. Start and StartFile differ
 * only in where the fixture comes from; both pass a new object to Launch, which builds the command
 * line, spawns the child and learns its port. A failed launch returns nullptr, and dropping the
 * object cleans up whatever had been started.
 */
#include "simulator.h"

#include "support/event_log.h"

namespace moltrix::testing {

std::string FixtureDir() { return MOLTRIX_FIXTURE_DIR; }

std::unique_ptr<Simulator> Simulator::Start(const std::string& fixture_json, std::string* error,
                                            const std::vector<std::string>& extra_args) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<Simulator> sim(new Simulator());
  const std::string path = sim->dir_.Write("fixture.json", fixture_json);
  return Launch(std::move(sim), path, error, extra_args);
}

std::unique_ptr<Simulator> Simulator::StartFile(const std::string& fixture_path,
                                                std::string* error) {
  return Launch(std::unique_ptr<Simulator>(new Simulator()), fixture_path, error);
}

std::unique_ptr<Simulator> Simulator::Launch(std::unique_ptr<Simulator> sim,
                                             const std::string& fixture_path, std::string* error,
                                             const std::vector<std::string>& extra_args) {
  if (sim->dir_.path().empty()) {
    *error = "no temporary folder";
    return nullptr;
  }
  // Port 0 asks the system for a free port, so simulators running side by side do not collide; the
  // real number is known only once the child reports it.
  std::vector<std::string> args = {"--listen",   "127.0.0.1:0", "--fixture",
                                   fixture_path, "--log",       sim->dir_.File("events.log")};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  sim->child_ = ChildProcess::Start(MOLTRIX_HDBSIM_PATH, args, std::nullopt, error);
  if (!sim->child_) return nullptr;
  sim->port_ = WaitForListeningPort(*sim->child_);
  // 0 marks failure here, as no socket really listens on port 0.
  if (sim->port_ == 0) {
    *error =
        "hdbsim did not report its address; it wrote: " + sim->child_->out() + sim->child_->err();
    return nullptr;  // the destructor ends the process
  }
  return sim;
}

Simulator::~Simulator() {
  // child_ is null if the launch failed early. This body runs before the members are destroyed, so
  // the process is told to end while its folder still exists.
  if (child_) child_->Terminate();
}

DatabaseConfig Simulator::Config(const std::string& user, const std::string& password) const {
  DatabaseConfig c;
  c.Host = "127.0.0.1";
  c.Port = std::to_string(port_);
  c.User = user;
  c.Password = password;
  c.Timeout = "5";
  return c;
}

std::vector<std::string> Simulator::LogLines() const { return ReadLines(dir_.File("events.log")); }

int Simulator::CountWhenAtLeast(const std::string& line, int want) const {
  // The qualified name is needed: unqualified, it would find this member instead of the free
  // function.
  return moltrix::testing::CountWhenAtLeast(dir_.File("events.log"), line, want, /*whole=*/true,
                                            std::chrono::seconds(5));
}

}  // namespace moltrix::testing
