// The mixed mailbox the parse benchmarks share (same seed, same bytes in every benchmark): 400
// messages of plain text, alternative, related with an inline image, mixed with a base64
// attachment, Latin-2 and Windows-1250 bodies, long header blocks with authentication results.
#pragma once

#include <random>
#include <string>
#include <vector>

namespace pelinar::bench {

// Draws each base64 character straight from rng instead of encoding real data. The count is a
// multiple of four, so the text decodes without = padding.
inline std::string base64_block(std::mt19937& rng, std::size_t bytes) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 20000 bytes give 6667 groups, so 26668 characters, 350
  // full lines of 76 and one of 68.
  std::size_t chars = (bytes + 2) / 3 * 4;
  for (std::size_t i = 0; i < chars; ++i) {
    out += k[rng() % 64];
    if (i % 76 == 75) out += "\r\n";
  }
  return out + "\r\n";
}

// Ends without the blank line that closes a header block, because the caller still appends its
// Content-Type fields. It draws from rng once per Received field and once for the Message-ID, so
// changing received shifts every later draw.
inline std::string headers(std::mt19937& rng, int i, int received) {
  std::string h;
  h += "Authentication-Results: mx.posta.example; spf=pass smtp.mailfrom=firma" + std::to_string(i % 50) +
       ".sk; dkim=pass header.d=firma.sk; dmarc=pass header.from=firma.sk\r\n";
  for (int r = 0; r < received; ++r)
    h += "Received: from relay" + std::to_string(r) + ".firma.sk (relay.firma.sk [192.0.2." + std::to_string(r) +
         "])\r\n\tby mx.posta.example with ESMTPS id " + std::to_string(rng()) + "\r\n\tfor <jana@posta.example>; Tue, 5 Mar 2024 14:30:00 +0100\r\n";
  h += "From: =?utf-8?q?Odosielate=C4=BE_" + std::to_string(i) + "?= <odosielatel" + std::to_string(i) + "@firma.sk>\r\n";
  // Raw UTF-8 in the display name, unlike the encoded words in From and Subject.
  h += "To: \"Jana Mrázová\" <jana@posta.example>, tim@posta.example\r\n";
  h += "Subject: =?utf-8?b?RmFrdMO6cmEgxI0uIDIwMjQv?=" + std::to_string(i) + "\r\n";
  // Adding 10 keeps the minutes between 10 and 59, so they have two digits.
  h += "Date: Tue, 5 Mar 2024 14:" + std::to_string(10 + i % 50) + ":00 +0100\r\n";
  h += "Message-ID: <" + std::to_string(rng()) + "@firma.sk>\r\nMIME-Version: 1.0\r\n";
  return h;
}

inline std::string text_body(std::mt19937& rng, std::size_t words) {
  static const char* w[] = {"faktúra", "objednávka", "stretnutie", "zmluva", "ponuka", "projekt", "termín", "ďakujem",
                            "pozdravom", "prosím", "zajtra", "Bratislava", "a", "v", "na", "so", "pre", "že"};
  std::string out;
  for (std::size_t i = 0; i < words; ++i) {
    // The 18 must match the length of w.
    out += w[rng() % 18];
    out += (i % 12 == 11) ? "\r\n" : " ";
  }
  return out + "\r\n";
}

inline std::vector<std::string> mixed_mailbox() {
  // One generator feeds all messages in turn, so an added or removed draw changes everything after
  // it.
  std::mt19937 rng(20261217);
  std::vector<std::string> msgs;
  for (int i = 0; i < 400; ++i) {
    // Gives 2 to 9 Received fields; as 8 and 5 share no factor, each body kind meets every count.
    std::string m = headers(rng, i, 2 + i % 8);
    switch (i % 5) {
      case 0:
        m += "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + text_body(rng, 300);
        break;
      case 1: {
        // Drawn once so that both alternatives carry the same words; its closing line break puts
        // the next boundary at a line start.
        std::string t = text_body(rng, 400);
        m += "Content-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n--alt\r\nContent-Type: text/plain; "
             "charset=utf-8\r\n\r\n" + t + "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<html><body><p>" + t +
             "</p></body></html>\r\n--alt--\r\n";
        break;
      }
      case 2:
        m += "Content-Type: multipart/related; boundary=\"rel\"\r\n\r\n--rel\r\nContent-Type: text/html; "
             "charset=utf-8\r\n\r\n<p>" + text_body(rng, 200) + "<img src=\"cid:logo\"></p>\r\n--rel\r\nContent-Type: "
             "image/png\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_block(rng, 20000) +
             "--rel--\r\n";
        break;
      case 3:
        // The escapes are Latin-2 bytes, such as =FD for ý.
        m += "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\nContent-Type: text/plain; "
             "charset=iso-8859-2\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nDobr=FD de=F2, v pr=EDlohe "
             "posielame fakt=FAru.\r\n--mix\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment;\r\n "
             "filename*=utf-8''Fakt%C3%BAra%20" + std::to_string(i) + ".pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
             base64_block(rng, 60000 + (rng() % 200000)) + "--mix--\r\n";
        break;
      default:
        // =8A, =9E and =9D are Š, ž and ť in Windows-1250 but control codes in Latin-2, so
        // confusing the two charsets loses these letters.
        m += "Content-Type: text/html; charset=windows-1250\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
             "<p>Cesta bude uzavret=E1 od pondelka. =8Atefan, =9Eiadame o trpezlivos=9D.</p>\r\n";
        break;
    }
    msgs.push_back(std::move(m));
  }
  return msgs;
}

}  // namespace pelinar::bench
