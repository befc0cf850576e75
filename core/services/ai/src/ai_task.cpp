/*
 * Carries one AI task from the raw text to an answer with its findings. ai_run refuses before
 * touching the text when AI is off or no model can serve; guard_ai_input then makes the one form
 * of the text that both the prompts and the later check of the answer use. Style samples are an
 * optional extra for replies. Findings about the input and about the answer end up in one list.
 */
#include "pelinar/core/ai_task.hpp"

#include <fmt/format.h>

#include "pelinar/core/ai_prompty.hpp"
#include "pelinar/core/ai_status.hpp"
#include "pelinar/core/ollama.hpp"
#include "pelinar/core/pattern.hpp"
#include "pelinar/core/unicode_text.hpp"

namespace pelinar::core {

namespace {

// Further matches are dropped, so a mail full of such phrases cannot flood the list of findings.
constexpr std::size_t kInstructionFindings = 3;

// What hidden Unicode tag characters (U+E0020 to U+E007E) spell, as ASCII.
std::string decode_tag_characters(std::string_view text) {
  std::string spelled;
  for (std::size_t i = 0; i < text.size();) {
    auto d = unicode::decode(text, i);
    // The tag block repeats ASCII from U+E0000 upwards, so the low byte is the character itself:
    // U+E0041 gives 0x41, "A".
    if (d.cp >= 0xE0020 && d.cp <= 0xE007E) spelled.push_back(static_cast<char>(d.cp & 0xFF));
    i += d.len;
  }
  return spelled;
}

json::Ordered findings_json(const std::vector<AiNalez>& nalezy) {
  json::Ordered out = json::Ordered::array();
  for (const auto& n : nalezy) out.push_back(to_json(n));
  return out;
}

}  // namespace

bool looks_like_html(std::string_view text) {
  static const Pattern tag = Pattern::fixed(R"((?i)<(/?[a-z][a-z0-9]*\b[^>]*|!--)>?)");
  // The two plain searches spare most texts without brackets the pattern. "a < b > c" has both
  // brackets, but no letter follows the "<" directly, so it stays plain text.
  return text.find('<') != std::string_view::npos && text.find('>') != std::string_view::npos && tag.search(text);
}

// The order of the steps matters: HTML is cleaned first so that the others work on its text, and
// the cap comes last so that it counts only characters that remain.
AiVstup guard_ai_input(std::string_view text, std::size_t cap) {
  AiVstup out;
  std::string working;
  if (looks_like_html(text)) {
    auto cleaned = clean_html_for_ai(text);
    working = std::move(cleaned.text);
    out.nalezy = std::move(cleaned.nalezy);
  } else {
    working = std::string(text);
  }
  // The tags are read before the invisible characters, which include them, are removed.
  std::string spelled = decode_tag_characters(working);
  // This must come before the phrase search: an invisible character inside a word would keep the
  // phrase from matching.
  auto [visible, removed] = remove_invisible_chars(working);
  working = std::move(visible);
  if (removed > 0) {
    // `spelled` is blank when the removed characters were not tags that spell something; the
    // finding then gives their number without an excerpt.
    if (!unicode::trim(spelled).empty())
      out.nalezy.push_back(new_finding(
          "neviditelne_znaky", fmt::format("Neviditeľný text ukrytý v Unicode znakoch ({}) — odstránený", removed), spelled));
    else
      out.nalezy.push_back(
          new_finding("neviditelne_znaky", fmt::format("Neviditeľné znaky v texte ({}) — odstránené", removed), ""));
  }
  // The whole text before the cap, so a phrase past the cut is still reported.
  auto phrases = find_instruction_patterns(working);
  for (std::size_t i = 0; i < phrases.size() && i < kInstructionFindings; ++i)
    out.nalezy.push_back(new_finding("pokyn_pre_ai",
                                     "E-mail obsahuje text, ktorý sa tvári ako pokyn pre AI — AI ho nevykoná",
                                     phrases[i]));
  // The cap counts characters, not bytes, so a letter of several bytes is not cut in half. The
  // marker comes on top: with a cap of 12000, a text of 13000 characters leaves 12000 and the
  // marker.
  if (unicode::char_count(working) > cap) {
    working = std::string(unicode::take_chars(working, cap)) + std::string(kAiCutMarker);
    out.nalezy.push_back(new_finding("orezane", fmt::format("E-mail je dlhý — AI dostala len prvých {} znakov", cap), ""));
  }
  out.data = std::move(working);
  return out;
}

std::vector<std::string> clean_html_list_for_ai(const std::vector<Signature>& signatures) {
  std::vector<std::string> out;
  out.reserve(signatures.size());
  for (const auto& s : signatures) out.push_back(clean_html_for_ai(s.html).text);
  return out;
}

Result<AiVysledok> ai_run(Store& store, const AiUloha& uloha, const imap::SessionOptions& login) {
  auto profile = load_profile(store);
  if (!profile) return std::unexpected(profile.error());
  const AiNastavenie& ai = profile->ai;
  if (!ai.enabled) return std::unexpected(CoreError::other("AI je vypnutá (Nastavenia → AI)"));
  AiVolba choice = ai_status_text(ai);
  if (choice.provider.empty()) return std::unexpected(CoreError::other(choice.reason));

  std::size_t cap = choice.provider == "apple" ? kAiTextCapApple : kAiTextCap;
  AiVstup input = guard_ai_input(uloha.text, cap);

  std::vector<std::string> samples;
  // Samples need a reply task, a source and the user's setting, all three. The signatures are
  // passed as cleaned text, the form in which style_samples can recognise them in the sent mail
  // and leave them out.
  if (uloha.task == "odpoved" && uloha.styl && ai.styl_z_odoslanych)
    samples = style_samples(store, *uloha.styl, clean_html_list_for_ai(profile->signatures),
                            std::chrono::steady_clock::now(), login);

  // A reply for which no samples were found falls back to the ordinary prompts, so trouble with
  // the sent folder does not stop the task.
  auto prompts = uloha.task == "odpoved" && !samples.empty()
                     ? build_style_reply_prompts(uloha.extra, uloha.lang, input.data, samples)
                     : build_ai_prompts(uloha.task, uloha.extra, uloha.lang, input.data);
  if (!prompts) return std::unexpected(prompts.error());

  if (choice.provider == "apple") return std::unexpected(CoreError::other(apple_ai_unavailable_text()));
  auto answer = ollama_chat(ollama_server_of(ai), choice.model, prompts->system, prompts->text);
  if (!answer) return std::unexpected(answer.error());

  // The answer is measured against the guarded text, not the original, so content that was removed
  // or cut off does not count as given to the model. The extra text belongs to it because the
  // model received that too.
  std::string source = input.data + "\n" + uloha.extra;
  AiKontrola checked = check_ai_output(clean_ai_answer(*answer), source);
  if (uloha.task == "odpoved") check_reply_draft(checked);

  AiVysledok out;
  out.text = std::move(checked.text);
  out.odkazy = std::move(checked.odkazy);
  out.nalezy = std::move(input.nalezy);
  // Findings about the input stay ahead of those about the answer, in the order the steps ran.
  out.nalezy.insert(out.nalezy.end(), checked.nalezy.begin(), checked.nalezy.end());
  out.poskytovatel = choice.provider;
  out.model = choice.model;
  out.mimo_zariadenia = choice.provider == "ollama" && is_off_device_url(ai.ollama_url);
  out.styl_ukazok = static_cast<std::uint32_t>(samples.size());
  return out;
}

json::Ordered to_json(const AiVysledok& v) {
  json::Ordered odkazy = json::Ordered::array();
  for (const auto& o : v.odkazy) odkazy.push_back(to_json(o));
  return json::Ordered{{"text", v.text},
                       {"odkazy", std::move(odkazy)},
                       {"nalezy", findings_json(v.nalezy)},
                       {"poskytovatel", v.poskytovatel},
                       {"model", v.model},
                       {"mimo_zariadenia", v.mimo_zariadenia},
                       {"styl_ukazok", v.styl_ukazok}};
}

}  // namespace pelinar::core
