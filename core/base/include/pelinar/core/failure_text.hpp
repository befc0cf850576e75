// The common failures of the libraries under the program, said in Slovak.
//
// Owns: the few failures a user meets most often in a library's own English (a server name that
// does not resolve, a refused connection, a time-out, a certificate that is not trusted, no
// application for a file or a link) and the one form they are written in: the Slovak sentence
// first, the library's text after it in parentheses, so the user reads what happened and a report
// still carries the library's exact words. Whoever meets the library's error decides by its code
// which failure it is (net: the resolver, sockets, libcurl and both TLS stacks; the shell: GIO and
// the updater's libcurl). A server's own reply (IMAP, SMTP, an HTTP body) never goes through here,
// and the frame a caller puts around the text ("IMAP: {}", "Zorvelo nedostupné: {}") stays.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelinar::core {

enum class CommonFailure {
  NameNotFound,          // the resolver found no address for the server's name
  Refused,               // the server's machine refused the connection (nothing listens there)
  TimedOut,              // the time for connecting or answering ran out
  UntrustedCertificate,  // the server's certificate failed the checks (issuer, name, validity)
  NoApplicationForFile,  // no program on this computer opens the file's type
  NoApplicationForLink,  // no program on this computer opens the link's kind
};

// The Slovak sentence of a failure, lower case, as it stands after a frame's colon.
std::string_view common_failure_text(CommonFailure failure);

// "{sentence} ({library_text})"; the sentence alone when the library said nothing. A text that
// already carries the sentence is answered as it is, so a failure handed up through two layers is
// said once.
std::string said_in_slovak(CommonFailure failure, std::string_view library_text);

// The failure an OS error number stands for, when it is one of the common ones: ECONNREFUSED is a
// refused connection, ETIMEDOUT a time-out.
std::optional<CommonFailure> errno_common_failure(int errnum);

}  // namespace pelinar::core
