#pragma once

// The banks the benchmarks pack: synthetic ones, the same bytes on every run
// and written piece by piece so that the benchmark itself stays small
// whatever the size, and real audio from Debian packages, files of one kind
// concatenated into one bank. The tool never looks inside a bank: the bytes
// are simply named NAME.fsb.

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// The synthetic data sets: "random" (stands for compressed audio without
// structure), "pcm" (16-bit stereo), "mix" (1 MiB runs of both) and "repeat"
// (random 16 KiB blocks, each repeated four times).
bool IsBankKind(const std::string& kind);

// Writes a synthetic bank of `kind` and `size` bytes to `path`.
void MakeBank(const std::string& kind, std::size_t size, const std::string& path);

// Files of a Debian package: those whose names end in `extension`.
struct PackageFiles {
    std::string package;
    std::string extension;
};

// A bank of real audio: the files of each source in turn, in name order, and
// when `piece` is not 0, the sources interleaved piece by piece (so that one
// chunk of the bank mixes kinds) until each is used up. Nothing when a
// package is not installed.
struct RealBank {
    std::vector<PackageFiles> sources;
    std::size_t piece = 0;
    std::size_t limit = 0;  // at most this many bytes from each source; 0: all
};

// The files of `source`, or none when its package is not installed.
std::vector<std::string> FilesOf(const PackageFiles& source);

// Writes `bank` to `path` and returns its size; 0 when a source is missing.
std::size_t MakeRealBank(const RealBank& bank, const std::string& path);

// The real banks both benchmarks pack, by name: "ogg-music" (game music in
// Ogg Vorbis), "vorbis-sf3" (a soundfont of Vorbis samples), "pcm-sf2" (a
// soundfont of PCM samples) and "mixed" (32 MiB of each kind, interleaved
// 256 KiB at a time); nothing for another name.
const RealBank* RealBankNamed(const std::string& name);

// The Debian packages the real banks come from.
std::vector<std::string> RealBankPackages();

}  // namespace bench
