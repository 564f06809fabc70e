/*
 * Maps zlib result codes to Compression failures that differ only in their message, separately for
 * setting up a stream and for running it, because Z_STREAM_ERROR means bad parameters in one and a
 * broken state in the other.
 */
#include "packaging/zlib_failure.h"

#include <zlib.h>

namespace bankpack {

namespace {
constexpr const char* kUnexpected =
    "The underlying compression routine returned an unexpected error code.";
}

Failure InitFailure(int zlib_result)
{
    switch (zlib_result) {
    case Z_MEM_ERROR:
        return {FailureKind::Compression,
                "The underlying compression routine could not reserve sufficient memory."};
    case Z_VERSION_ERROR:
        return {FailureKind::Compression,
                "The version of the underlying compression routine does not match expected "
                "version."};
    case Z_STREAM_ERROR:
        return {FailureKind::Compression,
                "The underlying compression routine received incorrect initialization "
                "parameters."};
    // Z_OK would land here too and become a failure, so callers test for success first.
    default: return {FailureKind::Compression, kUnexpected};
    }
}

Failure DeflateFailure(int zlib_result)
{
    if (zlib_result == Z_STREAM_ERROR)
        return {FailureKind::Compression,
                "The stream state of the underlying compression routine is inconsistent."};
    // Z_BUF_ERROR, which only says that no progress was possible, would also end up here as an
    // error.
    return {FailureKind::Compression, kUnexpected};
}

}  // namespace bankpack
