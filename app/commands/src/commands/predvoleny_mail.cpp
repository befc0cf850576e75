// The mailto queue's command and the default-mail-app commands. Making the program the default
// mail application from within it is not offered in this version: the status says so and the
// request fails with a fixed sentence. (The program still registers itself as a handler of
// mailto: links through its .desktop file.)
#include <fmt/format.h>

#include "commands.hpp"
#include "pelinar/app/predvoleny_mail.hpp"

namespace pelinar::app {

void register_predvoleny_mail_commands(Dispatcher& d) {
  d.add({"mailto_cakajuce", Mode::Sync, false, [](Invocation& in) -> Answer {
           auto queue = in.managed.get<MailtoFronta>();
           if (!queue)
             return std::unexpected(fmt::format(
                 "state not managed for field `f` on command `{}`. You must call `.manage()` before using this command",
                 in.command));
           return answer_json(core::json::Value(queue->take()));
         }});
  d.add({"predvoleny_mail_stav", Mode::Async, false, [](Invocation&) -> Answer {
           core::json::Ordered status = {{"podporovane", false},
                                         {"je_pelinar", false},
                                         {"aplikacia", ""},
                                         {"cesta", ""},
                                         {"tato_cesta", ""}};
           return answer_json(status);
         }});
  d.add({"predvoleny_mail_nastav", Mode::Async, false, [](Invocation&) -> Answer {
           return std::unexpected(std::string("Nastavenie predvoleného e-mailu z appky je zatiaľ len na Macu."));
         }});
}

}  // namespace pelinar::app
