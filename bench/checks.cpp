/*
 * Compares a packed output with its source bank, reading both from disk in 1 MiB buffers. For
 * compressed output, each stretch that zlib produces is matched against the same number of bytes
 * read from the bank, once the leading layout bytes are dropped. For plain output the two files
 * are read in step. Both checks also demand that the two sides end together, so extra bytes at the
 * end count as a difference.
 */
#include "checks.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <span>

#include "measure.h"

namespace bench {

namespace {

// Reads a file piece by piece, so the benchmark's own memory stays small:
// a child forked from it starts with the parent's resident size on record.
class PieceReader {
public:
    explicit PieceReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY))
    {
        if (fd_ < 0) Die("open " + path);
    }
    ~PieceReader() { ::close(fd_); }
    PieceReader(const PieceReader&) = delete;
    PieceReader& operator=(const PieceReader&) = delete;

    // Fills `into` as far as the file allows; returns the bytes read.
    std::size_t Read(std::span<std::uint8_t> into)
    {
        std::size_t done = 0;
        while (done < into.size()) {
            const ssize_t n = ::read(fd_, into.data() + done, into.size() - done);
            if (n < 0) Die("read");
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }

private:
    int fd_;
};

}  // namespace

bool InflatesTo(const std::string& stream_path, std::size_t header, const std::string& bank_path,
                Wrapper wrapper)
{
    PieceReader stream(stream_path);
    PieceReader bank(bank_path);
    Bytes in(kMiB);
    Bytes out(kMiB);
    Bytes expected(kMiB);
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own.
    if (inflateInit2(&z, wrapper == Wrapper::Gzip ? 16 + MAX_WBITS : MAX_WBITS) != Z_OK)
        return false;
    bool ok = true;
    std::size_t to_skip = header;
    int rc = Z_OK;
    while (ok && rc != Z_STREAM_END) {
        if (z.avail_in == 0) {
            z.avail_in = static_cast<uInt>(stream.Read(in));
            z.next_in = in.data();
            // The file ended before the deflate stream did.
            if (z.avail_in == 0) ok = false;
        }
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) ok = false;
        std::span<const std::uint8_t> produced(out.data(), out.size() - z.avail_out);
        const std::size_t dropped = std::min(to_skip, produced.size());
        to_skip -= dropped;
        produced = produced.subspan(dropped);
        if (bank.Read({expected.data(), produced.size()}) != produced.size() ||
            std::memcmp(expected.data(), produced.data(), produced.size()) != 0)
            ok = false;
    }
    inflateEnd(&z);
    // Nothing may follow the stream, neither in the buffer nor in the file, and the bank must be
    // used up too.
    return ok && z.avail_in == 0 && stream.Read(in) == 0 && bank.Read(expected) == 0;
}

bool SameBytes(const std::string& path, std::size_t skip, const std::string& bank_path)
{
    PieceReader file(path);
    PieceReader bank(bank_path);
    Bytes a(kMiB);
    Bytes b(kMiB);
    if (skip > 0 && file.Read({a.data(), skip}) != skip) return false;
    for (;;) {
        const std::size_t got_a = file.Read(a);
        const std::size_t got_b = bank.Read(b);
        // Read comes back short only at the end of a file, so unequal counts mean unequal lengths.
        if (got_a != got_b || std::memcmp(a.data(), b.data(), got_a) != 0) return false;
        if (got_a == 0) return true;
    }
}

}  // namespace bench
