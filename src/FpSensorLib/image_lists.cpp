// The image lists: the list rules once for both node kinds, then the
// entries of the rescan, enroll and template lists.
#define SX_LOG_FILE "../src/FpSensorLib"
#include "FpSensorLib/image_lists.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "FpSensorLib.h"
#include "FpSensorLib/config_info.h"
#include "SxImgProc.h"
#include "SxLog.h"

// A null head is the empty list. Each node owns its buffer, and the two are released together by
// free_node.
ST_ImageNode* g_imageRescan = nullptr;
ST_ImageNode* g_enrollImage = nullptr;
ST_ImageNode* g_imageSave = nullptr;
ST_TplNode* tplNodeList = nullptr;

// The third field is the number the first node of an empty list gets, the fourth whether nodes
// also carry a running index. Three appends number the rescan nodes 0, 1, 2 but the enroll nodes
// 1, 2, 3.
const sx_image_list SX_RESCAN_LIST = {&g_imageRescan, "g_imageRescan", 0, false};
const sx_image_list SX_ENROLL_LIST = {&g_enrollImage, "g_enrollImage", 1, false};
const sx_image_list SX_SAVE_LIST = {&g_imageSave, "g_imageSave", 1, true};

namespace {

constexpr const char* kDots3 = "...";
constexpr const char* kDots6 = "......";

// These overloads hide the differing field names of the two node kinds, so each template below is
// written once.
uint8_t*& node_buf(ST_ImageNode& n) { return n.imageRescanBuf; }
uint8_t*& node_buf(ST_TplNode& n) { return n.tplBuf; }
uint32_t node_size(const ST_ImageNode& n) { return n.size; }
uint32_t node_size(const ST_TplNode& n) { return n.len; }

// A list of either node kind as the rules below see it.
template <class Node>
struct list_ref {
  Node** head;
  const char* name;
};

list_ref<ST_ImageNode> ref(const sx_image_list& l) { return {l.head, l.name}; }
// Holds the address of the head variable, not its value, so the constant keeps following the list
// as it changes.
const list_ref<ST_TplNode> kTplList = {&tplNodeList, "tplNodeList"};

template <class Node>
bool report_empty(const list_ref<Node>& l, const char* entry, const char* dots) {
  if (*l.head != nullptr) return false;
  SX_LOGE_FN(entry, "%s%s%s is empty!", entry, dots, l.name);
  return true;
}

// The first node numbered number and its predecessor (nullptr for the head).
template <class Node>
Node* find(const list_ref<Node>& l, const char* entry, uint32_t number, Node** prev) {
  *prev = nullptr;
  // Numbers are assigned as bytes, so a larger one has no match and the walk is skipped.
  if (number > UINT8_MAX) return nullptr;
  // prev trails n by one node. After a miss it is left on the last node, so callers may use it
  // only when a node was returned.
  for (Node* n = *l.head; n != nullptr; *prev = n, n = n->pNext) {
    SX_LOGV("%s...Cnt = %d, Buf = %p", entry, n->currentCnt, static_cast<void*>(node_buf(*n)));
    if (n->currentCnt == number) return n;
  }
  return nullptr;
}

template <class Node>
void free_node(Node* n) {
  // The buffer goes first because its pointer lives in the node.
  SxFree(node_buf(*n));
  SxFree(n);
}

template <class Node>
void unlink(const list_ref<Node>& l, Node* prev, Node* n) {
  // Needs the predecessor that find or the purge walk tracked, and must run before free_node,
  // since it reads n->pNext.
  if (prev == nullptr)
    *l.head = n->pNext;
  else
    prev->pNext = n->pNext;
}

template <class Node>
void copy_node(const list_ref<Node>& l, const char* entry, const char* dots, uint8_t* dst, uint32_t length,
               uint32_t number, bool take) {
  SX_LOGV("%s%s%s = %p, index = %d", entry, dots, l.name, static_cast<void*>(*l.head), static_cast<int>(number));
  if (report_empty(l, entry, dots)) return;
  Node* prev = nullptr;
  Node* n = find(l, entry, number, &prev);
  if (n == nullptr) return;
  // A missing buffer or a null dst skips only the copy; with take set the node is still removed.
  if (node_buf(*n) != nullptr && dst != nullptr) {
    SX_LOGV("%s...%d...pNode->currentCnt = %d, start copy image", entry, prev == nullptr ? 1 : 2, n->currentCnt);
    // The shorter length wins: a 100-byte request on a 64-byte node copies 64 bytes and leaves the
    // rest of dst untouched.
    std::memcpy(dst, node_buf(*n), std::min(length, node_size(*n)));
  }
  // Taking a node does not renumber the others: taking 2 from 1, 2, 3 leaves 1 and 3.
  if (!take) return;
  unlink(l, prev, n);
  free_node(n);
}

template <class Node>
void invalidate_node(const list_ref<Node>& l, const char* entry, uint32_t number) {
  SX_LOGV("%s%s%s = %p, index = %d", entry, kDots6, l.name, static_cast<void*>(*l.head), static_cast<int>(number));
  if (report_empty(l, entry, kDots6)) return;
  Node* prev = nullptr;
  Node* n = find(l, entry, number, &prev);
  // A node without a buffer cannot be marked, so it stays valid and survives a purge.
  if (n == nullptr || node_buf(*n) == nullptr) return;
  // Only marks the node; it stays linked and can still be found and copied until purge_nodes runs.
  n->isValid = 0;
  SX_LOGV("set invalid 1.Next = %p, Cnt = %d, isValid = %d", static_cast<void*>(n->pNext), n->currentCnt, n->isValid);
}

// Drops the marked nodes and closes the gaps in one pass: with 2 marked in 1, 2, 3, 4, the
// survivors become 1, 2, 3. Numbers held from before the purge may then name another node.
template <class Node>
void purge_nodes(const list_ref<Node>& l, const char* entry) {
  SX_LOGV("%s%s%s = %p", entry, kDots6, l.name, static_cast<void*>(*l.head));
  if (report_empty(l, entry, kDots6)) return;
  Node* last_valid = nullptr;
  // Renumbering starts at 1 whatever first number the list's descriptor gives.
  uint8_t counter = 1;
  Node* n = *l.head;
  while (n != nullptr) {
    // Read now because n may be freed below.
    Node* next = n->pNext;
    SX_LOGV("del invalid 1.Next = %p, Cnt = %d, isValid = %d", static_cast<void*>(next), n->currentCnt, n->isValid);
    if (n->isValid != 0) {
      n->currentCnt = counter++;
      // The last kept node is the predecessor for the next unlink; while it is null, removals move
      // the head.
      last_valid = n;
    } else {
      unlink(l, last_valid, n);
      free_node(n);
    }
    n = next;
  }
}

template <class Node>
void destroy_nodes(const list_ref<Node>& l, const char* entry, const char* dots) {
  if (*l.head == nullptr) {
    SX_LOGI("%s%s%s is empty, do nothing!", entry, dots, l.name);
    return;
  }
  // The head moves on before its node is freed, so it never points at released memory and ends up
  // null.
  while (Node* n = *l.head) {
    *l.head = n->pNext;
    free_node(n);
  }
}

template <class Node>
Node* tail_of(const list_ref<Node>& l, const char* entry) {
  Node* n = *l.head;
  if (n == nullptr) return nullptr;
  while (n->pNext != nullptr) {
    SX_LOGV("%s...Cnt = %d, Buf = %p", entry, n->currentCnt, static_cast<void*>(node_buf(*n)));
    n = n->pNext;
  }
  return n;
}

// Appends a copy of one configured image (cols x rows bytes); nothing
// without a configuration.
void append_config_image(const sx_image_list& list, const char* entry, const uint8_t* image) {
  if (g_zarvoConfigInfo == nullptr) {
    SX_LOGE_FN(entry, "%s...g_zarvoConfigInfo == NULL", entry);
    return;
  }
  // Widened before multiplying, since a 32-bit product could wrap to a small size. An oversized
  // result is passed on as UINT32_MAX, which the append treats as a failed buffer.
  const uint64_t size = static_cast<uint64_t>(g_zarvoConfigInfo->cols) * g_zarvoConfigInfo->rows;
  sx_list_append(list, entry, kDots3, image, size <= UINT32_MAX ? static_cast<uint32_t>(size) : UINT32_MAX);
}

}  // namespace

// ---- the rules on image nodes ----

void sx_list_append(const sx_image_list& list, const char* entry, const char* dots, const uint8_t* src, uint32_t size) {
  SX_LOGV("%s%s%s = %p", entry, dots, list.name, static_cast<void*>(*list.head));
  if (src == nullptr) {
    SX_LOGE_FN(entry, "%s%sbuf = NULL", entry, dots);
    return;
  }
  auto* node = static_cast<ST_ImageNode*>(SxAlloc(sizeof(ST_ImageNode)));
  if (node == nullptr) return;
  // Zeroing gives the null pNext that ends every walk and the size 0 a node without a buffer
  // keeps.
  std::memset(node, 0, sizeof *node);
  ST_ImageNode* tail = sx_list_tail(list, entry);
  // Numbering continues from the tail, not from a node count: after the last of 1, 2, 3 is taken,
  // the next append is 3 again. The byte cast turns 255 + 1 into 0.
  node->currentCnt = tail == nullptr ? list.first : static_cast<uint8_t>(tail->currentCnt + 1);
  node->index = !list.frame_index ? 0 : tail == nullptr ? 1 : static_cast<uint8_t>(tail->index + 1);
  node->isValid = 1;
  // A size the allocator cannot take counts as a failed buffer allocation.
  node->imageRescanBuf = size <= INT_MAX ? static_cast<uint8_t*>(SxAlloc(static_cast<int>(size))) : nullptr;
  // If this allocation failed, the node is still linked and uses up a number, but the copy
  // functions find nothing to copy.
  if (node->imageRescanBuf != nullptr) {
    node->size = size;
    std::memcpy(node->imageRescanBuf, src, size);
  }
  if (tail == nullptr)
    *list.head = node;
  else
    tail->pNext = node;
}

void sx_list_copy(const sx_image_list& list, const char* entry, const char* dots, uint8_t* dst, uint32_t length,
                  uint32_t number, bool take) {
  copy_node(ref(list), entry, dots, dst, length, number, take);
}

void sx_list_invalidate(const sx_image_list& list, const char* entry, uint32_t number) {
  invalidate_node(ref(list), entry, number);
}

void sx_list_purge(const sx_image_list& list, const char* entry) { purge_nodes(ref(list), entry); }

void sx_list_destroy(const sx_image_list& list, const char* entry, const char* dots) {
  destroy_nodes(ref(list), entry, dots);
}

ST_ImageNode* sx_list_tail(const sx_image_list& list, const char* entry) { return tail_of(ref(list), entry); }

// ---- rescan list ----

void zarvo_SaveRescanImage(const uint8_t* image) { append_config_image(SX_RESCAN_LIST, __func__, image); }

// Reports the tail's number, not a count: with three untouched images it is 2. As 0 is a real
// number here, UINT8_MAX stands for an empty list.
uint8_t zarvo_GetFpImageNum(uint8_t* count) {
  if (count == nullptr) {
    SX_LOGE("zarvo_GetFpImageNum......input error");
    return UINT8_MAX;
  }
  const ST_ImageNode* tail = sx_list_tail(SX_RESCAN_LIST, __func__);
  if (tail == nullptr) {
    SX_LOGE("zarvo_GetFpImageNum......NO rescan image!");
    *count = UINT8_MAX;
    return UINT8_MAX;
  }
  *count = tail->currentCnt;
  return tail->currentCnt;
}

// Removes the image after copying. The 16-bit size limits one copy to 65535 bytes.
void zarvo_GetFpImageBuff(uint8_t* dst, uint16_t size, uint8_t index) {
  sx_list_copy(SX_RESCAN_LIST, __func__, kDots3, dst, size, index, true);
}

void zarvo_GetFpImageBuffOnly(uint8_t* dst, uint32_t length, uint32_t index) {
  sx_list_copy(SX_RESCAN_LIST, __func__, kDots3, dst, length, index, false);
}

void zarvo_DestroyRescanImage() { sx_list_destroy(SX_RESCAN_LIST, __func__, kDots3); }

// ---- enroll list ----

void zarvo_SaveEnrollImage(const uint8_t* image) { append_config_image(SX_ENROLL_LIST, __func__, image); }

void zarvo_GetEnrollImageBuff(uint8_t* dst, uint32_t length, uint32_t index) {
  sx_list_copy(SX_ENROLL_LIST, __func__, kDots3, dst, length, index, true);
}

void zarvo_GetEnrollImageBuffOnly(uint8_t* dst, uint32_t length, uint32_t index) {
  sx_list_copy(SX_ENROLL_LIST, __func__, kDots6, dst, length, index, false);
}

void zarvo_SetEnrollImageInvalid(uint32_t index) { sx_list_invalidate(SX_ENROLL_LIST, __func__, index); }

void zarvo_DeleteInvalidEnrollImage() { sx_list_purge(SX_ENROLL_LIST, __func__); }

// The tail's number equals the image count only while the numbering has no gaps;
// zarvo_DeleteInvalidEnrollImage restores that.
uint8_t zarvo_GetEnrollImageNum() {
  const ST_ImageNode* tail = sx_list_tail(SX_ENROLL_LIST, __func__);
  if (tail == nullptr) {
    SX_LOGE("%s...NO enroll image!", __func__);
    return 0;
  }
  return tail->currentCnt;
}

void zarvo_DestroyEnrollImage() { sx_list_destroy(SX_ENROLL_LIST, __func__, kDots3); }

// ---- template list ----

void zarvo_GetImageTplBuff(uint8_t* dst, uint32_t index) {
  // No caller limit applies, so the node's own length decides and dst must hold the whole
  // template; zarvo_GetImageTplLen gives that length beforehand.
  copy_node(kTplList, __func__, kDots3, dst, UINT32_MAX, index, true);
}

void zarvo_GetImageTplBuffOnly(uint8_t* dst, uint32_t index) {
  copy_node(kTplList, __func__, kDots6, dst, UINT32_MAX, index, false);
}

void zarvo_SetImageTplInvalid(uint32_t index) { invalidate_node(kTplList, __func__, index); }

void zarvo_DeleteInvalidImageTpl() { purge_nodes(kTplList, __func__); }

uint8_t zarvo_GetImageTplNum() {
  const ST_TplNode* tail = tail_of(kTplList, __func__);
  if (tail == nullptr) {
    SX_LOGE("%s...NO image tpls!", __func__);
    return 0;
  }
  return tail->currentCnt;
}

// Gives 0 alike for an empty list, an unknown number and a node without a buffer.
uint32_t zarvo_GetImageTplLen(uint32_t index) {
  if (report_empty(kTplList, __func__, kDots3)) return 0;
  ST_TplNode* prev = nullptr;
  const ST_TplNode* n = find(kTplList, __func__, index, &prev);
  return n == nullptr || n->tplBuf == nullptr ? 0 : n->len;
}

void zarvo_DestroyImageTpl() { destroy_nodes(kTplList, __func__, kDots3); }
