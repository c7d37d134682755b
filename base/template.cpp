// Converts the 20-byte template head and manages the zero-filled heap block that holds a whole
// record.
#define LOG_TAG "zarvotech:template"
#include "base/template.h"

#include <cstring>

#include "base/codec.h"
#include "base/util.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

void yk_template_head_decode(const uint8_t* p, yk_template_head_t* head) {
  yk_reader r(p, YK_TEMPLATE_HEAD_BYTES);
  head->gid = r.le32();
  head->fid = r.le32();
  head->slot = r.le32();
  head->type = r.le32();
  // len is taken as read. A caller must compare it with YK_TEMPLATE_PAYLOAD_MAX before using it as
  // a size.
  head->len = r.le32();
}

void yk_template_head_encode(const yk_template_head_t* head, uint8_t* p) {
  yk_writer w(p, YK_TEMPLATE_HEAD_BYTES);
  w.le32(head->gid);
  w.le32(head->fid);
  w.le32(head->slot);
  w.le32(head->type);
  w.le32(head->len);
}

yk_template_t* yk_template_new() {
  void* block = yk_util_malloc(sizeof(yk_template_t));
  if (block == nullptr) {
    YK_LOGE_CODE(YK_ERR_NO_MEMORY);
    return nullptr;
  }
  std::memset(block, 0, sizeof(yk_template_t));
  return static_cast<yk_template_t*>(block);
}

void yk_template_free(yk_template_t** p) {
  // The caller's pointer is set to null below, so a second call with the same variable ends here.
  if (p == nullptr || *p == nullptr) return;
  // A finger template must not linger in freed heap memory.
  yk_secure_wipe(*p, sizeof(yk_template_t));
  yk_util_free(*p);
  *p = nullptr;
}
