// bankunpack's package checks against zlib itself. Each input gives a
// package file, checked as a sound-bank package and as an event package,
// exactly as bankunpack checks one (the streaming inflater, then the
// layout), once read whole, once in reads whose sizes the input chooses, and
// in parts on threads as bankunpack inflates a large package, forced here
// onto small ones: two parts handing the source bytes on, three checking
// only. Every verdict must be what zlib's own inflate over the whole file,
// together with the layout rules written out again here, says it is, and
// the same whatever the reads and parts. A mismatch aborts, so that
// libFuzzer keeps the input.
//
// Input: the low four bits of the first byte count the size bytes that
// follow it; each gives the size of a read (the byte + 1), taken in turn
// over and over. With none, the file comes in one read. Bit 4 of the first
// byte says what the rest is:
// - clear: the package file as it is;
// - set: what a package file is made of. The harness deflates it with zlib
//   itself, so that the fuzzer reaches the layout checks with intact streams
//   and right checksums, which it would hardly ever hit by changing
//   compressed bytes (see Make). With bit 5 also set, the package's bytes
//   are repeated to some 200 KiB and deflated with a full flush every
//   40 KiB, a sync point a later part may start at (with bit 6, a sync
//   flush instead, after which the data may reach back), so that parts are
//   taken over.

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/damage_names.h"
#include "unpacking/package_checks.h"
#include "unpacking/package_inflater.h"
#include "unpacking/verdict.h"

namespace {

using bankpack::Damage;
using bankpack::DamageName;
using bankpack::PackageKind;
using bankpack::Verdict;

using Bytes = std::span<const std::uint8_t>;

const char* NameOf(PackageKind kind)
{
    return kind == PackageKind::SoundBank ? "sound-bank package" : "event package";
}

[[noreturn]] void Mismatch(PackageKind kind, const std::string& what)
{
    std::fprintf(stderr, "MISMATCH (%s): %s\n", NameOf(kind), what.c_str());
    std::abort();
}

// ---- What bankunpack finds ---------------------------------------------------

struct Run {
    Verdict verdict;
    std::size_t parts = 1;         // the parts the bytes came from
    std::uint64_t sink_bytes = 0;  // source bytes handed on
    std::uint32_t sink_adler = 1;  // their Adler-32, by zlib
};

bool operator==(const Run& a, const Run& b)
{
    const Verdict& x = a.verdict;
    const Verdict& y = b.verdict;
    return x.damage == y.damage && x.length_field == y.length_field && x.found == y.found &&
           x.constant == y.constant && x.bank_checksum == y.bank_checksum &&
           a.sink_bytes == b.sink_bytes && a.sink_adler == b.sink_adler;
}

std::string Describe(const Run& run)
{
    const Verdict& v = run.verdict;
    return std::string(DamageName(v.damage)) + " length_field=" + std::to_string(v.length_field) +
           " found=" + std::to_string(v.found) + " constant=" + std::to_string(v.constant) +
           " bank_checksum=" + std::to_string(v.bank_checksum) +
           " sink_bytes=" + std::to_string(run.sink_bytes) +
           " sink_adler=" + std::to_string(run.sink_adler);
}

// A later part's bytes kept in memory.
class MemorySpool : public bankpack::PartSpool {
public:
    void Write(Bytes bytes) override { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }
    void Rewind() override { read_ = 0; }
    std::size_t Read(std::span<std::uint8_t> into) override
    {
        const std::size_t n = std::min(into.size(), bytes_.size() - read_);
        if (n > 0) std::memcpy(into.data(), bytes_.data() + read_, n);
        read_ += n;
        return n;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t read_ = 0;
};

// How the file is checked: in reads of `read_sizes` in turn (none: as much
// as each read asks for), in up to `parts` parts, handing the source bytes
// on or not.
struct Way {
    std::vector<std::size_t> read_sizes;
    unsigned parts = 1;
    bool sink = true;
};

// Checks `file` as bankunpack does, the way `way` says.
Run CheckAsBankunpack(PackageKind kind, Bytes file, const Way& way)
{
    std::atomic<std::size_t> turn = 0;
    bankpack::Splitting splitting;
    splitting.parts = way.parts;
    splitting.minimum_part = 1;
    bankpack::MakeSpool spool;
    if (way.sink) spool = [] { return std::make_unique<MemorySpool>(); };
    bankpack::PackageInflater inflater(
        [&](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
            if (offset >= file.size()) return 0;
            std::size_t n = std::min<std::size_t>(into.size(), file.size() - offset);
            if (!way.read_sizes.empty())
                n = std::min(n, way.read_sizes[turn++ % way.read_sizes.size()]);
            std::memcpy(into.data(), file.data() + offset, n);
            return n;
        },
        file.size(), splitting, spool);
    Run run;
    bankpack::SourceSink sink;
    if (way.sink)
        sink = [&run](Bytes bytes) {
            run.sink_bytes += bytes.size();
            run.sink_adler = static_cast<std::uint32_t>(
                adler32(run.sink_adler, bytes.data(), static_cast<uInt>(bytes.size())));
        };
    run.verdict = bankpack::CheckPackage(kind, inflater, sink);
    run.parts = inflater.parts();
    return run;
}

// ---- What zlib and the layout rules say --------------------------------------

// The layouts, as the README gives them: a sound-bank package is its bank's
// length and then the bank; an event package is the body checksum, the body
// length, the constant 1 and the bank checksum, and the body is everything
// from offset 8 on.
constexpr std::size_t kSoundBankHeader = 4;
constexpr std::size_t kEventHeader = 16;
constexpr std::size_t kEventBodyStart = 8;

std::uint32_t Le32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

struct Expected {
    std::optional<Damage> damage;
    bool header_complete = false;
    std::int32_t length_field = 0;
    std::uint64_t found = 0;          // ShorterThanLength: the bytes the length field counts
    std::int32_t constant = 0;        // an event package's
    std::uint32_t bank_checksum = 0;  // an event package's header; a sound bank's bytes
    std::uint64_t sink_bytes = 0;
    std::uint32_t sink_adler = 1;
};

// RFC 1950's header: deflate with a window of at most 32 KiB, the check
// making the pair a multiple of 31, and no preset dictionary (no package
// could name one).
bool IsDeflateMethod(std::uint8_t cmf)
{
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7;
}

// zlib must produce nothing from a file whose header it is to refuse.
void ExpectZlibRefuses(PackageKind kind, Bytes file)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) std::abort();
    std::uint8_t out[64];
    z.next_in = const_cast<Bytef*>(file.data());
    z.avail_in = static_cast<uInt>(file.size());
    z.next_out = out;
    z.avail_out = sizeof out;
    const int result = inflate(&z, Z_NO_FLUSH);
    const uLong produced = z.total_out;
    inflateEnd(&z);
    if (result == Z_STREAM_END || produced > 0)
        Mismatch(kind, "zlib inflates a file whose zlib header the rules refuse");
}

Expected ExpectFromZlib(PackageKind kind, Bytes file)
{
    Expected e;
    if (file.empty()) {
        e.damage = Damage::EmptyFile;
        return e;
    }
    // One byte: cut short if it could start a zlib header.
    if (file.size() == 1) {
        e.damage = IsDeflateMethod(file[0]) ? Damage::Truncated : Damage::NotZlib;
        return e;
    }
    const std::uint8_t cmf = file[0];
    const std::uint8_t flg = file[1];
    if (!IsDeflateMethod(cmf) || (cmf << 8 | flg) % 31 != 0 || (flg & 0x20) != 0) {
        ExpectZlibRefuses(kind, file);
        e.damage = Damage::NotZlib;
        return e;
    }

    const bool events = kind == PackageKind::Events;
    const std::uint64_t header_size = events ? kEventHeader : kSoundBankHeader;
    std::uint8_t header[kEventHeader] = {};
    std::uint32_t body_adler = 1;  // an event package's bytes from offset 8 to its end

    // zlib with its own header and trailer checks, all the file given at
    // once; its output is taken in pieces only so that a package that
    // inflates to far more than its length field allows stops one byte past
    // it, as bankunpack does, instead of costing its full size here.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) std::abort();
    z.next_in = const_cast<Bytef*>(file.data());
    z.avail_in = static_cast<uInt>(file.size());
    static std::uint8_t piece[1 << 16];
    std::uint64_t total = 0;
    std::uint64_t limit = header_size;
    std::optional<std::uint64_t> end;  // where the length field says the package ends
    bool layout_decided = false;
    bool stream_over = false;
    std::optional<Damage> stream_damage;
    // Once the header is in: where the package ends, unless the length
    // field already settles the verdict.
    const auto read_length = [&] {
        if (end || layout_decided || total < header_size) return;
        const auto length = static_cast<std::int32_t>(Le32(header + (events ? 4 : 0)));
        if (length < 0 ||
            (events && length < static_cast<std::int32_t>(kEventHeader - kEventBodyStart))) {
            layout_decided = true;
            return;
        }
        end = (events ? kEventBodyStart : kSoundBankHeader) + static_cast<std::uint64_t>(length);
        limit = *end + 1;
        body_adler = static_cast<std::uint32_t>(
            adler32(1, header + kEventBodyStart, kEventHeader - kEventBodyStart));
    };
    for (;;) {
        read_length();
        if (layout_decided) break;
        if (total == limit) break;
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, limit - total));
        z.next_out = piece;
        z.avail_out = static_cast<uInt>(wanted);
        const int result = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = wanted - z.avail_out;
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint64_t at = total + i;
            if (at < header_size) header[at] = piece[i];
        }
        // The source bytes: from the header's end to where the length field
        // says the package ends.
        if (end && got > 0) {
            const std::uint64_t from = std::max(total, header_size);
            const std::uint64_t to = std::min(total + got, *end);
            if (to > from) {
                const Bytef* bytes = piece + (from - total);
                const auto count = static_cast<uInt>(to - from);
                e.sink_bytes += count;
                e.sink_adler = static_cast<std::uint32_t>(adler32(e.sink_adler, bytes, count));
                body_adler = static_cast<std::uint32_t>(adler32(body_adler, bytes, count));
            }
        }
        total += got;
        if (result == Z_OK && z.avail_out == 0) continue;
        stream_over = true;
        if (result == Z_STREAM_END) {
            if (z.avail_in > 0) stream_damage = Damage::BytesAfterStream;
        } else if (result == Z_DATA_ERROR) {
            const bool trailer =
                z.msg != nullptr && std::strcmp(z.msg, "incorrect data check") == 0;
            stream_damage = trailer ? Damage::BadZlibChecksum : Damage::BadDeflateData;
        } else if ((result == Z_OK || result == Z_BUF_ERROR) && z.avail_in == 0) {
            stream_damage = Damage::Truncated;
        } else {
            Mismatch(kind,
                     "zlib answered " + std::to_string(result) + " where the harness expects none");
        }
        break;
    }
    inflateEnd(&z);
    read_length();

    if (total < header_size) {
        if (!stream_over) std::abort();
        e.damage = stream_damage.value_or(Damage::NoHeader);
        return e;
    }
    e.header_complete = true;
    e.length_field = static_cast<std::int32_t>(Le32(header + (events ? 4 : 0)));
    if (events) {
        e.constant = static_cast<std::int32_t>(Le32(header + 8));
        e.bank_checksum = Le32(header + 12);
    }
    if (layout_decided) {
        e.damage = e.length_field < 0 ? Damage::NegativeLength : Damage::LongerThanLength;
        return e;
    }
    if (!end) std::abort();  // the header is in, so the length field was read
    if (total > *end) {
        e.damage = Damage::LongerThanLength;
    } else if (stream_damage) {
        e.damage = stream_damage;
    } else if (total < *end) {
        e.damage = Damage::ShorterThanLength;
        e.found = total - (events ? kEventBodyStart : kSoundBankHeader);
    } else if (events && e.constant != 1) {
        e.damage = Damage::BadConstant;
    } else if (events && body_adler != Le32(header)) {
        e.damage = Damage::BadBodyChecksum;
    }
    if (!events) e.bank_checksum = e.sink_adler;
    return e;
}

void Compare(PackageKind kind, const Run& run, const Expected& e, const char* reads,
             bool sink = true)
{
    const Verdict& v = run.verdict;
    const std::string where = std::string(" (") + reads + "): bankunpack " + Describe(run);
    if (v.damage != e.damage)
        Mismatch(kind, std::string("zlib and the layout say ") + DamageName(e.damage) + where);
    if (e.header_complete && v.length_field != e.length_field)
        Mismatch(kind, "length field should be " + std::to_string(e.length_field) + where);
    if (e.damage == Damage::ShorterThanLength && v.found != e.found)
        Mismatch(kind, "found should be " + std::to_string(e.found) + where);
    if (kind == PackageKind::Events && e.header_complete &&
        (v.constant != e.constant || v.bank_checksum != e.bank_checksum))
        Mismatch(kind, "header fields should be constant=" + std::to_string(e.constant) +
                           " bank_checksum=" + std::to_string(e.bank_checksum) + where);
    if (kind == PackageKind::SoundBank && !e.damage && v.bank_checksum != e.bank_checksum)
        Mismatch(kind, "bank checksum should be " + std::to_string(e.bank_checksum) + where);
    if (sink && (run.sink_bytes != e.sink_bytes || run.sink_adler != e.sink_adler))
        Mismatch(kind, "source bytes handed on should be " + std::to_string(e.sink_bytes) +
                           " with Adler-32 " + std::to_string(e.sink_adler) + where);
}

// The made file, for an input whose first byte has bit 4 set. `recipe` is:
// - a byte: deflate's level (low four bits, modulo 10) and window bits (9 +
//   the high four bits modulo 7);
// - a byte of changes: bit 0 sets the length field right for `kind`, bit 1
//   an event package's body checksum; bits 2-3 then damage the deflated
//   file at the position below (1: cut it there, 2: flip a bit there, 3:
//   append a byte); bits 4-6 choose deflate's strategy;
// - two bytes, little-endian: the position;
// - the package's inflated bytes.
// With `flushed`, the inflated bytes are repeated and flushed as the head of
// this file says, a full flush or (`sync_flushed`) a sync flush.
std::vector<std::uint8_t> Make(PackageKind kind, Bytes recipe, bool flushed, bool sync_flushed)
{
    const auto at = [&recipe](std::size_t i) -> std::uint8_t {
        return i < recipe.size() ? recipe[i] : 0;
    };
    const std::uint8_t shape = at(0);
    const std::uint8_t changes = at(1);
    const std::size_t position = at(2) | std::size_t{at(3)} << 8;
    std::vector<std::uint8_t> inflated(recipe.begin() + std::min<std::size_t>(4, recipe.size()),
                                       recipe.end());
    // Large enough for parts: each later part proves 32 KiB of what follows
    // its start.
    constexpr std::size_t kFlushedSize = 200 << 10;
    constexpr std::size_t kFlushEvery = 40 << 10;
    if (flushed && !inflated.empty()) {
        const std::size_t once = inflated.size();
        while (inflated.size() < kFlushedSize)
            inflated.insert(inflated.end(), inflated.begin(),
                            inflated.begin() + static_cast<std::ptrdiff_t>(once));
    }

    const bool events = kind == PackageKind::Events;
    const auto put = [&inflated](std::size_t offset, std::uint32_t value) {
        for (int i = 0; i < 4; ++i)
            inflated[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    const std::size_t header_size = events ? kEventHeader : kSoundBankHeader;
    if ((changes & 0x01) != 0 && inflated.size() >= header_size)
        put(events ? 4 : 0, static_cast<std::uint32_t>(
                                inflated.size() - (events ? kEventBodyStart : kSoundBankHeader)));
    if ((changes & 0x02) != 0 && events && inflated.size() >= header_size)
        put(0, static_cast<std::uint32_t>(
                   adler32(1, inflated.data() + kEventBodyStart,
                           static_cast<uInt>(inflated.size() - kEventBodyStart))));

    static constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE,
                                          Z_FIXED};
    z_stream z{};
    if (deflateInit2(&z, (shape & 0x0F) % 10, Z_DEFLATED, 9 + (shape >> 4) % 7, 8,
                     kStrategies[(changes >> 4 & 0x07) % 5]) != Z_OK)
        std::abort();
    // deflateBound does not bound every strategy (fixed codes can take
    // more), so the output grows until the stream ends.
    std::vector<std::uint8_t> file(deflateBound(&z, static_cast<uLong>(inflated.size())));
    z.next_in = inflated.data();
    // Piece by piece, each ended by a flush where the stream is flushed.
    const std::size_t piece = flushed ? kFlushEvery : inflated.size() + 1;
    for (std::size_t at = 0;;) {
        const std::size_t size = std::min(piece, inflated.size() - at);
        const bool last = at + size == inflated.size();
        z.avail_in = static_cast<uInt>(size);
        const int flush = last ? Z_FINISH : sync_flushed ? Z_SYNC_FLUSH : Z_FULL_FLUSH;
        for (;;) {
            z.next_out = file.data() + z.total_out;
            z.avail_out = static_cast<uInt>(file.size() - z.total_out);
            const int result = deflate(&z, flush);
            if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END) std::abort();
            if (last ? result == Z_STREAM_END : z.avail_in == 0 && z.avail_out > 0) break;
            file.resize(file.size() * 2);
        }
        at += size;
        if (last) break;
    }
    file.resize(z.total_out);
    deflateEnd(&z);

    switch (changes >> 2 & 0x03) {
    case 1: file.resize(position % (file.size() + 1)); break;
    case 2: file[position % file.size()] ^= static_cast<std::uint8_t>(1 << (position >> 13)); break;
    case 3: file.push_back(static_cast<std::uint8_t>(position)); break;
    }
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::size_t> read_sizes;
    std::size_t at = 0;
    bool make = false;
    bool flushed = false;
    bool sync_flushed = false;
    if (size > 0) {
        const std::size_t count = std::min<std::size_t>(data[0] & 0x0F, size - 1);
        for (std::size_t i = 1; i <= count; ++i) read_sizes.push_back(std::size_t{data[i]} + 1);
        at = 1 + count;
        make = (data[0] & 0x10) != 0;
        flushed = (data[0] & 0x20) != 0;
        sync_flushed = (data[0] & 0x40) != 0;
    }
    const Bytes rest(data + at, size - at);

    for (const PackageKind kind : {PackageKind::SoundBank, PackageKind::Events}) {
        std::vector<std::uint8_t> made;
        if (make) made = Make(kind, rest, flushed, sync_flushed);
        const Bytes file = make ? Bytes(made) : rest;
        const Expected expected = ExpectFromZlib(kind, file);
        const Run whole = CheckAsBankunpack(kind, file, {});
        Compare(kind, whole, expected, "one read");
        const Run chosen = CheckAsBankunpack(kind, file, {.read_sizes = read_sizes});
        Compare(kind, chosen, expected, "reads chosen by the input");
        if (!(chosen == whole))
            Mismatch(kind, "the verdict depends on the reads: one read " + Describe(whole) +
                               ", chosen reads " + Describe(chosen));
        const Run two = CheckAsBankunpack(kind, file, {.read_sizes = read_sizes, .parts = 2});
        Compare(kind, two, expected, "two parts");
        if (!(two == whole))
            Mismatch(kind, "two parts differ from one pass: one pass " + Describe(whole) +
                               ", two parts " + Describe(two));
        const Run three = CheckAsBankunpack(kind, file, {.parts = 3, .sink = false});
        Compare(kind, three, expected, "three parts, checking only", false);
        // An intact package made for parts, with full flushes, is taken
        // over in parts; otherwise nothing here compares a split.
        if (make && flushed && !sync_flushed && !expected.damage && two.parts < 2)
            Mismatch(kind, "a package flushed for parts was inflated in one: " + Describe(two));
    }
    return 0;
}
