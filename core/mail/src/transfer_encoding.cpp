#include "pelinar/core/transfer_encoding.hpp"

namespace pelinar::core {

namespace {

constexpr std::size_t kLongest7bitLine = 75;
constexpr std::size_t kQpLine = 76;

}  // namespace

std::string_view transfer_encoding_name(TransferEncoding e) {
  switch (e) {
    case TransferEncoding::SevenBit: return "7bit";
    case TransferEncoding::QuotedPrintable: return "quoted-printable";
    case TransferEncoding::Base64: break;
  }
  return "base64";
}

void TransferEncodingChooser::feed(std::string_view bytes) {
  // Counted in locals: stores to members inside the loop would be reloaded for every byte, since
  // the bytes are chars and may alias them.
  bool ascii = ascii_, long_line = long_line_;
  std::size_t line = line_, unprintable = unprintable_;
  for (unsigned char c : bytes) {
    ascii &= c < 0x80;
    unprintable += !((c >= 0x20 && c <= 0x7E) || c == '\t');
    // The line feed counts with the line it opens.
    line = c == '\n' ? 1 : line + 1;
    long_line |= line > kLongest7bitLine;
  }
  ascii_ = ascii;
  long_line_ = long_line;
  line_ = line;
  unprintable_ = unprintable;
  total_ += bytes.size();
}

TransferEncoding TransferEncodingChooser::choose(bool binary) const {
  if (ascii_ && !long_line_) return TransferEncoding::SevenBit;
  if (binary && !ascii_) return TransferEncoding::Base64;
  if (unprintable_ * 3 > total_) return TransferEncoding::Base64;
  return TransferEncoding::QuotedPrintable;
}

TransferEncoding choose_transfer_encoding(std::string_view bytes, bool binary) {
  TransferEncodingChooser c;
  c.feed(bytes);
  return c.choose(binary);
}

void append_7bit_body(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + bytes.size() + bytes.size() / 32);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
}

void append_quoted_printable(std::string& out, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + bytes.size() + bytes.size() / 4);
  std::size_t column = 0;
  // Room for `n` more characters on this line, keeping one for a soft break.
  auto ensure = [&](std::size_t n) {
    if (column + n > kQpLine - 1) {
      out += "=\r\n";
      column = 0;
    }
  };
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')) {
      if (c == '\r') ++i;
      out += "\r\n";
      column = 0;
      continue;
    }
    bool at_line_end = i + 1 == bytes.size() || bytes[i + 1] == '\n' ||
                       (bytes[i + 1] == '\r' && i + 2 < bytes.size() && bytes[i + 2] == '\n');
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_line_end);
    if (literal) {
      // The last character of a line may take the soft break's place.
      if (!(at_line_end && column + 1 <= kQpLine)) ensure(1);
      out += static_cast<char>(c);
      ++column;
    } else {
      if (!(at_line_end && column + 3 <= kQpLine)) ensure(3);
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
      column += 3;
    }
  }
}

}  // namespace pelinar::core
