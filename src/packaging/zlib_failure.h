#pragma once

#include "platform/failure.h"

namespace bankpack {

// The failure for a result of deflateInit2 other than Z_OK.
Failure InitFailure(int zlib_result);

// The failure for a result of deflate other than Z_OK, Z_STREAM_END and
// Z_BUF_ERROR.
Failure DeflateFailure(int zlib_result);

}  // namespace bankpack
