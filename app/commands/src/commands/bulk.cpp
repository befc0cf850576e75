// One action on many messages of several folders and accounts.
#include "commands.hpp"
#include "pelinar/core/bulk_actions.hpp"

namespace pelinar::core::json {
// The targets: an object of texts.
template <>
struct Reader<BulkTargets> {
  // Lets one call act on many messages by reading the references, the action and its targets and
  // passing them to core::bulk together. The Reader specialisation is what makes
  // `required<BulkTargets>` possible, so it has to stand before the command that uses it.
  static std::string expected() { return "a map"; }
  static std::expected<BulkTargets, std::string> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, expected()));
    BulkTargets out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The first value that is not a text ends the reading, so a partly filled map never gets
      // out: {"a": "x", "b": 3} gives an error, not a map with "a" alone.
      auto text = value_as<std::string>(*it);
      if (!text) return std::unexpected(text.error());
      out.emplace(it.key(), std::move(*text));
    }
    return out;
  }
};
}  // namespace pelinar::core::json

namespace pelinar::app {

void register_bulk_commands(Dispatcher& d) {
  d.add({"bulk", Mode::Async, true, [](Invocation& in) -> Answer {
           auto refs = in.args.required<std::vector<core::Ref>>("refs");
           if (!refs) return std::unexpected(refs.error());
           auto action = in.args.required<std::string>("action");
           if (!action) return std::unexpected(action.error());
           // Required whatever the action is; a caller with nothing to name sends {}, which reads
           // as an empty map.
           auto targets = in.args.required<core::BulkTargets>("targets");
           if (!targets) return std::unexpected(targets.error());
           auto count = core::bulk(*in.state->db, *refs, *action, *targets, in.state->session_options());
           if (!count) return answer_error(count.error());
           return std::to_string(*count);
         }});
}

}  // namespace pelinar::app
