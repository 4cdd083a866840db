// The program's real flag set, declared the way start-up declares it, for the parser's
// tests and for the small program the shell tests drive.
#pragma once

#include <array>
#include <deque>
#include <string>
#include <utility>

#include "cli/app.h"

namespace moltrix::cli::testing {

// The order matters: flags are declared, and so offered by completion, in this order, and tests
// index collect by it, 3 being sys_m_disks.
inline constexpr std::array<std::pair<const char*, const char*>, 12> kCollectors = {{
    {"sys_m_host_resource_utilization", "Collect  info from  SYS.M_HOST_RESOURCE_UTILIZATION"},
    {"sys_m_service_statistics", "Collect  info from  SYS.M_SERVICE_STATISTICS"},
    {"sys_m_license", "Collect  info from  sys.m_service_statistics"},
    {"sys_m_disks", "Collect  info from  SYS.M_DISKS;"},
    {"sys_m_shared_memory", "Collect  info from  SYS.M_SHARED_MEMORY;"},
    {"sys_m_cs_tables", "Collect  info from  SYS.M_CS_TABLES;"},
    {"sys_m_service_replication", "Collect  info from  M_SERVICE_REPLICATION;"},
    {"system_config", "Collect  info from  system ini config;"},
    {"sys_m_system_replication", "Collect  info from  SYS.M_SYSTEM_REPLICATION;"},
    {"sys_m_cs_unloads", "Collect  info from  SYS.M_CS_UNLOADS;"},
    {"sys_m_cs_loads", "Collect  info from  SYS.M_CS_LOADS;"},
    {"sys_m_rs_tables", "Collect  info from  SYS.M_RS_TABLES;"},
}};

inline constexpr const char* kVersionText = "moltrix, version 0.1.0 (branch: main, revision: abc)";

// App gets the addresses of these fields, so the object must stay in place and alive from Declare
// until parsing is done.
struct MoltrixFlags {
  std::string listen_address;
  std::string log_level;
  // A deque, because push_back leaves the addresses of earlier elements valid; a vector of bool
  // has no bool elements to point to.
  std::deque<bool> collect;  // in kCollectors order

  void Declare(App& app) {
    app.Text("web.listen-address", "Address to listen on for web interface and telemetry.", ":9460",
             &listen_address);
    app.Text("log.level", "Set log level", "info", &log_level);
    for (const auto& [name, help] : kCollectors) {
      // The false only makes a place to point at; the default given to Switch is true, so a line
      // without collect flags leaves all on. A second Declare would append another set.
      collect.push_back(false);
      app.Switch(std::string("collect.") + name, help, true, &collect.back());
    }
    app.Version(kVersionText);
    app.HelpShort('h');
  }
};

}  // namespace moltrix::cli::testing
