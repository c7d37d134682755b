// The template record: a 20-byte head (gid, fid, slot, type, len; u32
// little-endian each) and the library's serialised finger template behind
// it. The same bytes form a template file and the record a client may push.
//
// The record buffer is one heap block big enough for the largest payload.
// It holds a finger template, so it is zero-filled when it is taken and
// wiped again before it goes back to the heap.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t YK_TEMPLATE_HEAD_BYTES = 20;
inline constexpr size_t YK_TEMPLATE_PAYLOAD_MAX = 1310720;
inline constexpr size_t YK_TEMPLATE_RECORD_SIZE = YK_TEMPLATE_HEAD_BYTES + YK_TEMPLATE_PAYLOAD_MAX;  // 1,310,740

// The head in host form; its bytes come only from the codec below.
struct yk_template_head_t {
  uint32_t gid;   // group the finger belongs to
  uint32_t fid;   // finger id
  uint32_t slot;  // template slot
  uint32_t type;  // template type word of the library (it takes it as a byte)
  uint32_t len;   // payload bytes
};

// Reads / writes the 20 head bytes at p (the caller has the 20 bytes).
void yk_template_head_decode(const uint8_t* p, yk_template_head_t* head);
void yk_template_head_encode(const yk_template_head_t* head, uint8_t* p);

// The record buffer: head bytes at 0, payload room behind them. Only bytes,
// so the block is never read as anything but through the codec.
struct yk_template_t {
  uint8_t bytes[YK_TEMPLATE_RECORD_SIZE];
};
static_assert(sizeof(yk_template_t) == 1310740);

// The payload of a record (YK_TEMPLATE_PAYLOAD_MAX bytes of room).
inline uint8_t* yk_template_payload(yk_template_t* t) { return t->bytes + YK_TEMPLATE_HEAD_BYTES; }

// A zero-filled record buffer from the application heap, or null (logged as
// "Out of memory"). The caller owns it and gives it back with yk_template_free.
yk_template_t* yk_template_new();

// Wipes the whole buffer, frees it and sets *p to null. p or *p may be null.
void yk_template_free(yk_template_t** p);

// The record buffer of one command: taken with yk_template_new, wiped and
// released with yk_template_free on every path. get() is null when the
// heap had no room.
class yk_template_buffer {
 public:
  yk_template_buffer() : record_(yk_template_new()) {}
  ~yk_template_buffer() { yk_template_free(&record_); }
  yk_template_buffer(const yk_template_buffer&) = delete;
  yk_template_buffer& operator=(const yk_template_buffer&) = delete;
  yk_template_t* get() const { return record_; }

 private:
  yk_template_t* record_;
};
