// The gradient cache of one extraction (see SxCore.h): the DoG planes that
// hold the per-pixel gradients of a Gaussian level, shared by the
// orientation stages and the Mfs descriptors. Internal to SxCore.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "SxCore.h"
#include "SxImgProc/image_access.h"

// Angles in single precision.
inline constexpr float SX_PI = 3.14159265358979f;
inline constexpr float SX_TWO_PI = 6.28318530717959f;

// The cosine of theta and the sine from it, with theta's sign: the rotation
// of the descriptors' sampling.
struct sx_rotation {
  float cosT, sinT;
};
inline sx_rotation sx_rotation_of(float theta) {
  const float cosT = std::cos(theta);
  const float sinT = std::sqrt(1.0f - cosT * cosT);
  return {cosT, theta < 0.0f ? -sinT : sinT};
}

// The orientation and magnitude planes of Gaussian image G (interval intv
// of the octave dogOctave belongs to). Empty when a plane is missing or too
// small for G's pixels at G's row stride: lookups then compute every time.
struct sx_grad_planes {
  float* ori = nullptr;
  float* mag = nullptr;
  size_t stride = 0;  // floats per row of G

  explicit operator bool() const { return ori != nullptr && mag != nullptr; }
};

// The floats of a plane that G's pixels reach at G's row stride.
inline size_t sx_grad_plane_need(const ST_Image* G) {
  const size_t stride = static_cast<size_t>(G->rowStep) / sizeof(float);
  return G->height > 0 && G->width > 0 ? (static_cast<size_t>(G->height) - 1) * stride + static_cast<size_t>(G->width)
                                       : 0;
}

inline sx_grad_planes sx_grad_planes_of(ST_Image* const* dogOctave, int intv, const ST_Image* G) {
  sx_grad_planes p;
  if (dogOctave == nullptr || G == nullptr || intv < 1 || intv > SX_MAX_INTVLS) return p;
  const ST_Image* o = dogOctave[intv - 1];
  const ST_Image* m = dogOctave[intv + 2];
  const size_t stride = static_cast<size_t>(G->rowStep) / sizeof(float);
  const size_t need = sx_grad_plane_need(G);
  auto fits = [need](const ST_Image* plane) {
    return plane != nullptr && plane->imageData != nullptr && plane->depth == DEPTH_32F && plane->imageSize >= 0 &&
           static_cast<size_t>(plane->imageSize) / sizeof(float) >= need;
  };
  if (!fits(o) || !fits(m)) return p;
  p.ori = reinterpret_cast<float*>(o->imageData);
  p.mag = reinterpret_cast<float*>(m->imageData);
  p.stride = stride;
  return p;
}

// The gradient of G at (r, c) from the cache, computed by grad(G, r, c,
// &mag, &ori) and stored when both entries are still zero.
template <class Grad>
inline void sx_grad_lookup(const sx_grad_planes& p, const ST_Image* G, int r, int c, float* mag, float* ori, Grad grad) {
  if (!p) {
    grad(G, r, c, mag, ori);
    return;
  }
  const size_t k = static_cast<size_t>(r) * p.stride + static_cast<size_t>(c);
  if (p.ori[k] == 0.0f && p.mag[k] == 0.0f) {
    grad(G, r, c, mag, ori);
    p.mag[k] = *mag;
    p.ori[k] = *ori;
    return;
  }
  *mag = p.mag[k];
  *ori = p.ori[k];
}

// Pixel (r, c) of a float image.
inline float sx_fpx(const ST_Image* img, int r, int c) { return sx_row<const float>(img, r)[c]; }

// Every element of a sequence of ST_RawFeature, front to back.
template <class Fn>
inline void sx_for_each_raw(ST_Seq* features, Fn fn) {
  SxForEachSeqElem(features, [&](uint8_t* p) { fn(reinterpret_cast<ST_RawFeature*>(p)); });
}

// Frees the detection data of every element (the elements stay).
inline void sx_free_all_ddata(ST_Seq* features) {
  sx_for_each_raw(features, [](ST_RawFeature* f) {
    SxSafeFree(f->ddata);
    f->ddata = nullptr;
  });
}
