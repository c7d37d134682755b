// The library's image lists: singly linked lists of image copies (the rescan
// list, the enroll list, the saved-frame list of the sensor access) and the
// template list. A list owns its nodes, a node owns its buffer; both come
// from SxAlloc. The list rules live here once; each list's entries (in
// FpSensorLib.h and zarvo_fp_spi.h) name the list and their own records.
#pragma once
#include <cstdint>

// One image of an image list.
struct ST_ImageNode {
  ST_ImageNode* pNext;      // next node, nullptr at the tail
  uint8_t* imageRescanBuf;  // the copy, nullptr when its allocation failed
  uint8_t currentCnt;       // the node's number (wraps after 255)
  uint8_t isValid;          // 1 when appended, 0 after an invalidation
  uint8_t index;            // running frame index (saved-frame list only; wraps)
  uint32_t size;            // bytes of imageRescanBuf; copies never read past it
};

// One serialised template of the template list.
struct ST_TplNode {
  ST_TplNode* pNext;
  uint8_t* tplBuf;
  uint32_t len;  // bytes in tplBuf
  uint8_t currentCnt;
  uint8_t isValid;
};

extern ST_ImageNode* g_imageRescan;  // numbered from 0
extern ST_ImageNode* g_enrollImage;  // numbered from 1
extern ST_ImageNode* g_imageSave;    // numbered from 1, with running index
extern ST_TplNode* tplNodeList;      // numbered from 1; nothing appends to it

// How one image list numbers its nodes and names itself in its records.
struct sx_image_list {
  ST_ImageNode** head;
  const char* name;  // the list's name in its records ("g_enrollImage")
  uint8_t first;     // number of a node appended to an empty list
  bool frame_index;  // keep the running index of the saved-frame list
};

extern const sx_image_list SX_RESCAN_LIST;
extern const sx_image_list SX_ENROLL_LIST;
extern const sx_image_list SX_SAVE_LIST;

// The list operations. entry is the calling entry's name, which the records
// carry; dots is the separator its "is empty!" record puts between the name
// and the list ("..." or "......"). Numbers are compared with currentCnt
// (a number above 255 matches nothing).

// Appends a copy of size bytes of src numbered by the list's rule; nothing
// for a null src (error record "<entry><dots>buf = NULL") or a failed node
// allocation; a failed buffer allocation links the node without a buffer.
void sx_list_append(const sx_image_list& list, const char* entry, const char* dots, const uint8_t* src, uint32_t size);
// Copies min(length, node size) bytes of the first node numbered number into
// dst; with take, frees and unlinks that node afterwards (dst may then be
// null: nothing is copied). An empty list gives the "is empty!" record.
void sx_list_copy(const sx_image_list& list, const char* entry, const char* dots, uint8_t* dst, uint32_t length,
                  uint32_t number, bool take);
// Marks the first node numbered number invalid when it has a buffer.
void sx_list_invalidate(const sx_image_list& list, const char* entry, uint32_t number);
// Frees the invalid nodes and numbers the valid ones 1..n in list order.
void sx_list_purge(const sx_image_list& list, const char* entry);
// Frees every node; an empty list gives the info record
// "<entry><dots><list> is empty, do nothing!".
void sx_list_destroy(const sx_image_list& list, const char* entry, const char* dots);
// The tail node, nullptr for an empty list (trace records on the way).
ST_ImageNode* sx_list_tail(const sx_image_list& list, const char* entry);
