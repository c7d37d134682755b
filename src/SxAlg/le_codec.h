// The bounds-checked little-endian reader and writer of the matcher's byte
// forms (templates and finger records). Every value is encoded explicitly,
// so a 64-bit host and the 32-bit target produce the same bytes; a buffer is
// never cast to a struct.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

// Fixed-offset reads; the caller has checked the length.
inline uint16_t sx_get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t sx_get_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Sequential writer over len bytes. A write past the end sets failed() and
// writes nothing.
class sx_le_writer {
 public:
  sx_le_writer(uint8_t* data, size_t len) : data_(data), len_(data != nullptr ? len : 0) {}

  size_t pos() const { return pos_; }
  bool failed() const { return failed_; }

  void u8(uint8_t v) {
    if (uint8_t* p = take(1)) p[0] = v;
  }
  void le16(uint16_t v) { put(v, 2); }
  void le32(uint32_t v) { put(v, 4); }
  void le64(uint64_t v) { put(v, 8); }
  // The float's bit pattern, unchanged.
  void lef32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    le32(u);
  }
  void bytes(const void* src, size_t n) {
    if (uint8_t* p = take(n); p != nullptr && n != 0) std::memcpy(p, src, n);
  }

 private:
  void put(uint64_t v, size_t n) {
    if (uint8_t* p = take(n)) {
      for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
  }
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

// Sequential reader over len bytes. A read past the end sets failed() and
// yields zeros.
class sx_le_reader {
 public:
  sx_le_reader(const uint8_t* data, size_t len) : data_(data), len_(data != nullptr ? len : 0) {}

  size_t pos() const { return pos_; }
  bool failed() const { return failed_; }

  uint8_t u8() {
    const uint8_t* p = take(1);
    return p != nullptr ? p[0] : 0;
  }
  uint16_t le16() { return static_cast<uint16_t>(get(2)); }
  uint32_t le32() { return static_cast<uint32_t>(get(4)); }
  uint64_t le64() { return get(8); }
  int8_t s8() { return static_cast<int8_t>(u8()); }
  int16_t les16() { return static_cast<int16_t>(le16()); }
  int32_t les32() { return static_cast<int32_t>(le32()); }
  float lef32() {
    const uint32_t u = le32();
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
  }
  // Copies n bytes to dst (zeros when they are not there).
  void bytes(void* dst, size_t n) {
    const uint8_t* p = take(n);
    if (n == 0) return;
    if (p != nullptr)
      std::memcpy(dst, p, n);
    else
      std::memset(dst, 0, n);
  }
  void skip(size_t n) { take(n); }

 private:
  uint64_t get(size_t n) {
    const uint8_t* p = take(n);
    uint64_t v = 0;
    if (p != nullptr) {
      for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
  }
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
