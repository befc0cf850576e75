// The local AI assistant's commands: the task, the AI-assisted search query, the provider
// overview, the server's start, the update overview, the memory size and the model download.
#include "commands.hpp"
#include "pelinar/app/events.hpp"
#include "pelinar/core/ai_models.hpp"
#include "pelinar/core/ai_search.hpp"
#include "pelinar/core/ai_status.hpp"
#include "pelinar/core/ai_task.hpp"
#include "pelinar/core/ollama_pull.hpp"
#include "pelinar/core/profile.hpp"

namespace pelinar::app {

namespace {

// Connects the assistant's commands to the core's AI functions and the local model server. The
// commands for status, server start and updates first take the AI part of the settings document
// through ai_settings, while the task, the search query and the download hand the store itself to
// the core. The settings are loaded anew on each call, so a saved change counts from the next
// command on. Starting the server and downloading a model both answer with a list of names, built
// by names_answer.
core::Result<core::AiNastavenie> ai_settings(Invocation& in) {
  auto profile = core::load_profile(*in.state->db);
  if (!profile) return std::unexpected(profile.error());
  // `profile` is a local copy that ends here, so its AI part can be moved out instead of copied.
  return std::move(profile->ai);
}

Answer names_answer(const std::vector<std::string>& names) { return answer_json(core::json::Value(names)); }

}  // namespace

void register_ai_commands(Dispatcher& d) {
  d.add({"ai_run", Mode::Async, true, [](Invocation& in) -> Answer {
           core::AiUloha uloha;
           // Pairs each argument name with the address of the field it fills, so that the four
           // required texts share one check. They are read in this order and the first failure
           // ends the command: with both "text" and "lang" missing, the error is about "text". The
           // pairs must all have the same type, so a field that is not a string cannot join the
           // list.
           for (auto [key, field] : {std::pair{"task", &uloha.task}, std::pair{"text", &uloha.text},
                                     std::pair{"extra", &uloha.extra}, std::pair{"lang", &uloha.lang}}) {
             auto v = in.args.required<std::string>(key);
             if (!v) return std::unexpected(v.error());
             *field = std::move(*v);
           }
           // Two levels of optional: the outer result fails when the value cannot be read, the
           // inner one is empty when no style was given. Only the first ends the command.
           auto styl = in.args.optional<std::optional<core::StylZdroj>>("styl", std::nullopt);
           if (!styl) return std::unexpected(styl.error());
           uloha.styl = std::move(*styl);
           auto result = core::ai_run(*in.state->db, uloha, in.state->session_options());
           if (!result) return answer_error(result.error());
           return answer_json(core::to_json(*result));
         }});

  d.add({"ai_hladanie", Mode::Async, true, [](Invocation& in) -> Answer {
           auto dopyt = in.args.required<std::string>("dopyt");
           if (!dopyt) return std::unexpected(dopyt.error());
           auto filter = core::ai_search_filter(*in.state->db, *dopyt);
           if (!filter) return answer_error(filter.error());
           // The converted filter is already an answer, so it does not go through answer_json as
           // the results of the neighbouring commands do.
           return core::ai_filter_to_json(*filter);
         }});

  d.add({"ai_status", Mode::Async, true, [](Invocation& in) -> Answer {
           auto settings = ai_settings(in);
           if (!settings) return answer_error(settings.error());
           // The overview is answered without an error check of its own; the one failure this
           // handler reports is that of loading the settings.
           return answer_json(core::ai_status_overview(*settings));
         }});

  // Starts the server on the user's request; `enabled` is not consulted.
  d.add({"ai_ollama_spustit", Mode::Async, true, [](Invocation& in) -> Answer {
           auto settings = ai_settings(in);
           if (!settings) return answer_error(settings.error());
           auto server = core::ollama_server_of(*settings);
           // The order matters: the names are asked of the same server, which has to be running
           // before it can list its models. If it cannot be started, that error is the answer and
           // no list is requested.
           if (auto running = core::ensure_ollama_running(server); !running) return answer_error(running.error());
           auto names = core::ollama_model_names(server);
           if (!names) return answer_error(names.error());
           return names_answer(*names);
         }});

  // The overview is the same whether AI is on or off.
  d.add({"ai_aktualizacie", Mode::Async, true, [](Invocation& in) -> Answer {
           auto settings = ai_settings(in);
           if (!settings) return answer_error(settings.error());
           auto overview =
               core::ollama_update_overview(core::ollama_server_of(*settings), core::installed_ram_gb(),
                                            in.state->services.ollama_hosts, in.state->services.trust_anchors);
           // Added after the core has built its part, since ollama_update_overview is given
           // nothing about the platform's own model. The value is the same one that ai_apple_info
           // answers.
           overview["apple"] = core::apple_ai_info();
           return answer_json(overview);
         }});

  d.add({"ai_ram_gb", Mode::Sync, false,
         [](Invocation&) -> Answer { return answer_json(core::json::Value(core::installed_ram_gb())); }});

  // Progress goes to the window as "pelinar://ai-pull" from this job's thread, in order.
  d.add({"ai_ollama_stiahnut", Mode::Async, true, [](Invocation& in) -> Answer {
           auto model = in.args.required<std::string>("model");
           if (!model) return std::unexpected(model.error());
           // The sink is empty when no WindowEvents is registered, as in a headless run. The
           // download then goes on without progress events, and the final list of names is still
           // answered.
           auto sink = in.managed.get<WindowEvents>();
           // The callback holds `sink` by reference, so it may be called only while this handler
           // runs. The payload arrives as an Ordered document but the event takes a Value, so it
           // is written out as text and parsed again.
           auto names = core::ollama_pull(*in.state->db, *model, [&sink](const core::json::Ordered& payload) {
             if (sink) sink->emit("pelinar://ai-pull", core::json::Value::parse(core::json::dump(payload)));
           });
           if (!names) return answer_error(names.error());
           return names_answer(*names);
         }});
}

}  // namespace pelinar::app
