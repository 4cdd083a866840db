// moltrix: a Prometheus exporter for SAP HANA.
//
// Start-up: declare the flags, read the database settings from the environment, parse
// the command line, set the log threshold, check the TLS and password-file settings (a
// fatal log line, exit status 1, when one is not understood), write the start-up lines, fix the
// enabled collectors, register the two routes, read the web configuration file when one is
// given (a fatal log line, exit status 1, for any fault in it) and serve on the listen address
// until the listener fails (a fatal log line, exit status 1). No signal handling: a signal ends
// the process by its default action, except that with a web configuration file SIGHUP reads
// that file again.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/allocator.h"
#include "cli/app.h"
#include "collector/collector.h"
#include "collector/db_settings.h"
#include "collector/exporter.h"
#include "config.h"
#include "http/landing.h"
#include "http/metrics_handler.h"
#include "http/router.h"
#include "http/server.h"
#include "http/web_guard.h"
#include "log/log.h"
#include "startup/startup.h"
#include "webcfg/reloader.h"
#include "webcfg/web_config.h"

namespace moltrix {
namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// Every connection holds a descriptor; an exporter run by hand or by an init system
// other than the shipped unit still gets all the descriptors it may have.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  rlim_t wanted = limit.rlim_max;
  if (wanted == RLIM_INFINITY) {
    // The kernel refuses more than fs.nr_open descriptors.
    wanted = 1 << 20;
    if (std::FILE* f = std::fopen("/proc/sys/fs/nr_open", "r")) {
      unsigned long long nr_open = 0;
      if (std::fscanf(f, "%llu", &nr_open) == 1 && nr_open > 0) wanted = nr_open;
      std::fclose(f);
    }
  }
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);  // keeps the old limit if refused: nothing depends on it
}

int Run(int argc, char** argv) {
  cli::App app(argc > 0 ? argv[0] : "moltrix");

  std::string listen_address;
  std::string log_level;
  app.Text("web.listen-address", "Address to listen on for web interface and telemetry.", ":9460",
           &listen_address);
  app.Text("log.level", "Set log level", "info", &log_level);
  std::string web_config_file;
  app.UnlistedText("web.config.file",
                   "Path to a web configuration file that can enable TLS and basic "
                   "authentication.",
                   "", &web_config_file);

  // One switch per catalogue collector; scraper_flags[i] belongs to scrapers[i].
  const std::vector<const collector::Scraper*>& scrapers = collector::Scrapers();
  auto scraper_flags = std::make_unique<bool[]>(scrapers.size());
  for (size_t i = 0; i < scrapers.size(); ++i) {
    app.Switch("collect." + std::string(scrapers[i]->Name()), std::string(scrapers[i]->Help()),
               true, &scraper_flags[i]);
  }

  // The one settings record. It, the enabled collectors and the routes live in this
  // frame, which serving never leaves: the process ends by a fatal line or a signal.
  Config c;
  c.Databases.Host = Env("HOST");
  c.Databases.Port = Env("PORT");
  c.Databases.User = Env("USER");
  c.Databases.Password = Env("PASS");
  c.Databases.Timeout = Env("TIMEOUT");
  // TLS to the database and the password from a file: read now, checked once the command
  // line has been read.
  collector::DatabaseEnv db_env;
  db_env.tls = Env("TLS");
  db_env.tls_ca_file = Env("TLS_CA_FILE");
  db_env.tls_server_name = Env("TLS_SERVER_NAME");
  db_env.tls_insecure_skip_verify = Env("TLS_INSECURE_SKIP_VERIFY");
  db_env.pass_file = Env("PASS_FILE");

  app.Version(startup::VersionText(startup::ThisBuild()));
  app.HelpShort('h');

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (std::optional<int> exit_status = app.Parse(args)) return *exit_status;

  if (std::optional<logging::Level> level = startup::ParseLogLevel(log_level)) {
    logging::SetLevel(*level);
  } else {
    logging::WithField("log-level-value", log_level)
        .Warning("invalid log level from env var, using info");
    logging::SetLevel(logging::Level::kInfo);
  }

  if (Status s = collector::ResolveDatabaseSettings(db_env, c.Databases); !s.ok()) {
    logging::Fatal(s.message());
  }

  logging::Debugf("database config: %s", startup::MaskedDatabaseConfig(c.Databases).c_str());
  if (const collector::TlsNotice tls = collector::DescribeTls(c.Databases); !tls.info.empty()) {
    logging::Info(tls.info);
    if (!tls.warning.empty()) logging::Warning(tls.warning);
  }

  const std::string landing_page = http::LandingPage();

  const startup::BuildInfo build = startup::ThisBuild();
  auto text = [](std::string_view v) { return std::string(v); };
  logging::Infof("Starting moltrix (version=%s, branch=%s, revision=%s)",
                 text(build.version).c_str(), text(build.branch).c_str(),
                 text(startup::EffectiveRevision(build)).c_str());
  logging::Infof("Build context (%s=%s, platform=%s, user=%s, date=%s, tags=%s)",
                 text(build.toolchain).c_str(), text(build.toolchain_version).c_str(),
                 text(build.platform).c_str(), text(build.build_user).c_str(),
                 text(build.build_date).c_str(), text(build.build_tags).c_str());
  logging::Info("Enabled scrapers:");

  std::vector<const collector::Scraper*> enabled_scrapers;
  for (size_t i = 0; i < scrapers.size(); ++i) {
    if (!scraper_flags[i]) continue;
    logging::Infof(" --collect.%s", std::string(scrapers[i]->Name()).c_str());
    enabled_scrapers.push_back(scrapers[i]);
  }

  http::Router router;
  http::MetricsPageOptions metrics_page;
  metrics_page.factory = [&enabled_scrapers, &c]() -> std::shared_ptr<metrics::Collector> {
    return collector::Exporter::New(enabled_scrapers, c.Databases);
  };
  router.Handle("/metrics", http::MetricsHandler(std::move(metrics_page)));
  router.HandleOthers(http::LandingHandler(landing_page));

  // The web configuration file, when given, is read whole before the listener opens;
  // any fault in it ends the program here.
  http::Handler handler = router.AsHandler();
  http::ServerOptions server_options;
  std::unique_ptr<webcfg::Reloader> reloader;
  if (!web_config_file.empty()) {
    Result<webcfg::WebConfig> web = webcfg::LoadWebConfig(web_config_file);
    if (!web.ok()) logging::Fatal(web.status().message());
    for (const std::string& warning : web->warnings) logging::Warning(warning);
    Result<std::shared_ptr<http::WebGuard>> guard = http::WebGuard::Make(web->settings);
    if (!guard.ok()) logging::Fatal(guard.status().message());
    std::shared_ptr<http::WebGuard> g = *guard;
    if (g->serves_tls()) {
      server_options.tls = [g] { return g->tls(); };
      logging::Info("The endpoint serves HTTPS, as set in", web_config_file);
    } else {
      logging::Info("The endpoint serves plain HTTP: no tls_server_config in", web_config_file);
      if (!web->settings.users.empty()) {
        logging::Warning(
            "basic_auth_users without tls_server_config: passwords cross the "
            "network in clear text");
      }
    }
    handler = g->Guard(std::move(handler));
    Result<std::unique_ptr<webcfg::Reloader>> started = webcfg::Reloader::Start(
        web_config_file, *web,
        [g](const webcfg::WebConfig& next) { return g->Update(next.settings); });
    if (!started.ok()) logging::Fatal(started.status().message());
    reloader = std::move(started.value());
  }

  // Line style keeps the address whole, bytes a printf %s would stop at included.
  logging::Info("Listening on", listen_address);

  RaiseOpenFileLimit();
  Result<std::unique_ptr<http::Server>> server =
      http::Server::Listen(listen_address, std::move(handler), std::move(server_options));
  if (!server.ok()) logging::Fatal(server.status().message());
  Status served = (*server)->Serve();
  logging::Fatal(served.message());
}

}  // namespace
}  // namespace moltrix

int main(int argc, char** argv) {
  moltrix::BoundAllocator();
  return moltrix::Run(argc, argv);
}
