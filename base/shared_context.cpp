/*
 * Translates the 544-byte event block to and from its struct, field by field. Decode reads in one
 * sequential pass and skips the gaps, while encode writes around them, so a reply built in place
 * keeps the client's bytes there. Neither reports an error: the caller must supply the full 544
 * bytes.
 */
#include "base/shared_context.h"

#include "base/codec.h"

// These tie the offsets to the field widths: 40 + 69 + 3 = 112, 112 + 4 + 4 = 120, 120 + 408 = 528
// and 528 + 16 = 544.
static_assert(YK_SHARED_TOKEN_OFFSET == 10 * 4);
static_assert(YK_SHARED_TOKEN_OFFSET + HW_AUTH_TOKEN_SIZE + 3 == YK_SHARED_AUTH_MSG_FLAG_OFFSET);
static_assert(YK_SHARED_AUTH_MSG_FLAG_OFFSET + 4 + 4 == YK_SHARED_STATISTICS_OFFSET);
static_assert(YK_SHARED_STATISTICS_OFFSET + YK_SHARED_STATISTICS_SIZE == YK_SHARED_DUMP_OFFSET);
static_assert(YK_SHARED_DUMP_OFFSET + YK_SHARED_DUMP_SIZE == YK_SHARED_CONTEXT_SIZE);

namespace {
// The gaps between fields (109-111, 116-119, 540-543) are never touched.
constexpr size_t kTokenGap = 3;
constexpr size_t kFlagGap = 4;
}  // namespace

void yk_trustlet_shared_context_decode(const uint8_t* in, yk_trustlet_shared_context_t* ctx) {
  yk_reader r(in, YK_SHARED_CONTEXT_SIZE);
  ctx->state = r.le32();
  ctx->event = r.le32();
  ctx->msg_type = r.le32();
  ctx->gid = r.le32();
  ctx->fid = r.le32();
  ctx->status = r.le32();
  ctx->quality = r.le32();
  ctx->area = r.le32();
  ctx->condition = r.le32();
  ctx->samples_or_score = r.le32();
  r.bytes(ctx->token, sizeof ctx->token);
  r.skip(kTokenGap);
  ctx->auth_msg_flag = r.le32();
  r.skip(kFlagGap);
  r.bytes(ctx->statistics, sizeof ctx->statistics);
  ctx->dump.rescan_times = r.le32();
  ctx->dump.selected_idx = r.le32();
  ctx->dump.fingerprint_image = r.le32();
}

void yk_trustlet_shared_context_encode(const yk_trustlet_shared_context_t* ctx, uint8_t* out) {
  // This writer ends at byte 109, right behind the token, so the gap before auth_msg_flag is out
  // of its reach.
  yk_writer head(out, YK_SHARED_TOKEN_OFFSET + HW_AUTH_TOKEN_SIZE);
  head.le32(ctx->state);
  head.le32(ctx->event);
  head.le32(ctx->msg_type);
  head.le32(ctx->gid);
  head.le32(ctx->fid);
  head.le32(ctx->status);
  head.le32(ctx->quality);
  head.le32(ctx->area);
  head.le32(ctx->condition);
  head.le32(ctx->samples_or_score);
  head.bytes(ctx->token, sizeof ctx->token);
  yk_put_le32(out + YK_SHARED_AUTH_MSG_FLAG_OFFSET, ctx->auth_msg_flag);
  // The 12 covers the three dump words, so writing stops at 540 and the spare word stays as it
  // was.
  yk_writer tail(out + YK_SHARED_STATISTICS_OFFSET, YK_SHARED_STATISTICS_SIZE + 12);
  tail.bytes(ctx->statistics, sizeof ctx->statistics);
  tail.le32(ctx->dump.rescan_times);
  tail.le32(ctx->dump.selected_idx);
  tail.le32(ctx->dump.fingerprint_image);
}
