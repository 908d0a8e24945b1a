#pragma once
// What the recording file's reader and its writer share, inside frontend/replay only.

#include "frontend/replay/Recording.h"

struct ZSTD_CCtx_s;

namespace frontend::replay {

/// How deep values nest in an input's arguments: a value in the argument list is 1 deep, an
/// entry of a list there 2, and so on.
inline constexpr int kMaxValueDepth = 8;

/// Whether `value`, `depth` deep, and everything in it have known types and nest at most
/// kMaxValueDepth deep: whether a reader takes it back.
bool ValueFits(const Value& value, int depth = 1);

/// The recording's compression: `level`, a checksum at the stream's end, and a window that
/// readers accept.
void ConfigureCompressor(ZSTD_CCtx_s* cctx, int level);

}  // namespace frontend::replay
