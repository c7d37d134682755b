// Shared pieces of the feature-extraction tests: the fixture, owned
// storages and pyramids, and DoG pyramids with planted 3 x 3 x 3 patches.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "SxCore.h"
#include "SxImgProc.h"
#include "SxMemoryManager.h"
#include "prim/st_image_util.h"
#include "support/prim/kit.h"

namespace feattest {

// The primitives' fixture plus the extractor's globals: the parameter block
// is put back and the kernel bank released after every test.
class feat_test : public primkit::prim_test {
 protected:
  void SetUp() override {
    primkit::prim_test::SetUp();
    saved_ = gCoreParam;
  }
  void TearDown() override {
    gCoreParam = saved_;
    SxReleaseGaussKernelBank();
    primkit::prim_test::TearDown();
  }

 private:
  ST_CoreParam saved_{};
};

// A storage released on scope exit.
class storage_ptr {
 public:
  explicit storage_ptr(int blockSize = 0) : s_(SxCreateMemStorage(blockSize)) {}
  ~storage_ptr() { SxReleaseMemStorage(&s_); }
  storage_ptr(const storage_ptr&) = delete;
  storage_ptr& operator=(const storage_ptr&) = delete;
  ST_MemStorage* get() const { return s_; }
  ST_MemStorage* operator->() const { return s_; }

 private:
  ST_MemStorage* s_;
};

// Blocks of a storage's list from bottom.
inline int storage_blocks(const ST_MemStorage* s) {
  int n = 0;
  for (const ST_MemBlock* b = s->bottom; b != nullptr; b = b->next) ++n;
  return n;
}

// Blocks of a sequence's circle, and of its free list.
inline int seq_blocks(const ST_Seq* q) {
  if (q->first == nullptr) return 0;
  int n = 0;
  const ST_SeqBlock* b = q->first;
  do {
    ++n;
    b = b->next;
  } while (b != q->first);
  return n;
}
inline int free_blocks(const ST_Seq* q) {
  int n = 0;
  for (const ST_SeqBlock* b = q->freeBlocks; b != nullptr; b = b->next) ++n;
  return n;
}

// A pyramid released on scope exit (octvs octaves of levels slots).
class pyr_ptr {
 public:
  pyr_ptr(ST_Image*** p, int octvs, int levels) : p_(p), octvs_(octvs), levels_(levels) {}
  ~pyr_ptr() { SxReleasePyr(&p_, octvs_, levels_); }
  pyr_ptr(pyr_ptr&& o) noexcept : p_(o.p_), octvs_(o.octvs_), levels_(o.levels_) { o.p_ = nullptr; }
  pyr_ptr(const pyr_ptr&) = delete;
  pyr_ptr& operator=(const pyr_ptr&) = delete;
  ST_Image*** get() const { return p_; }
  ST_Image* at(int o, int i) const { return p_[o][i]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  ST_Image*** p_;
  int octvs_, levels_;
};

// A DoG pyramid of intvls + 3 zero levels per octave, octave o of
// (rows >> o) x (cols >> o), built from plain images.
inline ST_Image*** make_dog(int octvs, int intvls, int rows, int cols) {
  auto** pyr = static_cast<ST_Image***>(SxSafeAlloc(static_cast<int>(sizeof(ST_Image**) * static_cast<size_t>(octvs))));
  for (int o = 0; o < octvs; ++o) {
    pyr[o] = static_cast<ST_Image**>(SxSafeAlloc(static_cast<int>(sizeof(ST_Image*) * static_cast<size_t>(intvls + 3))));
    for (int i = 0; i < intvls + 3; ++i) {
      const ST_Size size{rows >> o, cols >> o};
      pyr[o][i] = SxCreateImage(&size, DEPTH_32F);
    }
  }
  return pyr;
}

inline void set_px(ST_Image* img, int r, int c, float v) {
  reinterpret_cast<float*>(img->imageData + static_cast<size_t>(r) * img->rowStep)[c] = v;
}
inline float get_px(const ST_Image* img, int r, int c) {
  return reinterpret_cast<const float*>(img->imageData + static_cast<size_t>(r) * img->rowStep)[c];
}

// A 3 x 3 x 3 neighbourhood: [level offset + 1][row offset + 1][column offset + 1].
using patch = std::array<std::array<std::array<float, 3>, 3>, 3>;

// Writes p centred on (r, c) of level l of octave o.
inline void plant(ST_Image*** dog, int o, int l, int r, int c, const patch& p) {
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) set_px(dog[o][l - 1 + k], r - 1 + i, c - 1 + j, p[k][i][j]);
}

// A level of a patch from its centre, 4-neighbours (up, down, left, right)
// and diagonals (up-left, up-right, down-left, down-right).
inline std::array<std::array<float, 3>, 3> level(float centre, float up, float down, float left, float right, float ul,
                                                 float ur, float dl, float dr) {
  return {{{ul, up, ur}, {left, centre, right}, {dl, down, dr}}};
}
inline std::array<std::array<float, 3>, 3> flat(float v) { return level(v, v, v, v, v, v, v, v, v); }

// An isotropic peak of height v: 4-neighbours v - s, diagonals v - 2s, the
// levels above and below v - s (a minimum for negative v and s).
inline patch peak(float v, float s = 1.0f) {
  return {level(v - s, v - s, v - s, v - s, v - s, v - s, v - s, v - s, v - s),
          level(v, v - s, v - s, v - s, v - s, v - 2 * s, v - 2 * s, v - 2 * s, v - 2 * s),
          level(v - s, v - s, v - s, v - s, v - s, v - s, v - s, v - s, v - s)};
}

// The features of a sequence, copied out in order.
inline std::vector<ST_RawFeature> features_of(const ST_Seq* seq) {
  std::vector<ST_RawFeature> out;
  SxForEachSeqElem(seq, [&](uint8_t* p) { out.push_back(*reinterpret_cast<const ST_RawFeature*>(p)); });
  return out;
}

// Frees the detection data of every feature of a sequence.
inline void free_ddata(ST_Seq* seq) {
  SxForEachSeqElem(seq, [](uint8_t* p) {
    auto* f = reinterpret_cast<ST_RawFeature*>(p);
    SxSafeFree(f->ddata);
    f->ddata = nullptr;
  });
}

// Texts of the records containing needle.
inline std::vector<std::string> with_text(const std::vector<std::string>& texts, const std::string& needle) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (t.find(needle) != std::string::npos) out.push_back(t);
  return out;
}

}  // namespace feattest
