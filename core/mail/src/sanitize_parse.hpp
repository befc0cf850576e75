// One gumbo parse with a memory budget: every allocation comes from an arena that goes at once
// (freeing the tree costs no recursion), and a parse that would spend more than its budget is
// abandoned.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include <gumbo.h>

namespace pelinar::core::sanitizer {

struct Arena;

class BoundedParse {
 public:
  // Parses `html` as a document (no fragment context: leading blanks and <head> come out as a
  // browser's document parse has them). `html` must outlive this object.
  explicit BoundedParse(std::string_view html);
  ~BoundedParse();
  BoundedParse(const BoundedParse&) = delete;
  BoundedParse& operator=(const BoundedParse&) = delete;

  // The <html> element the parse built, or null when the parse went over its budget.
  const GumboNode* root() const;
  // Arena bytes the parse took.
  std::size_t memory_used() const;

  // Generous for real mail (gumbo needs some 10 to 80 bytes per byte of dense markup), small
  // enough that a parse cannot take the machine's memory.
  static std::size_t budget_for(std::size_t input_size);

 private:
  std::unique_ptr<Arena> arena_;
  GumboOutput* output_ = nullptr;
};

}  // namespace pelinar::core::sanitizer
