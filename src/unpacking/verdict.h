#pragma once

#include <cstdint>
#include <optional>

#include "format/package_format.h"

// What checking a package found: intact, or the first damage met, with the
// numbers its message names.

namespace bankpack {

// Each check a package can fail, in the order they are met: the zlib
// stream, then the package's own layout.
enum class Damage {
    // The zlib stream.
    EmptyFile,         // not a single byte
    NotZlib,           // the first two bytes are no zlib header (a gzip file, bare deflate data)
    BadDeflateData,    // zlib refused the compressed data
    Truncated,         // the file ends before the stream does
    BadZlibChecksum,   // the stream's Adler-32 trailer does not match what it inflates to
    BytesAfterStream,  // the file goes on after the stream's end (another stream, junk)
    // The layout.
    NoHeader,           // fewer bytes than the package's header
    NegativeLength,     // the header's length field is below zero
    LongerThanLength,   // the data go on past what the length field allows
    ShorterThanLength,  // the data end before the length field is reached
    BadConstant,        // an event package whose constant field is not 1
    BadBodyChecksum,    // an event package whose body checksum does not match its body
};

struct Verdict {
    std::optional<Damage> damage;  // none: the package is intact
    // The header's length field: the bank length of a sound-bank package,
    // the body length of an event package.
    std::int32_t length_field = 0;
    // The bytes found where the length field counts them (ShorterThanLength).
    std::uint64_t found = 0;
    // An event package's constant field.
    std::int32_t constant = 0;
    // What ties a pair: the Adler-32 of an intact sound-bank package's bank
    // bytes (0 for a damaged one), or the bank checksum an event package's
    // header carries.
    std::uint32_t bank_checksum = 0;

    bool intact() const { return !damage; }
};

}  // namespace bankpack
