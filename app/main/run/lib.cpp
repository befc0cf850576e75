// run: the program's start. Assembles the desktop shell (managed state, plug-ins, the command
// dispatcher, the setup hook), builds the generated application context on a thread of its own
// with an 8 MiB stack, and hands the main thread to the shell's event loop for the rest of the
// process's life. Everything afterwards happens in the callbacks installed here.
#include "run/run.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

#include "pelinar/app/commands.hpp"
#include "pelinar/app/events.hpp"
#include "pelinar/app/predvoleny_mail.hpp"
#include "pelinar/app/runtime.hpp"
#include "pelinar/app/setup.hpp"
#include "pelinar/core/store.hpp"
#include "pelinar/shell/plugins.hpp"
#include "pelinar/shell/shell.hpp"
#include "pelinar/core/tls.hpp"

namespace pelinar::app {

namespace {

// One process per data directory: a second one would run a second scheduler on the same
// database. The lock lives as long as the process (and is not inherited over a restart's exec).
std::expected<void, std::string> lock_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("priečinok {} sa nedá otvoriť: {}", dir.string(), std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return std::unexpected(fmt::format("Pelinar už beží nad priečinkom {}", dir.string()));
    return std::unexpected(fmt::format("priečinok {} sa nedá zamknúť: {}", dir.string(), std::strerror(e)));
  }
  return {};  // fd stays open on purpose
}

// setup_app: called once by the shell on the main thread, after the window "main" exists and
// before the page's first command is handled. The scheduler starts only once this process holds
// the data directory.
std::expected<void, std::string> setup_app(shell::AppHandle& app, Runtime& runtime, Services services) {
  if (auto locked = lock_data_dir(core::app_data_dir()); !locked)
    return std::unexpected("Pelinar sa nespustil: " + locked.error());
  app.managed().manage(std::make_shared<WindowEvents>(WindowEvents{
      [&app](std::string_view name, const core::json::Value& payload) { (void)app.emit(name, payload); }}));
  if (auto ready = setup_headless(app.managed(), std::move(services)); !ready) return ready;
  start_scheduler(runtime, app.managed(), [&app](std::string_view event, const core::json::Value& payload) {
    (void)app.emit(event, payload);  // a page that is not listening is no failure of the scheduler
  });
  return {};
}

// on_run_event: acts only on the system's request to open URLs (mailto: links); every other
// run event is left to the shell.
void on_run_event(shell::AppHandle& app, const shell::RunEvent& event) {
  if (event.kind != shell::RunEvent::Kind::Opened) return;
  open_urls(app.managed(), event.urls,
            MailtoTarget{[&app] { (void)app.emit("pelinar://mailto", nullptr); },
                         [&app] {
                           if (auto* w = app.window("main")) {
                             w->unminimize();
                             w->show();
                             w->set_focus();
                           }
                         }});
}

}  // namespace

int run(int argc, char** argv, Services services) {
  // Before any secret is read: a crash must not write the process's memory (the vault's
  // passwords among it) into a core file.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // Then: TLS clients that take the process-wide default (SMTP's own TLS, the updater) offer
  // X25519MLKEM768 only. An earlier install is kept.
  (void)core::install_default_tls_provider();
  // Destroyed in reverse: the shell (and its plug-ins), the dispatcher, the runtime, the
  // managed state. The runtime is shut down explicitly before any of them goes.
  ManagedState managed;
  Runtime runtime;
  shell::Builder builder(managed);

  builder.manage(std::make_shared<MailtoFronta>());
  builder.plugin(shell::opener_plugin()).plugin(shell::process_plugin()).plugin(shell::notification_plugin());
  bool with_updater = std::getenv("APP_SANDBOX_CONTAINER_ID") == nullptr;

  Dispatcher dispatcher(managed, runtime.pool());
  register_commands(dispatcher);
  builder.invoke_handler([&dispatcher](Call call) { return dispatcher.invoke_handler(std::move(call)); });
  builder.setup([&runtime, services = std::move(services)](shell::AppHandle& app) mutable {
    return setup_app(app, runtime, std::move(services));
  });

  auto context = shell::generate_context_on_own_stack(shell::embedded_assets());
  if (!context) {
    std::fprintf(stderr, "error while running Pelinar application: generated context failed: %s\n",
                 context.error().c_str());
    return 1;
  }
  if (with_updater) builder.plugin(shell::updater_plugin(context->updater, runtime.pool()));

  auto shell = builder.build(std::move(*context));
  if (!shell) {
    std::fprintf(stderr, "Pelinar sa nespustil: %s\n", shell.error().debug().c_str());
    return 1;
  }
  int code = (*shell)->run(argc, argv, on_run_event);
  // Every command's and plug-in's work ends here, while what it uses still exists.
  runtime.shutdown();
  return code;
}

}  // namespace pelinar::app
