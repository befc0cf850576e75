/*
 * Filters the URLs handed to the program and holds the accepted mailto links until they are
 * fetched. open_urls queues a batch in the managed MailtoFronta and then notifies the target; take
 * later empties the queue. A mutex lets push and take come from different threads.
 */
#include "pelinar/app/predvoleny_mail.hpp"

#include <utility>

namespace pelinar::app {

void MailtoFronta::push(const std::vector<std::string>& urls) {
  std::lock_guard lock(mutex_);
  urls_.insert(urls_.end(), urls.begin(), urls.end());
  // Over capacity, the oldest entries go: with kCapacity + 3 stored, the first 3 are erased and
  // the newest kCapacity stay in order.
  if (urls_.size() > kCapacity) urls_.erase(urls_.begin(), urls_.end() - kCapacity);
}

std::vector<std::string> MailtoFronta::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(urls_, {});
}

bool mailto_url_accepted(std::string_view url) {
  // 7 is the length of "mailto:", so url[i] below stays in range; the bare prefix is itself
  // accepted.
  if (url.size() > kMailtoMaxBytes || url.size() < 7) return false;
  if (url.find('\0') != std::string_view::npos) return false;
  constexpr std::string_view prefix = "mailto:";
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

void open_urls(ManagedState& managed, const std::vector<std::string>& urls, const MailtoTarget& target) {
  std::vector<std::string> accepted;
  for (const auto& u : urls)
    if (mailto_url_accepted(u)) accepted.push_back(u);
  if (accepted.empty()) return;
  // Queued before the event goes out: a listener that fetches the queue on that event could
  // otherwise find it without these URLs.
  if (auto queue = managed.get<MailtoFronta>()) queue->push(accepted);
  if (target.emit_event) target.emit_event();
  if (target.bring_forward) target.bring_forward();
}

}  // namespace pelinar::app
