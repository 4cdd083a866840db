// The system's own name service, silent: in a private network and mount namespace whose
// resolv.conf names a loopback server that never answers, a ping with a 2-second time-out
// must fail within 2.5 seconds with a lookup time-out. Skipped where the test cannot make
// the namespaces (no user namespaces, no permission to mount).
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "hdb/db.h"

namespace moltrix::hdb {
namespace {

constexpr int kCannotIsolate = 77;

bool WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// Private namespaces for this process: as root directly, else through a user namespace.
bool Isolate() {
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0) return false;
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // Loopback up, so the silent server can be reached (and never answers).
  int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 &&
            (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0);
  if (s >= 0) ::close(s);
  return up;
}

// A name server on 127.0.0.1:53 (UDP and TCP) that takes queries and never answers.
bool SilentNameServer() {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
  int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
  return udp >= 0 && tcp >= 0 && ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
         ::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(tcp, 16) == 0;
}

// Puts `text` in place of /etc/NAME for this mount namespace.
bool Overlay(const std::string& name, const std::string& text, const std::string& dir) {
  const std::string file = dir + "/" + name;
  const std::string target = "/etc/" + name;
  return WriteFile(file, text) && ::access(target.c_str(), F_OK) == 0 &&
         ::mount(file.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// In the child: isolate, then ping; writes "MILLISECONDS MESSAGE" to `out`.
[[noreturn]] void PingInSilentNetwork(int out, const std::string& dir) {
  if (!Isolate() || !SilentNameServer() ||
      !Overlay("resolv.conf", "nameserver 127.0.0.1\noptions timeout:15 attempts:2\n", dir) ||
      !Overlay("nsswitch.conf", "hosts: files dns\n", dir)) {
    ::_exit(kCannotIsolate);
  }
  auto db = Db::Open("hdb://u:pw@hana.moltrix-test.example:30015?timeout=2");
  const auto start = std::chrono::steady_clock::now();
  const std::string message = db.ok() ? (*db)->Ping().message() : db.status().message();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  const std::string line = std::to_string(ms) + " " + message;
  ssize_t w = ::write(out, line.data(), line.size());
  (void)w;
  ::_exit(0);  // the abandoned lookup's thread goes with the process
}

TEST(ResolverNetns, SilentNameServiceFailsThePingWithinItsTimeout) {
  char dir_template[] = "/tmp/moltrix_netns_XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(pipe_fds[0]);
    PingInSilentNetwork(pipe_fds[1], dir);
  }
  ::close(pipe_fds[1]);
  // Waits for the child's report (bounded: a lookup that ignores the time-out would take
  // 30 s against this resolv.conf).
  std::string report;
  pollfd p{pipe_fds[0], POLLIN, 0};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < give_up) {
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    report.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::remove((dir + "/resolv.conf").c_str());
  std::remove((dir + "/nsswitch.conf").c_str());
  ::rmdir(dir.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotIsolate) {
    GTEST_SKIP() << "cannot make a private network and mount namespace here";
  }
  ASSERT_FALSE(report.empty()) << "no answer within 10 s";
  const long ms = std::stol(report);
  const std::string message = report.substr(report.find(' ') + 1);
  EXPECT_EQ(message, "dial tcp: lookup hana.moltrix-test.example: i/o timeout");
  EXPECT_GE(ms, 1900);
  EXPECT_LT(ms, 2500);
}

}  // namespace
}  // namespace moltrix::hdb
