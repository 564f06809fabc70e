/*
 * Builds the input files for the benchmarks in one of two ways. Synthetic banks come from a
 * generator with a fixed seed and are made and written 1 MiB at a time, so memory use does not
 * grow with the size. Real banks start from a named recipe: the readable files with the wanted
 * extension are listed for each package, each source is read as one continuous byte stream, and
 * the streams are copied out whole or in turns. A source without files stops the work before the
 * output is created.
 */
#include "banks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "measure.h"

namespace bench {

namespace {

class Random {
public:
    // The + 1 gives seed 0 the state 1: from a state of 0 the shifts and xors could only make 0
    // again.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
    std::uint64_t Next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    // Takes one 64-bit number per 8 bytes and cuts the last one short: a size of 20 uses three
    // numbers, copied as 8, 8 and 4 bytes.
    void Fill(std::uint8_t* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; i += 8) {
            const std::uint64_t value = Next();
            std::memcpy(data + i, &value, std::min<std::size_t>(8, size - i));
        }
    }

private:
    std::uint64_t state_;
};

// 16-bit stereo PCM at 44.1 kHz: a few sines and some noise per channel.
void FillPcm(std::uint8_t* data, std::size_t size, std::size_t first_frame, Random& random)
{
    for (std::size_t i = 0; i + 4 <= size; i += 4) {
        // Time counts from the start of the bank, not of the piece, so the waves run on without a
        // jump between neighbouring pieces.
        const double t = static_cast<double>(first_frame + i / 4) / 44100.0;
        for (int channel = 0; channel < 2; ++channel) {
            // The three peaks add up to 11500, and with noise of at most 128 the sum stays well
            // inside 16 bits.
            const double wave = 7000 * std::sin(2 * M_PI * (220 + 110 * channel) * t) +
                                3000 * std::sin(2 * M_PI * 1375 * t) +
                                1500 * std::sin(2 * M_PI * 3520 * t + channel);
            const int noise = static_cast<int>(random.Next() % 257) - 128;
            const auto sample = static_cast<std::int16_t>(wave + noise);
            const auto bits = static_cast<std::uint16_t>(sample);
            data[i + 2 * channel] = static_cast<std::uint8_t>(bits);
            data[i + 2 * channel + 1] = static_cast<std::uint8_t>(bits >> 8);
        }
    }
}

}  // namespace

bool IsBankKind(const std::string& kind)
{
    return kind == "random" || kind == "pcm" || kind == "mix" || kind == "repeat";
}

void MakeBank(const std::string& kind, std::size_t size, const std::string& path)
{
    const int fd = CreateFile(path);
    Random random(42);
    Bytes piece(kMiB);
    Bytes block(16 * 1024);
    for (std::size_t offset = 0; offset < size; offset += kMiB) {
        const std::size_t length = std::min(kMiB, size - offset);
        const std::size_t index = offset / kMiB;
        // In a mix, pieces 0, 2 and 4 are random, while 1, 3 and 5 fall through to PCM.
        if (kind == "random" || (kind == "mix" && index % 2 == 0)) {
            random.Fill(piece.data(), length);
        } else if (kind == "pcm" || kind == "mix") {
            FillPcm(piece.data(), length, offset / 4, random);
        } else if (kind == "repeat") {
            // Each random 16 KiB block is repeated four times in a row: every
            // byte value is equally common, yet deflate finds the repeats.
            for (std::size_t at = 0; at < length; at += block.size()) {
                // Blocks are counted over the whole bank. A full piece holds 64 of them, so a
                // group of four never straddles two pieces.
                if (((offset + at) / block.size()) % 4 == 0)
                    random.Fill(block.data(), block.size());
                std::memcpy(piece.data() + at, block.data(), std::min(block.size(), length - at));
            }
        }
        WriteAll(fd, {piece.data(), length});
    }
    ::close(fd);
}

std::vector<std::string> FilesOf(const PackageFiles& source)
{
    // dpkg's own list of the package's files: the paths stay right whatever
    // the package's layout.
    const std::string command = "dpkg -L " + source.package + " 2>/dev/null";
    const std::unique_ptr<FILE, int (*)(FILE*)> list(::popen(command.c_str(), "r"), ::pclose);
    std::vector<std::string> files;
    if (!list) return files;
    char line[4096];
    while (std::fgets(line, sizeof line, list.get())) {
        std::string path(line);
        while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
        // The size test comes first because the subtraction after it would wrap for a path shorter
        // than the extension.
        if (path.size() > source.extension.size() &&
            path.compare(path.size() - source.extension.size(), source.extension.size(),
                         source.extension) == 0 &&
            ::access(path.c_str(), R_OK) == 0)
            files.push_back(path);
    }
    // Sorting fixes the order of the files in the bank and puts duplicates side by side, as unique
    // needs.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    return files;
}

namespace {

// The bytes of one source, read file after file.
class SourceStream {
public:
    SourceStream(std::vector<std::string> files, std::size_t limit)
        : files_(std::move(files)), limit_(limit)
    {
    }
    ~SourceStream()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    SourceStream(const SourceStream&) = delete;
    SourceStream& operator=(const SourceStream&) = delete;

    // Fills `into` as far as the source goes; returns the bytes given.
    std::size_t Read(std::span<std::uint8_t> into)
    {
        std::size_t done = 0;
        while (done < into.size() && (limit_ == 0 || given_ < limit_)) {
            if (fd_ < 0) {
                if (next_ == files_.size()) break;
                fd_ = ::open(files_[next_++].c_str(), O_RDONLY);
                if (fd_ < 0) Die("open " + files_[next_ - 1]);
            }
            std::size_t want = into.size() - done;
            // The loop condition guarantees that given_ is below limit_ here, so the difference is
            // at least 1.
            if (limit_ != 0) want = std::min(want, limit_ - given_);
            const ssize_t n = ::read(fd_, into.data() + done, want);
            if (n < 0) Die("read");
            if (n == 0) {
                ::close(fd_);
                // Marks no file as open, so the next pass opens the following one and the
                // destructor does not close this one again.
                fd_ = -1;
                continue;
            }
            done += static_cast<std::size_t>(n);
            given_ += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    std::vector<std::string> files_;
    std::size_t limit_;
    std::size_t next_ = 0;
    // Counts over all files and all calls to Read, as the limit is for the whole source.
    std::size_t given_ = 0;
    int fd_ = -1;
};

}  // namespace

std::size_t MakeRealBank(const RealBank& bank, const std::string& path)
{
    std::vector<std::unique_ptr<SourceStream>> sources;
    for (const PackageFiles& source : bank.sources) {
        std::vector<std::string> files = FilesOf(source);
        if (files.empty()) return 0;
        sources.push_back(std::make_unique<SourceStream>(std::move(files), bank.limit));
    }
    const int fd = CreateFile(path);
    Bytes piece(kMiB);
    std::size_t size = 0;
    const std::size_t step = bank.piece != 0 ? std::min(bank.piece, kMiB) : kMiB;
    // Whole sources one after the other, or a piece of each in turn.
    for (std::size_t s = 0; !sources.empty();) {
        const std::size_t got = sources[s]->Read({piece.data(), step});
        WriteAll(fd, {piece.data(), got});
        size += got;
        // A short read means the source is used up. One that ends exactly on a step gives 0 bytes
        // on its next turn and leaves then.
        if (got < step) {
            sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(s));
            // After the erase, s already points at the next source. The modulo matters when the
            // last in the row went: s = 2 with two left becomes 0.
            if (!sources.empty()) s %= sources.size();
            continue;
        }
        if (bank.piece != 0) s = (s + 1) % sources.size();
    }
    ::close(fd);
    return size;
}

namespace {

// These stand above kRealBanks because its initialiser copies them, and globals in one file are
// initialised in order of definition.
const PackageFiles kOggMusic = {.package = "wesnoth-1.16-music", .extension = ".ogg"};
const PackageFiles kOggMusicSmall = {.package = "drascula-music", .extension = ".ogg"};
const PackageFiles kVorbisSoundfont = {.package = "musescore-general-soundfont",
                                       .extension = ".sf3"};
const PackageFiles kPcmSoundfont = {.package = "fluid-soundfont-gm", .extension = ".sf2"};

struct NamedBank {
    const char* name;
    RealBank bank;
};

const NamedBank kRealBanks[] = {
    // Game music in Ogg Vorbis: container-framed compressed audio.
    {"ogg-music", {.sources = {kOggMusic}}},
    // A soundfont whose samples are Vorbis streams, each with its setup.
    {"vorbis-sf3", {.sources = {kVorbisSoundfont}}},
    {"pcm-sf2", {.sources = {kPcmSoundfont}}},
    // Chunks that mix compressed audio, Vorbis samples and PCM.
    {"mixed",
     {.sources = {kOggMusicSmall, kPcmSoundfont, kVorbisSoundfont},
      .piece = 256 * 1024,
      .limit = 32 * kMiB}},
};

}  // namespace

const RealBank* RealBankNamed(const std::string& name)
{
    // The result points into a constant global table, so callers neither free it nor need to copy
    // it.
    for (const NamedBank& named : kRealBanks)
        if (name == named.name) return &named.bank;
    return nullptr;
}

std::vector<std::string> RealBankPackages()
{
    return {kOggMusic.package, kOggMusicSmall.package, kVorbisSoundfont.package,
            kPcmSoundfont.package};
}

}  // namespace bench
