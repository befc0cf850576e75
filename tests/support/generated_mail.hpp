// Large HTML mails of the shapes real mail takes, generated the same on every run: a table-heavy
// newsletter layout, a long reply thread where every message quotes the one before, and a report
// table with a <tfoot> and inline images. Used by the sanitizer's tests and benchmarks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace pelinar::test {

namespace generated_mail_detail {

// A fixed sequence of Slovak words, picked by a small linear congruential generator.
inline std::string words(unsigned& seed, int count) {
  static const char* const kWords[] = {"objednávka", "zásielka", "ďakujeme", "termín", "stretnutie", "faktúra",
                                       "prílohe", "posielam", "pozdravom", "výsledky", "štvrťrok", "zľava",
                                       "produkt", "doručenie", "návrh", "zmluvy", "kolegovia", "dnes", "zajtra",
                                       "prosím", "pozrite", "tabuľku", "údaje", "mesiac"};
  std::string out;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (i) out += ' ';
    out += kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
  }
  return out;
}

inline std::string base64_block(std::size_t bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes);
  for (std::size_t i = 0; i < bytes; ++i) out += kAlphabet[(i * 7 + i / 64) % 64];
  return out;
}

}  // namespace generated_mail_detail

// A newsletter of nested layout tables: product cards with linked pictures, prices, inline
// styles, <font>, Outlook's conditional comments; about `size` bytes.
inline std::string table_heavy_mail(std::size_t size) {
  using namespace generated_mail_detail;
  unsigned seed = 7;
  std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>td{font-family:Arial}.cena{color:#c00}"
      "</style></head><body style=\"margin:0\"><!--[if mso]><table><tr><td><![endif]-->"
      "<table width=\"600\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" align=\"center\" bgcolor=\"#ffffff\">";
  for (int card = 0; html.size() < size; ++card) {
    html += "<tr><td style=\"padding:12px\"><table width=\"100%\" cellpadding=\"4\" cellspacing=\"0\"><tr>";
    for (int col = 0; col < 3; ++col) {
      std::string id = std::to_string(card * 3 + col);
      html += "<td width=\"33%\" valign=\"top\" align=\"center\"><a href=\"https://obchod.example/p/" + id +
              "?utm_source=mail&amp;utm_medium=news\" target=\"_blank\"><img src=\"https://cdn.obchod.example/img/" + id +
              ".jpg\" width=\"180\" height=\"120\" alt=\"Produkt " + id +
              "\" style=\"display:block;border:0\"></a><font face=\"Arial\" size=\"2\" color=\"#333333\"><b>" +
              words(seed, 3) + "</b><br>" + words(seed, 12) + "</font><br><span class=\"cena\">" + id +
              ",99&nbsp;€</span> <s>" + id + "9,00&nbsp;€</s></td>";
    }
    html += "</tr></table></td></tr>";
  }
  html += "</table><!--[if mso]></td></tr></table><![endif]--><p style=\"font-size:11px\">Odhlásiť odber: "
          "<a href=\"https://obchod.example/odhlasit\">tu</a></p></body></html>";
  return html;
}

// A reply thread of 30 messages: each has paragraphs and a signature and quotes the whole
// message before it, as mail programs do (30 levels of quotes); about `size` bytes.
inline std::string reply_thread_mail(std::size_t size) {
  using namespace generated_mail_detail;
  constexpr int kMessages = 30;
  const std::size_t paragraphs = std::max<std::size_t>(1, size / kMessages / 360);
  unsigned seed = 11;
  std::string thread;
  for (int message = 0; message < kMessages; ++message) {
    std::string own = "<div dir=\"ltr\">";
    for (std::size_t p = 0; p < paragraphs; ++p) own += "<p>" + words(seed, 40) + "</p>";
    own += "<div class=\"gmail_signature\">--<br>Ján Novák<br><a href=\"mailto:jan@firma.example\">jan@firma.example"
           "</a><br><a href=\"tel:+421900000000\">+421 900 000 000</a></div></div>";
    if (!thread.empty())
      own += "<div class=\"gmail_quote\"><div class=\"gmail_attr\">V po 3. 3. 2025 o 10:" + std::to_string(10 + message) +
             " Eva Malá &lt;eva@firma.example&gt; napísal(a):<br></div><blockquote class=\"gmail_quote\" "
             "style=\"margin:0 0 0 .8ex;border-left:1px #ccc solid;padding-left:1ex\">" +
             thread + "</blockquote></div>";
    thread = std::move(own);
  }
  return "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head><body>" + thread +
         "</body></html>";
}

// A monthly report: a table of rows with eight cells, a <tfoot> with the totals, a chart as a
// cid: picture and small data: pictures in the rows; about `size` bytes.
inline std::string report_table_mail(std::size_t size) {
  using namespace generated_mail_detail;
  unsigned seed = 13;
  const std::string icon = "<img src=\"data:image/png;base64," + base64_block(320) + "\" width=\"12\" height=\"12\" alt=\"\">";
  std::string html =
      "<html><body><p>Dobrý deň,</p><p>v prílohe posielam mesačný prehľad.</p><p><img src=\"cid:graf1@report\" "
      "width=\"640\" height=\"320\" alt=\"Graf\"></p><table border=\"1\" cellpadding=\"3\" cellspacing=\"0\" "
      "style=\"border-collapse:collapse;font-size:12px\"><thead><tr><th>#</th><th>Dátum</th><th>Zákazník</th>"
      "<th>Položka</th><th align=\"right\">Množstvo</th><th align=\"right\">Cena</th><th align=\"right\">Spolu</th>"
      "<th>Stav</th></tr></thead><tbody>";
  const std::string footer =
      "</tbody><tfoot><tr><td colspan=\"6\"><b>Spolu</b></td><td align=\"right\"><b>123&nbsp;456,78&nbsp;€</b></td>"
      "<td></td></tr></tfoot></table><p>S pozdravom<br>Účtovníctvo</p></body></html>";
  for (int row = 1; html.size() + footer.size() < size; ++row) {
    std::string n = std::to_string(row);
    html += "<tr" + std::string(row % 2 ? "" : " bgcolor=\"#f4f4f4\"") + "><td>" + n + "</td><td>" +
            std::to_string(1 + row % 28) + ". 2. 2025</td><td>" + words(seed, 2) + "</td><td>" + words(seed, 3) +
            "</td><td align=\"right\">" + std::to_string(row % 17 + 1) + "</td><td align=\"right\">" +
            std::to_string(row % 90 + 10) + ",50&nbsp;€</td><td align=\"right\"><span style=\"color:#060\">" +
            std::to_string((row % 17 + 1) * (row % 90 + 10)) + ",00&nbsp;€</span></td><td>" +
            (row % 10 == 0 ? icon : std::string()) + (row % 3 ? "zaplatené" : "čaká") + "</td></tr>";
  }
  return html + footer;
}

}  // namespace pelinar::test
