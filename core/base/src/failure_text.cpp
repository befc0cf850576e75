/*
 * Gives common failures one fixed Slovak sentence each, whichever library reported them, and can
 * add the library's own words in brackets.
 */
#include "pelinar/core/failure_text.hpp"

#include <cerrno>

namespace pelinar::core {

std::string_view common_failure_text(CommonFailure failure) {
  switch (failure) {
    case CommonFailure::NameNotFound: return "server s týmto názvom sa nenašiel";
    case CommonFailure::Refused: return "server odmietol spojenie";
    case CommonFailure::TimedOut: return "server neodpovedal včas";
    case CommonFailure::UntrustedCertificate: return "certifikát servera nie je dôveryhodný";
    case CommonFailure::NoApplicationForFile: return "žiadna aplikácia v počítači nevie otvoriť tento typ súboru";
    case CommonFailure::NoApplicationForLink: return "žiadna aplikácia v počítači nevie otvoriť tento odkaz";
  }
  return {};
}

std::string said_in_slovak(CommonFailure failure, std::string_view library_text) {
  std::string_view sentence = common_failure_text(failure);
  // A text that already contains the sentence is returned unchanged, so wrapping twice does not
  // repeat it. Otherwise Refused with "Connection refused" gives "server odmietol spojenie
  // (Connection refused)".
  if (library_text.find(sentence) != std::string_view::npos) return std::string(library_text);
  std::string out(sentence);
  if (!library_text.empty()) {
    out += " (";
    out += library_text;
    out += ')';
  }
  return out;
}

// Only these two codes have a common sentence here; any other gives nullopt, and the caller must
// handle that.
std::optional<CommonFailure> errno_common_failure(int errnum) {
  switch (errnum) {
    case ECONNREFUSED: return CommonFailure::Refused;
    case ETIMEDOUT: return CommonFailure::TimedOut;
    default: return std::nullopt;
  }
}

}  // namespace pelinar::core
