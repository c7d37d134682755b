// The one bounds-checked reader and writer for every byte layout that crosses
// a boundary (IPC messages, client blocks, files, templates, tokens, SPI
// frames). Integers are encoded explicitly, little- or big-endian, so a 64-bit
// host and the 32-bit target produce identical bytes. Never cast a buffer to
// a struct.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// ---- fixed-offset access: the caller has checked the length ----
inline uint16_t yk_get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t yk_get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t yk_get_le64(const uint8_t* p) {
  return static_cast<uint64_t>(yk_get_le32(p)) | (static_cast<uint64_t>(yk_get_le32(p + 4)) << 32);
}
inline uint16_t yk_get_be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t yk_get_be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline uint64_t yk_get_be64(const uint8_t* p) {
  return (static_cast<uint64_t>(yk_get_be32(p)) << 32) | static_cast<uint64_t>(yk_get_be32(p + 4));
}
inline float yk_get_lef32(const uint8_t* p) {
  uint32_t u = yk_get_le32(p);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

inline void yk_put_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void yk_put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void yk_put_le64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void yk_put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
inline void yk_put_be32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
inline void yk_put_be64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
inline void yk_put_lef32(uint8_t* p, float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  yk_put_le32(p, u);
}

// Sequential reader. A read past the end sets failed() and yields zeros; check
// failed() once after a group of reads.
class yk_reader {
 public:
  yk_reader(const uint8_t* data, size_t len) : data_(data), len_(data ? len : 0) {}
  explicit yk_reader(std::span<const uint8_t> s) : yk_reader(s.data(), s.size()) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return len_ - pos_; }
  bool failed() const { return failed_; }
  // Checks that n more bytes are there without consuming them.
  bool has(size_t n) const { return !failed_ && n <= len_ - pos_; }

  uint8_t u8() { const uint8_t* p = take(1); return p ? p[0] : 0; }
  uint16_t le16() { const uint8_t* p = take(2); return p ? yk_get_le16(p) : 0; }
  uint32_t le32() { const uint8_t* p = take(4); return p ? yk_get_le32(p) : 0; }
  uint64_t le64() { const uint8_t* p = take(8); return p ? yk_get_le64(p) : 0; }
  int8_t s8() { return static_cast<int8_t>(u8()); }
  int16_t les16() { return static_cast<int16_t>(le16()); }
  int32_t les32() { return static_cast<int32_t>(le32()); }
  float lef32() { const uint8_t* p = take(4); return p ? yk_get_lef32(p) : 0.0f; }
  uint16_t be16() { const uint8_t* p = take(2); return p ? yk_get_be16(p) : 0; }
  uint32_t be32() { const uint8_t* p = take(4); return p ? yk_get_be32(p) : 0; }
  uint64_t be64() { const uint8_t* p = take(8); return p ? yk_get_be64(p) : 0; }
  // Copies n bytes to dst (zeros on failure).
  bool bytes(void* dst, size_t n) {
    const uint8_t* p = take(n);
    if (p == nullptr) {
      if (dst != nullptr && n != 0) std::memset(dst, 0, n);
      return false;
    }
    if (n != 0) std::memcpy(dst, p, n);
    return true;
  }
  // A view of the next n bytes, consumed; nullptr on failure.
  const uint8_t* view(size_t n) { return take(n); }
  bool skip(size_t n) { return take(n) != nullptr || n == 0; }

 private:
  const uint8_t* take(size_t n) {
    if (failed_ || n > len_ - pos_) {
      failed_ = true;
      return nullptr;
    }
    const uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  const uint8_t* data_;
  size_t len_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Sequential writer. A write past the end sets failed() and writes nothing.
class yk_writer {
 public:
  yk_writer(uint8_t* data, size_t len) : data_(data), len_(data ? len : 0) {}
  explicit yk_writer(std::span<uint8_t> s) : yk_writer(s.data(), s.size()) {}

  size_t pos() const { return pos_; }
  size_t remaining() const { return len_ - pos_; }
  bool failed() const { return failed_; }

  void u8(uint8_t v) { if (uint8_t* p = take(1)) p[0] = v; }
  void le16(uint16_t v) { if (uint8_t* p = take(2)) yk_put_le16(p, v); }
  void le32(uint32_t v) { if (uint8_t* p = take(4)) yk_put_le32(p, v); }
  void le64(uint64_t v) { if (uint8_t* p = take(8)) yk_put_le64(p, v); }
  void s8(int8_t v) { u8(static_cast<uint8_t>(v)); }
  void les16(int16_t v) { le16(static_cast<uint16_t>(v)); }
  void les32(int32_t v) { le32(static_cast<uint32_t>(v)); }
  void lef32(float v) { if (uint8_t* p = take(4)) yk_put_lef32(p, v); }
  void be16(uint16_t v) { if (uint8_t* p = take(2)) yk_put_be16(p, v); }
  void be32(uint32_t v) { if (uint8_t* p = take(4)) yk_put_be32(p, v); }
  void be64(uint64_t v) { if (uint8_t* p = take(8)) yk_put_be64(p, v); }
  void bytes(const void* src, size_t n) {
    if (uint8_t* p = take(n); p != nullptr && n != 0) std::memcpy(p, src, n);
  }
  void zeros(size_t n) {
    if (uint8_t* p = take(n); p != nullptr && n != 0) std::memset(p, 0, n);
  }

 private:
  uint8_t* take(size_t n) {
    if (failed_ || n > len_ - pos_) {
      failed_ = true;
      return nullptr;
    }
    uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  uint8_t* data_;
  size_t len_;
  size_t pos_ = 0;
  bool failed_ = false;
};
