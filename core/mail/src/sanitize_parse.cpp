#include "sanitize_parse.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <vector>

namespace pelinar::core::sanitizer {

namespace {

// Standard blocks are kept per thread for the next parse, so a parse does not pay the kernel for
// fresh pages every time.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kKeptBlocks = 32;  // 8 MiB per thread at most

struct BlockCache {
  std::vector<char*> blocks;
  BlockCache() { blocks.reserve(kKeptBlocks); }
  ~BlockCache() {
    for (char* b : blocks) std::free(b);
  }
};
thread_local BlockCache t_blocks;

}  // namespace

// When the budget is spent the parse is abandoned by a longjmp back to parse_in(); gumbo keeps
// no state outside the arena.
struct Arena {
  struct Block {
    Block* prev;
    std::size_t size;
  };
  Block* head = nullptr;
  char* cur = nullptr;
  std::size_t left = 0;
  std::size_t total = 0;
  std::size_t budget = 0;
  std::jmp_buf* escape = nullptr;

  explicit Arena(std::size_t b) : budget(b) {}
  ~Arena() {
    while (head) {
      Block* prev = head->prev;
      if (head->size == kBlock && t_blocks.blocks.size() < kKeptBlocks) t_blocks.blocks.push_back(reinterpret_cast<char*>(head));
      else std::free(head);
      head = prev;
    }
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
};
static_assert(sizeof(Arena::Block) <= kHeader);

namespace {

void* arena_allocate(void* userdata, std::size_t n) {
  Arena* a = static_cast<Arena*>(userdata);
  n = (n + 15) & ~static_cast<std::size_t>(15);
  if (n > a->left) {
    std::size_t size = std::max(kBlock, n + kHeader);
    if (a->total + size > a->budget) std::longjmp(*a->escape, 1);
    char* raw;
    if (size == kBlock && !t_blocks.blocks.empty()) {
      raw = t_blocks.blocks.back();
      t_blocks.blocks.pop_back();
    } else {
      raw = static_cast<char*>(std::malloc(size));
      if (!raw) std::longjmp(*a->escape, 1);
    }
    auto* block = reinterpret_cast<Arena::Block*>(raw);
    block->prev = a->head;
    block->size = size;
    a->head = block;
    a->total += size;
    a->cur = raw + kHeader;
    a->left = size - kHeader;
  }
  void* p = a->cur;
  a->cur += n;
  a->left -= n;
  return p;
}

void arena_deallocate(void*, void*) {}

GumboOutput* parse_in(Arena& arena, std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arena_allocate;
  options.deallocator = arena_deallocate;
  options.userdata = &arena;
  options.max_errors = 0;
  std::jmp_buf env;
  arena.escape = &env;
  if (setjmp(env) != 0) return nullptr;
  return gumbo_parse_with_options(&options, html.data(), html.size());
}

}  // namespace

BoundedParse::BoundedParse(std::string_view html)
    : arena_(std::make_unique<Arena>(budget_for(html.size()))), output_(parse_in(*arena_, html)) {}

BoundedParse::~BoundedParse() = default;

const GumboNode* BoundedParse::root() const { return output_ ? output_->root : nullptr; }

std::size_t BoundedParse::memory_used() const { return arena_->total; }

std::size_t BoundedParse::budget_for(std::size_t input_size) {
  return std::min<std::size_t>(std::size_t(64) * 1024 * 1024 + input_size * 96, std::size_t(768) * 1024 * 1024);
}

}  // namespace pelinar::core::sanitizer
