// Taking attachments out of a raw message: the same attachments, in the same order, as the
// parsed message lists, with their decoded bytes.
#include <gtest/gtest.h>

#include "pelinar/core/mime.hpp"

using namespace pelinar;

namespace {

// A text body, an inline image with a file name, an inline text part with a file name (no
// attachment), a PDF, an attached message, and an unnamed attachment in a nested multipart.
const std::string kMessage =
    "Subject: Prílohy\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
    "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nDobrý deň.\r\n"
    "--b\r\nContent-Type: image/png\r\nContent-Disposition: inline; filename=logo.png\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\niVBORw==\r\n"
    "--b\r\nContent-Type: text/plain\r\nContent-Disposition: inline; filename=poznamka.txt\r\n\r\nnie príloha\r\n"
    "--b\r\nContent-Type: Application/PDF; name=\"ignored.pdf\"\r\n"
    "Content-Disposition: attachment; filename*=utf-8''fakt%C3%BAra.pdf\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n\r\n%PDF=3D1\r\n"
    "--b\r\nContent-Type: message/rfc822\r\nContent-Disposition: attachment; filename=povodna.eml\r\n\r\n"
    "Subject: vnútorná\r\n\r\ntelo\r\n"
    "--b\r\nContent-Type: multipart/related; boundary=c\r\n\r\n"
    "--c\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment\r\n\r\nXYZ\r\n"
    "--c--\r\n"
    "--b--\r\n";

}  // namespace

TEST(MimeAttachments, TheListsOrderNamesAndDecodedBytes) {
  auto extracted = core::extract_attachments(kMessage, 0, 100);
  ASSERT_TRUE(extracted) << extracted.error().display();
  EXPECT_EQ(extracted->subject, "Prílohy");
  const auto* all = &extracted->attachments;
  std::vector<std::string> got;
  for (const auto& a : *all) got.push_back(a.name + " | " + a.mime + " | " + a.data);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "logo.png | image/png | " + std::string("\x89PNG", 4),
                     "faktúra.pdf | application/pdf | %PDF=1",
                     "povodna.eml | message/rfc822 | Subject: vnútorná\r\n\r\ntelo",
                     "príloha | application/octet-stream | XYZ",
                 }));
  // The same numbering as the parsed message's list.
  auto parsed = core::verify_sender(kMessage, 1);
  ASSERT_EQ(parsed.attachments.size(), all->size());
  for (std::size_t i = 0; i < all->size(); ++i) {
    EXPECT_EQ(parsed.attachments[i].name, (*all)[i].name);
    EXPECT_EQ(parsed.attachments[i].mime, (*all)[i].mime);
    EXPECT_EQ(parsed.attachments[i].size, (*all)[i].data.size()) << i;
  }
}

TEST(MimeAttachments, RangesAndUnreadableMessages) {
  auto second = core::extract_attachments(kMessage, 1, 1);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->attachments.size(), 1u);
  EXPECT_EQ(second->attachments[0].name, "faktúra.pdf");
  EXPECT_TRUE(core::extract_attachments(kMessage, 4, 1)->attachments.empty());
  EXPECT_EQ(core::extract_attachments(kMessage, 2, 10)->attachments.size(), 2u);
  auto none = core::extract_attachments("Subject: bez príloh\r\nFrom: a@b\r\nMessage-ID: <x@y>\r\n\r\ntelo\r\n", 0, 5);
  EXPECT_TRUE(none->attachments.empty());
  EXPECT_EQ(none->from, "a@b");
  EXPECT_EQ(none->message_id, "<x@y>");
  auto empty = core::extract_attachments("", 0, 1);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "správa: správa je prázdna");
  auto garbage = core::extract_attachments("not a header\r\n", 0, 1);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().display(), "správa: hlavičky sa nedajú prečítať");
}
