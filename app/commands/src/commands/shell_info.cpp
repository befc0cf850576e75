// The shell's information commands: program version, whether the program may update itself,
// demo-mode start, and the haptic hint (which does nothing on this platform).
#include <cstdlib>

#include "commands.hpp"
#include "pelinar/app/version.hpp"
#include "pelinar/core/text.hpp"

namespace pelinar::app {

namespace {

// An environment variable as text when it is present and valid UTF-8.
std::optional<std::string> env_utf8(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (core::text::lossy_utf8(s) != s) return std::nullopt;
  return s;
}

}  // namespace

bool updates_from_app() { return std::getenv("APP_SANDBOX_CONTAINER_ID") == nullptr; }

void register_shell_info_commands(Dispatcher& d) {
  d.add({"app_version", Mode::Sync, false, [](Invocation&) -> Answer {
           return answer_json(core::json::Value(std::string(kAppVersion)));
         }});
  d.add({"aktualizacie_z_aplikacie", Mode::Sync, false,
         [](Invocation&) -> Answer { return answer_json(core::json::Value(updates_from_app())); }});
  d.add({"ukazka_spustenie", Mode::Sync, false, [](Invocation&) -> Answer {
           bool demo = env_utf8("PELINAR_UKAZKA") == "1";
           std::string scene = env_utf8("PELINAR_SCENA").value_or("");
           return answer_json(core::json::Value::array({demo, scene}));
         }});
  // Reloads the calling window's page afresh: its browsing data cleared, then the same path
  // with a new "?v=" query 50 ms later (after this answer has reached the page).
  d.add({"reload_fresh", Mode::Async, false, [](Invocation& in) -> Answer {
           if (!in.window) return std::unexpected(std::string("current webview is not a WebviewWindow"));
           in.window->clear_browsing_data();
           if (auto ok = in.window->evaluate_script(
                   "setTimeout(() => location.replace(location.pathname + '?v=' + Date.now()), 50)");
               !ok)
             return std::unexpected(ok.error());
           return answer_null();
         }});
  d.add({"haptika", Mode::Sync, false, [](Invocation& in) -> Answer {
           if (auto druh = in.args.required<std::int32_t>("druh"); !druh) return std::unexpected(druh.error());
           return answer_null();
         }});
}

}  // namespace pelinar::app
