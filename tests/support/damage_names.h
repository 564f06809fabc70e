#pragma once

// The names tests and the fuzz harness show for a verdict, so that a row
// that fails says which damage it expected and which it got.

#include <optional>

#include "unpacking/verdict.h"

namespace bankpack {

inline const char* DamageName(const std::optional<Damage>& damage)
{
    if (!damage) return "intact";
    switch (*damage) {
    case Damage::EmptyFile: return "EmptyFile";
    case Damage::NotZlib: return "NotZlib";
    case Damage::BadDeflateData: return "BadDeflateData";
    case Damage::Truncated: return "Truncated";
    case Damage::BadZlibChecksum: return "BadZlibChecksum";
    case Damage::BytesAfterStream: return "BytesAfterStream";
    case Damage::NoHeader: return "NoHeader";
    case Damage::NegativeLength: return "NegativeLength";
    case Damage::LongerThanLength: return "LongerThanLength";
    case Damage::ShorterThanLength: return "ShorterThanLength";
    case Damage::BadConstant: return "BadConstant";
    case Damage::BadBodyChecksum: return "BadBodyChecksum";
    }
    return "unknown damage";
}

}  // namespace bankpack
