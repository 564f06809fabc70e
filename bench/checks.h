#pragma once

// Whether a method's output really holds the bank: inflated with zlib and
// compared piece by piece, never held whole.

#include <cstddef>
#include <string>

namespace bench {

// The wrapper around a method's deflate data.
enum class Wrapper { Zlib, Gzip };

// Inflates the zlib stream file (or gzip file) at `stream_path` and compares
// it with the bank at `bank_path`, after `header` leading bytes of package
// layout inside the compressed data. The stream must end exactly at the end
// of the file.
bool InflatesTo(const std::string& stream_path, std::size_t header, const std::string& bank_path,
                Wrapper wrapper = Wrapper::Zlib);

// Whether the file at `path`, after its first `skip` bytes, holds exactly
// the bank at `bank_path`.
bool SameBytes(const std::string& path, std::size_t skip, const std::string& bank_path);

}  // namespace bench
