#pragma once

// Synthetic banks: the same bytes on every run, written piece by piece so
// that the benchmark itself stays small whatever the size.

#include <cstddef>
#include <string>

namespace bench {

// The data sets: "random" (stands for compressed audio), "pcm" (16-bit
// stereo), "mix" (1 MiB runs of both) and "repeat" (random 16 KiB blocks,
// each repeated four times).
bool IsBankKind(const std::string& kind);

// Writes a bank of `kind` and `size` bytes to `path`.
void MakeBank(const std::string& kind, std::size_t size, const std::string& path);

}  // namespace bench
