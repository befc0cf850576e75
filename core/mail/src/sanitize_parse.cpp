#include "sanitize_parse.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace pelinar::core::sanitizer {

namespace {

// The first 8 MiB of a parse come in standard blocks that each thread keeps for its next parse,
// so ordinary mail never waits for the kernel's fresh pages. A large parse takes the rest in
// chunks mapped for transparent huge pages and returned at once: one fault per 2 MiB instead
// of one per 4 KiB, which is most of the cost of a parse of megabytes.
constexpr std::size_t kHeader = 16;
constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kKeptBlocks = 32;
constexpr std::size_t kHugePage = 2 * 1024 * 1024;
constexpr std::size_t kChunk = 4 * 1024 * 1024;
// gumbo's structures hold pointers and integers of at most 8 bytes.
constexpr std::size_t kAlignment = 8;

struct BlockCache {
  std::vector<char*> blocks;
  BlockCache() { blocks.reserve(kKeptBlocks); }
  ~BlockCache() {
    for (char* b : blocks) std::free(b);
  }
};
thread_local BlockCache t_blocks;

// A mapping of `size` bytes (a multiple of kHugePage) starting on a huge-page boundary, or null.
char* map_chunk(std::size_t size) {
  void* raw = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto begin = reinterpret_cast<std::uintptr_t>(raw);
  std::uintptr_t aligned = (begin + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > begin) munmap(raw, aligned - begin);
  std::size_t tail = begin + size + kHugePage - (aligned + size);
  if (tail) munmap(reinterpret_cast<void*>(aligned + size), tail);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // advice only: fine to fail
  return reinterpret_cast<char*>(aligned);
}

}  // namespace

// When the budget is spent the parse is abandoned by a longjmp back to parse_in(); gumbo keeps
// no state outside the arena.
struct Arena {
  struct Block {
    Block* prev;
    std::size_t size;  // kBlock: from the thread's cache; a multiple of kChunk: mapped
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
      else if (head->size == kBlock) std::free(head);
      else munmap(head, head->size);
      head = prev;
    }
  }
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
};
static_assert(sizeof(Arena::Block) <= kHeader);

namespace {

// Standard blocks for the first 8 MiB of a parse, mapped chunks after that.
std::size_t next_block_size(const Arena& a, std::size_t need) {
  if (need <= kBlock && a.total < kKeptBlocks * kBlock) return kBlock;
  return (need + kChunk - 1) / kChunk * kChunk;
}

char* obtain_block(std::size_t size) {
  if (size != kBlock) return map_chunk(size);
  if (t_blocks.blocks.empty()) return static_cast<char*>(std::malloc(kBlock));
  char* raw = t_blocks.blocks.back();
  t_blocks.blocks.pop_back();
  return raw;
}

void* arena_allocate(void* userdata, std::size_t n) {
  Arena* a = static_cast<Arena*>(userdata);
  n = (n + kAlignment - 1) & ~(kAlignment - 1);
  if (n > a->left) {
    std::size_t size = next_block_size(*a, n + kHeader);
    if (a->total + size > a->budget) std::longjmp(*a->escape, 1);
    char* raw = obtain_block(size);
    if (!raw) std::longjmp(*a->escape, 1);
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
