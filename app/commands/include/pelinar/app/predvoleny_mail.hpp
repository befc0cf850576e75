// The mailto queue: mailto: links that the desktop hands to the program wait here until the
// front end takes them with `mailto_cakajuce` (it is told by the event "pelinar://mailto").
// The queue keeps the newest 20 links, in memory only.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pelinar/app/managed_state.hpp"

namespace pelinar::app {

class MailtoFronta {
 public:
  static constexpr std::size_t kCapacity = 20;

  // Appends in order, then drops the oldest until at most 20 remain.
  void push(const std::vector<std::string>& urls);
  // Takes every queued link out, oldest first, leaving the queue empty.
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> urls_;
};

inline constexpr std::size_t kMailtoMaxBytes = 262'144;

// A link is accepted when it is at most 256 KiB, holds no NUL byte and starts with "mailto:"
// in any ASCII letter case.
bool mailto_url_accepted(std::string_view url);

// What the run-event callback needs of the shell for an "open URLs" request.
struct MailtoTarget {
  std::function<void()> emit_event;       // "pelinar://mailto" with the payload null; failures ignored
  std::function<void()> bring_forward;    // the window "main": unminimize, show, focus
};

// The request to open URLs: queues the accepted mailto: links in the registered MailtoFronta
// (discarded when it is not registered), then emits the event once and brings the window
// forward. A request without an accepted link changes nothing.
void open_urls(ManagedState& managed, const std::vector<std::string>& urls, const MailtoTarget& target);

}  // namespace pelinar::app
