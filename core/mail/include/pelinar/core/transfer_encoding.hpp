// Content-Transfer-Encoding of a body part: the choice from its bytes and the 7bit and
// quoted-printable writers (base64: base64.hpp). Nothing is ever sent as 8bit.
//
// The choice, in this order:
//   7bit              every byte is ASCII and no line is longer than 75 characters, a line after
//                     the first counted together with the line feed that opens it;
//   base64            an image or attachment holding any byte outside ASCII;
//   base64            more than a third of the bytes are neither printable ASCII nor tab;
//   quoted-printable  otherwise.
// Line breaks in 7bit and quoted-printable bodies go on the wire as CR LF (a CR LF pair, a lone
// line feed and a lone carriage return are each one break).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelinar::core {

enum class TransferEncoding { SevenBit, QuotedPrintable, Base64 };

// "7bit", "quoted-printable", "base64".
std::string_view transfer_encoding_name(TransferEncoding e);

// Looks at a body's bytes piece by piece (so a large attachment need not be held decoded).
class TransferEncodingChooser {
 public:
  void feed(std::string_view bytes);
  // `binary`: the part is an image or attachment.
  TransferEncoding choose(bool binary) const;

 private:
  bool ascii_ = true;
  bool long_line_ = false;
  std::size_t line_ = 0;  // characters of the current line so far
  std::size_t total_ = 0;
  std::size_t unprintable_ = 0;
};

TransferEncoding choose_transfer_encoding(std::string_view bytes, bool binary);

// Appends the body with its line breaks as CR LF; no break after the last line.
void append_7bit_body(std::string& out, std::string_view bytes);

// Appends the quoted-printable form (RFC 2045) in lines of at most 76 characters; no break
// after the last line.
void append_quoted_printable(std::string& out, std::string_view bytes);

}  // namespace pelinar::core
