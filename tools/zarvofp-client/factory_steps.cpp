/*
 * Moves images, raw scan words and templates between the application and files, one factory
 * transfer per step. The three steps that read from the application need the sensor size, because
 * it tells how long a reply must be or where the image in it ends; they check the reply against it
 * before a file is opened. The step that sends a template works the other way round: it bounds and
 * reads the file first and needs no sensor size. No state is kept here: size, connection and
 * timeout come from the caller's session, so 'start' has to run before the reading steps.
 */
#include "tools/zarvofp-client/factory_steps.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/codec.h"
#include "base/util.h"
#include "tools/lib/image_file.h"

namespace {

constexpr uint32_t kCmdGetImage = 0x4004;
constexpr uint32_t kCmdGetImageAndTpl = 0x400e;
constexpr uint32_t kCmdEnrollByTpl = 0x400f;
constexpr uint32_t kCmdGetRawData = 0x401f;
constexpr size_t kTemplateMax = 0xFFFF;  // the most the library reads

// Runs cmd through a factory transfer. 0 when it ran with result 0; the
// reply in *r either way.
int transfer(const factory_session& s, uint32_t cmd, const std::vector<uint8_t>& data, zarvofp_reply_t* r,
             const char* step) {
  std::string error;
  if (zarvofp_client_transfer(s.client, cmd, data, r, &error, s.timeout_ms) != 0) {
    std::fprintf(stderr, "zarvofp-client: %s: %s\n", step, error.c_str());
    return -1;
  }
  // Printed before the result is tested, so a refused command still shows its log records.
  if (s.print_logs != nullptr) s.print_logs(*r);
  // Any result but 0 fails here, a positive one too.
  if (r->result != 0) {
    std::printf("%s: failed, result %d (%s)\n", step, r->result, yk_strerror(r->result));
    return -1;
  }
  return 0;
}

// The sensor's pixel count, known once 'start' ran.
bool sensor_known(const factory_session& s, const char* step) {
  // With a side of 0 the expected pixel count would be 0 and no reply could be measured against
  // it.
  if (s.columns != 0 && s.rows != 0) return true;
  std::printf("%s: the sensor size is not known: run 'start' first\n", step);
  return false;
}

// The length must match exactly: the callers then hand the buffer on by pixel count, and a shorter
// one would be read past its end.
bool size_is(const zarvofp_reply_t& r, size_t n, const char* step) {
  if (r.data.size() == n) return true;
  std::printf("%s: %zu bytes arrived, %zu expected\n", step, r.data.size(), n);
  return false;
}

int write_bytes(const std::string& path, const uint8_t* p, size_t n, const char* step) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
  if (out.good()) return 0;
  std::printf("%s: cannot write %s\n", step, path.c_str());
  return -1;
}

}  // namespace

int factory_step_image(const factory_session& s, const std::string& path) {
  const char* step = "image";
  if (!sensor_known(s, step)) return -1;
  zarvofp_reply_t r;
  if (transfer(s, kCmdGetImage, {0}, &r, step) != 0) return -1;
  const size_t pixels = static_cast<size_t>(s.columns) * s.rows;
  if (!size_is(r, pixels, step)) return -1;
  if (zarvofp_write_png(path, static_cast<int>(s.columns), static_cast<int>(s.rows), r.data) != 0) {
    std::printf("%s: cannot write %s\n", step, path.c_str());
    return -1;
  }
  std::printf("%s: %ux%u written to %s\n", step, s.columns, s.rows, path.c_str());
  return 0;
}

int factory_step_rawdata(const factory_session& s, const std::string& path) {
  const char* step = "rawdata";
  if (!sensor_known(s, step)) return -1;
  zarvofp_reply_t r;
  if (transfer(s, kCmdGetRawData, {0}, &r, step) != 0) return -1;  // selector 0: raw
  // For 80 x 64 that is 5120 pixels: 10242 bytes must arrive, the first 2 are skipped and 10240
  // are written in the order they came.
  const size_t pixels = static_cast<size_t>(s.columns) * s.rows;
  // Two bytes of the request lead, then one u16 per pixel.
  if (!size_is(r, 2 * (pixels + 1), step)) return -1;
  if (write_bytes(path, r.data.data() + 2, 2 * pixels, step) != 0) return -1;
  std::printf("%s: %zu words (%ux%u) written to %s\n", step, pixels, s.columns, s.rows, path.c_str());
  return 0;
}

int factory_step_template_out(const factory_session& s, const std::string& path) {
  const char* step = "template-out";
  if (!sensor_known(s, step)) return -1;
  zarvofp_reply_t r;
  // u32 length (unused) and the image kind (0: normal) at byte 4.
  if (transfer(s, kCmdGetImageAndTpl, {0, 0, 0, 0, 0}, &r, step) != 0) return -1;
  const size_t pixels = static_cast<size_t>(s.columns) * s.rows;
  // A big-endian count of image and template bytes, the image, the template.
  const uint32_t count = r.data.size() >= 4 ? yk_get_be32(r.data.data()) : 0;
  // The test against pixels keeps the subtraction below from wrapping. With 5120 pixels and a
  // count of 5632 the reply must have 5636 bytes, and the template is the 512 bytes from offset
  // 5124.
  if (r.data.size() < 4 || count < pixels || r.data.size() != 4 + static_cast<size_t>(count)) {
    std::printf("%s: a reply of %zu bytes that counts %u for a %zu-byte image\n", step, r.data.size(), count, pixels);
    return -1;
  }
  const size_t t = count - pixels;
  if (write_bytes(path, r.data.data() + 4 + pixels, t, step) != 0) return -1;
  std::printf("%s: template of %zu bytes written to %s\n", step, t, path.c_str());
  return 0;
}

int factory_step_template_in(const factory_session& s, const std::string& path) {
  const char* step = "template-in";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::printf("%s: cannot read %s\n", step, path.c_str());
    return -1;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  // A failed tellg gives -1 and is refused here together with an empty file.
  if (size <= 0 || static_cast<uint64_t>(size) > kTemplateMax) {
    std::printf("%s: %s holds %lld bytes, a template has 1 to %zu\n", step, path.c_str(),
                static_cast<long long>(size), kTemplateMax);
    return -1;
  }
  // The file's bytes follow a little-endian u32 length, so 512 bytes go out behind 00 02 00 00.
  std::vector<uint8_t> data(4 + static_cast<size_t>(size));
  yk_put_le32(data.data(), static_cast<uint32_t>(size));
  in.read(reinterpret_cast<char*>(data.data() + 4), size);
  // A file that yields fewer bytes than measured sets the fail bit and ends here, before anything
  // is sent.
  if (!in) {
    std::printf("%s: cannot read %s\n", step, path.c_str());
    return -1;
  }
  zarvofp_reply_t r;
  if (transfer(s, kCmdEnrollByTpl, data, &r, step) != 0) return -1;
  std::printf("%s: template of %lld bytes enrolled (slot %u, index %u)\n", step, static_cast<long long>(size),
              data[4], data[5]);
  return 0;
}
