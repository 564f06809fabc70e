// A package checked in parts on threads against the same package checked in
// one pass: the verdict, its fields and the source bytes handed on must be
// the same, whether the package is intact or damaged in each way the fuzz
// harness damages one (a bit flipped, cut short, a byte inserted or
// appended) and in its deflate blocks' headers. Small packages are split by
// asking for parts of any size (Splitting::minimum_part); their streams are
// made by zlib itself, with the sync points a part may start at where the
// row wants them, and by bankpack's own stream writer.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"
#include "packing/zlib_stream.h"
#include "support/bytes.h"
#include "support/damage_names.h"
#include "support/named_case.h"
#include "support/oracle.h"
#include "unpacking/later_parts.h"
#include "unpacking/package_checks.h"
#include "unpacking/package_inflater.h"

namespace bankpack::test {
namespace {

// ---- Checking a package both ways ---------------------------------------------

// A later part's bytes kept in memory.
class MemorySpool : public PartSpool {
public:
    void Write(std::span<const std::uint8_t> bytes) override
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    }
    void Rewind() override { read_ = 0; }
    std::size_t Read(std::span<std::uint8_t> into) override
    {
        const std::size_t n = std::min(into.size(), bytes_.size() - read_);
        std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(read_), n, into.begin());
        read_ += n;
        return n;
    }

private:
    Bytes bytes_;
    std::size_t read_ = 0;
};

// A spool on a disk that is full.
class FullSpool : public MemorySpool {
public:
    void Write(std::span<const std::uint8_t>) override
    {
        throw FileFailure(FailureKind::FileError, "/full/spool", "No space left on device", 28);
    }
};

struct Outcome {
    Verdict verdict;
    Bytes source;  // what the sink was handed
    std::size_t parts = 1;
};

struct Way {
    unsigned parts = 1;
    bool with_sink = true;  // unpacking, or checking only
    MakeSpool spool = [] { return std::make_unique<MemorySpool>(); };
    // Reads on another thread than the caller's fail: a part's own trouble.
    bool later_reads_fail = false;
};

Outcome Check(PackageKind kind, const Bytes& file, const Way& way)
{
    const std::thread::id caller = std::this_thread::get_id();
    const ReadAt read = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
        if (way.later_reads_fail && std::this_thread::get_id() != caller)
            throw FileFailure(FailureKind::FileError, "/package", "Input/output error", 5);
        if (offset >= file.size()) return 0;
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), file.size() - offset));
        std::memcpy(into.data(), file.data() + offset, n);
        return n;
    };
    Splitting splitting;
    splitting.parts = way.parts;
    splitting.minimum_part = 1;
    PackageInflater inflater(read, file.size(), splitting, way.with_sink ? way.spool : MakeSpool{});
    Outcome outcome;
    SourceSink sink;
    if (way.with_sink)
        sink = [&outcome](std::span<const std::uint8_t> bytes) {
            outcome.source.insert(outcome.source.end(), bytes.begin(), bytes.end());
        };
    outcome.verdict = CheckPackage(kind, inflater, sink);
    outcome.parts = inflater.parts();
    return outcome;
}

std::string Describe(const Outcome& o)
{
    const Verdict& v = o.verdict;
    return std::string(DamageName(v.damage)) + " length_field=" + std::to_string(v.length_field) +
           " found=" + std::to_string(v.found) + " constant=" + std::to_string(v.constant) +
           " bank_checksum=" + std::to_string(v.bank_checksum) +
           " source bytes=" + std::to_string(o.source.size()) + " in " + std::to_string(o.parts) +
           " parts";
}

::testing::AssertionResult Same(const Outcome& split, const Outcome& one_pass)
{
    const Verdict& x = split.verdict;
    const Verdict& y = one_pass.verdict;
    if (x.damage == y.damage && x.length_field == y.length_field && x.found == y.found &&
        x.constant == y.constant && x.bank_checksum == y.bank_checksum &&
        split.source == one_pass.source)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "split: " << Describe(split) << "; one pass: " << Describe(one_pass);
}

// The ways each package is checked besides one pass: in parts, unpacking
// and checking only.
const Way kSplitWays[] = {
    {.parts = 2, .with_sink = true},
    {.parts = 3, .with_sink = false},
    {.parts = 4, .with_sink = true},
};

// Checks `file` in one pass and in parts each way; returns how many ways
// took over a part.
int ExpectSameEveryWay(PackageKind kind, const Bytes& file)
{
    const Outcome one_pass = Check(kind, file, {.parts = 1});
    int split = 0;
    for (const Way& way : kSplitWays) {
        const Outcome outcome = Check(kind, file, way);
        EXPECT_TRUE(Same(outcome, way.with_sink ? one_pass : Outcome{.verdict = one_pass.verdict}))
            << way.parts << " parts" << (way.with_sink ? "" : ", checking only");
        if (outcome.parts > 1) ++split;
    }
    return split;
}

// ---- Streams with sync points where they are wanted ---------------------------

// A stretch of the package's bytes and how zlib ends it.
struct Segment {
    std::size_t size = 0;
    int level = 6;
    int flush = Z_FULL_FLUSH;  // Z_FULL_FLUSH: a sync point, nothing reaches back past it
    std::function<Bytes(std::size_t)> make;
};

// The package deflated by zlib segment by segment, ended with Z_FINISH.
Bytes Deflated(const Bytes& package, const std::vector<Segment>& segments)
{
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(package.size())) + 64 * segments.size() + 1024);
    z.next_in = const_cast<Bytef*>(package.data());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    std::size_t at = 0;
    for (std::size_t i = 0; i <= segments.size(); ++i) {
        const bool last = i == segments.size();
        const std::size_t size = last ? package.size() - at : segments[i].size;
        if (!last) {
            EXPECT_EQ(deflateParams(&z, segments[i].level, Z_DEFAULT_STRATEGY), Z_OK);
        }
        z.avail_in = static_cast<uInt>(size);
        EXPECT_EQ(deflate(&z, last ? Z_FINISH : segments[i].flush), last ? Z_STREAM_END : Z_OK);
        at += size;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The package's bytes after its header: the segments' bytes in turn.
Bytes BankOf(const std::vector<Segment>& segments, std::size_t header)
{
    Bytes bank;
    for (const Segment& s : segments) {
        const Bytes bytes = s.make(s.size);
        bank.insert(bank.end(), bytes.begin(), bytes.end());
    }
    // The first segment takes the header in too.
    bank.resize(bank.size() - header);
    return bank;
}

// Bytes whose deflate data holds sync points of every kind: after a full
// flush (a part may start there), after a sync flush before data that
// reaches back across it (none may), after stored data, and 00 00 FF FF
// within stored data.
const std::vector<Segment> kMixed = {
    {.size = 40'000, .make = PcmBytes},
    {.size = 50'000, .level = 0, .make = [](std::size_t n) { return RandomBytes(n, 21); }},
    {.size = 60'000, .flush = Z_SYNC_FLUSH, .make = PatternBytes},
    {.size = 60'000, .make = PatternBytes},
    {.size = 45'000, .make = [](std::size_t n) { return RepeatedRandomBlocks(n, 4096); }},
    {.size = 70'000, .level = 1, .make = PcmBytes},
    {.size = 50'000, .make = [](std::size_t n) { return RandomBytes(n, 22); }},
};

// A raw deflate stream of a few hundred bytes whose own output is 64 KiB:
// valid from its first byte, with no history.
Bytes InnerStream()
{
    return Compress(PatternBytes(65536), -15);
}

// Stored data holding 00 00 FF FF followed by a deflate stream that a fresh
// start inflates for 64 KiB: a false sync point that passes every test a
// part puts it to, which one pass meets inside a stored block.
Bytes FalseSyncPoints(std::size_t size)
{
    Bytes bytes = RandomBytes(size, 23);
    const Bytes inner = InnerStream();
    for (const std::size_t at : {size / 5, size / 2}) {
        const std::uint8_t mark[] = {0x00, 0x00, 0xFF, 0xFF};
        std::copy(std::begin(mark), std::end(mark),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(inner.begin(), inner.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    }
    return bytes;
}

const std::vector<Segment> kFalseMarks = {
    {.size = 30'000, .make = PcmBytes},
    {.size = 200'000, .level = 0, .make = FalseSyncPoints},
    {.size = 60'000, .make = PcmBytes},
};

// After a sync flush, 25,000 new bytes and then a repeat of bytes from
// before it: a fresh start there inflates cleanly for less than 32 KiB.
Bytes LateReachBack()
{
    const Bytes before = RandomBytes(40'000 - 4, 41);
    Bytes bank = before;
    const Bytes fresh = RandomBytes(25'000, 42);
    bank.insert(bank.end(), fresh.begin(), fresh.end());
    bank.insert(bank.end(), before.end() - 5'000, before.end());
    const Bytes after = PcmBytes(60'000);
    bank.insert(bank.end(), after.begin(), after.end());
    return Deflated(SoundBankPackage(bank), {{.size = 40'000, .flush = Z_SYNC_FLUSH},
                                             {.size = 30'000, .flush = Z_FULL_FLUSH}});
}

// Sync flushes only, each before data that repeats what came before it.
const std::vector<Segment> kReachingBack = {
    {.size = 50'000, .flush = Z_SYNC_FLUSH, .make = PatternBytes},
    {.size = 50'000, .flush = Z_SYNC_FLUSH, .make = PatternBytes},
    {.size = 50'000, .flush = Z_SYNC_FLUSH, .make = PatternBytes},
    {.size = 50'000, .flush = Z_SYNC_FLUSH, .make = PatternBytes},
};

// ---- Damage -------------------------------------------------------------------

struct Damaged {
    std::string what;
    Bytes file;
};

// Where each deflate block's header starts, in bits from the file's start,
// as zlib's own inflate stops at each block.
std::vector<std::size_t> BlockHeaderBits(const Bytes& file)
{
    std::vector<std::size_t> bits;
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 20);
    z.next_in = const_cast<Bytef*>(file.data() + 2);
    z.avail_in = static_cast<uInt>(file.size() - 2);
    for (;;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_BLOCK);
        if (rc != Z_OK) break;
        if ((z.data_type & 128) != 0 && (z.data_type & 64) == 0)
            bits.push_back(static_cast<std::size_t>(z.next_in - file.data()) * 8 -
                           static_cast<std::size_t>(z.data_type & 7));
    }
    inflateEnd(&z);
    return bits;
}

// Up to `count` of `all`, spread evenly over them.
template <typename T>
std::vector<T> SpreadOver(const std::vector<T>& all, std::size_t count)
{
    if (all.size() <= count) return all;
    std::vector<T> some;
    for (std::size_t i = 0; i < count; ++i)
        some.push_back(all[all.size() * (2 * i + 1) / (2 * count)]);
    return some;
}

// Where the file holds 00 00 FF FF.
std::vector<std::size_t> MarksIn(const Bytes& file)
{
    const std::uint8_t mark[] = {0x00, 0x00, 0xFF, 0xFF};
    std::vector<std::size_t> marks;
    for (auto m = file.begin(); (m = std::search(m, file.end(), mark, mark + 4)) != file.end(); ++m)
        marks.push_back(static_cast<std::size_t>(m - file.begin()));
    return marks;
}

// The file with a bit flipped, cut, a byte inserted or appended: at places
// spread over it; at and right after some of its sync points, where a part
// starts and the part before arrives; in the trailer; and some of its
// blocks' headers with the final bit set or the type changed. `places`
// bounds how many of each.
std::vector<Damaged> DamagedForms(const Bytes& file, std::size_t places)
{
    std::vector<Damaged> forms;
    const auto flip = [&](std::size_t at, int bit) {
        Bytes f = file;
        f[at] ^= static_cast<std::uint8_t>(1 << bit);
        forms.push_back(
            {"bit " + std::to_string(bit) + " of byte " + std::to_string(at) + " flipped",
             std::move(f)});
    };
    const auto cut = [&](std::size_t at) {
        forms.push_back({"cut at " + std::to_string(at),
                         Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at))});
    };
    const auto insert = [&](std::size_t at, std::uint8_t byte) {
        Bytes f = file;
        f.insert(f.begin() + static_cast<std::ptrdiff_t>(at), byte);
        forms.push_back(
            {"byte " + std::to_string(byte) + " inserted at " + std::to_string(at), std::move(f)});
    };
    for (std::size_t i = 1; i <= places; ++i) {
        const std::size_t at = file.size() * i / (places + 1);
        flip(at, static_cast<int>(i % 8));
        cut(at);
        insert(at, static_cast<std::uint8_t>(i * 37));
    }
    for (const std::size_t mark : SpreadOver(MarksIn(file), places)) {
        const std::size_t start = mark + 4;
        if (start + 1 >= file.size()) continue;
        flip(mark + 1, 3);
        flip(start, static_cast<int>(start % 3));
        cut(start);
        insert(start, 0x03);
    }
    for (const std::size_t header : SpreadOver(BlockHeaderBits(file), places)) {
        // The final bit set; the type changed (to 11, reserved, or another).
        for (const std::size_t bit : {header, header + 1 + header % 2}) {
            Bytes f = file;
            f[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
            forms.push_back({"block header bit " + std::to_string(bit) + " flipped", std::move(f)});
        }
    }
    flip(file.size() - 3, 5);
    cut(file.size() - 1);
    Bytes appended = file;
    appended.push_back(0);
    forms.push_back({"a byte appended", std::move(appended)});
    return forms;
}

// ---- The table ------------------------------------------------------------------

// Whether an intact package is taken over in parts.
enum class Taken { Always, Never, AsTheSharesFall };

struct SplitCase : NamedCase {
    std::string name;
    PackageKind kind = PackageKind::SoundBank;
    Recipe file;
    Taken taken = Taken::Always;
    // How many places of each kind of damage, besides the trailer's.
    std::size_t places = 5;
};

Bytes SoundBankDeflated(const std::vector<Segment>& segments)
{
    return Deflated(SoundBankPackage(BankOf(segments, 4)), segments);
}

// The package bankpack's own stream writer makes of a bank of three
// chunks: PCM, which zlib writes primed with the bytes before it, and
// between two of them structure, which libdeflate writes afresh after a
// sync point.
Bytes PackedByBankpack()
{
    Bytes bank;
    for (const Bytes& piece : {PcmBytes(1 << 20), SparseRepeats(1 << 20, 1024), PcmBytes(1 << 20)})
        bank.insert(bank.end(), piece.begin(), piece.end());
    const Bytes package = SoundBankPackage(bank);
    Bytes file;
    std::size_t read = 0;
    WriteZlibStream(
        package.size(),
        [&](std::span<std::uint8_t> into) {
            std::copy_n(package.begin() + static_cast<std::ptrdiff_t>(read), into.size(),
                        into.begin());
            read += into.size();
        },
        [&](std::span<const std::uint8_t> piece) {
            file.insert(file.end(), piece.begin(), piece.end());
        });
    return file;
}

const SplitCase kSplitCases[] = {
    {.name = "SyncPointsOfEveryKind", .file = [] { return SoundBankDeflated(kMixed); }},
    {.name = "EventPackageWithSyncPoints",
     .kind = PackageKind::Events,
     .file = [] { return Deflated(EventPackage(BankOf(kMixed, 16), 0x01020304), kMixed); }},
    // Parts start at them, proving their first bytes, and are never taken
    // over: one pass meets each mark inside a stored block.
    {.name = "FalseSyncPointsInStoredData",
     .file = [] { return SoundBankDeflated(kFalseMarks); },
     .taken = Taken::AsTheSharesFall},
    {.name = "SyncPointsThatReachBack",
     .file = [] { return SoundBankDeflated(kReachingBack); },
     .taken = Taken::Never},
    {.name = "SyncPointReachingBackLate", .file = LateReachBack, .taken = Taken::AsTheSharesFall},
    // A package from elsewhere: one zlib stream, no flush.
    {.name = "NoSyncPoint",
     .file = [] { return Compress(SoundBankPackage(BankOf(kMixed, 4))); },
     .taken = Taken::Never},
    {.name = "PackedByBankpack", .file = PackedByBankpack, .places = 0},
};

class SplitAgainstOnePass : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAgainstOnePass, IntactGivesTheSameInParts)
{
    const Bytes file = GetParam().file();
    const Outcome one_pass = Check(GetParam().kind, file, {.parts = 1});
    EXPECT_TRUE(one_pass.verdict.intact()) << Describe(one_pass);
    for (const Way& way : kSplitWays) {
        const Outcome split = Check(GetParam().kind, file, way);
        EXPECT_TRUE(Same(split, way.with_sink ? one_pass : Outcome{.verdict = one_pass.verdict}))
            << way.parts << " parts";
        if (GetParam().taken == Taken::Always) {
            EXPECT_GT(split.parts, 1u) << way.parts << " parts: nothing was taken over";
        } else if (GetParam().taken == Taken::Never) {
            EXPECT_EQ(split.parts, 1u) << way.parts << " parts";
        }
    }
}

TEST_P(SplitAgainstOnePass, DamagedGivesTheSameInParts)
{
    const Bytes file = GetParam().file();
    const std::vector<Damaged> forms = DamagedForms(file, GetParam().places);
    int taken_over = 0;
    for (const Damaged& damaged : forms) {
        SCOPED_TRACE(damaged.what);
        taken_over += ExpectSameEveryWay(GetParam().kind, damaged.file);
    }
    // Damage must not have kept the parts from being taken over throughout,
    // or nothing above compared a split.
    if (GetParam().taken == Taken::Always) {
        EXPECT_GT(taken_over, static_cast<int>(forms.size()));
    }
}

// A package from elsewhere holds no sync point at all.
TEST(SplitParts, ZlibsOwnStreamHoldsNoSyncPoint)
{
    EXPECT_TRUE(MarksIn(Compress(SoundBankPackage(BankOf(kMixed, 4)))).empty());
}

// The false sync points pass what a part asks of a start: a fresh inflate
// from there gives its first bytes without a fault. With two parts the only
// start in the second's share is one; one pass never arrives there on a
// block boundary, and nothing is taken over.
TEST(SplitParts, FalseSyncPointsPassAsStartsAndAreNeverTakenOver)
{
    const Bytes file = SoundBankDeflated(kFalseMarks);
    const ReadAt read = [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(
            into.size(), file.size() - std::min<std::uint64_t>(offset, file.size())));
        std::memcpy(into.data(), file.data() + offset, n);
        return n;
    };
    PartInflater fresh(read, 65536);
    Bytes first(kFreshStartProof);
    std::size_t proved = 0;
    for (const std::size_t mark : MarksIn(file)) {
        fresh.StartAt(mark + 4);
        if (fresh.Inflate(first).produced == first.size()) ++proved;
    }
    // Two in the stored data, and the sync points after each full flush.
    EXPECT_GE(proved, 4u);
    const Outcome split = Check(PackageKind::SoundBank, file, {.parts = 2});
    EXPECT_TRUE(split.verdict.intact());
    EXPECT_EQ(split.parts, 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitAgainstOnePass, ::testing::ValuesIn(kSplitCases), CaseName());

// ---- A part in trouble ------------------------------------------------------------

// A later part that cannot keep its bytes, or read the package, is dropped:
// the calling thread inflates its stretch itself, with the same outcome.
TEST(SplitParts, TroubleInALaterPartLeavesItsStretchToTheFirst)
{
    const Bytes file = SoundBankDeflated(kMixed);
    const Outcome one_pass = Check(PackageKind::SoundBank, file, {.parts = 1});
    for (const unsigned parts : {2u, 4u}) {
        const Outcome full_disk =
            Check(PackageKind::SoundBank, file,
                  {.parts = parts, .spool = [] { return std::make_unique<FullSpool>(); }});
        EXPECT_TRUE(Same(full_disk, one_pass)) << parts << " parts, spools on a full disk";
        const Outcome unreadable =
            Check(PackageKind::SoundBank, file, {.parts = parts, .later_reads_fail = true});
        EXPECT_TRUE(Same(unreadable, one_pass)) << parts << " parts that cannot read";
        EXPECT_EQ(unreadable.parts, 1u);
    }
}

// A spool that cannot be made: the part is not there.
TEST(SplitParts, NoSpoolNoPart)
{
    const Bytes file = SoundBankDeflated(kMixed);
    const Outcome one_pass = Check(PackageKind::SoundBank, file, {.parts = 1});
    const Outcome split = Check(PackageKind::SoundBank, file,
                                {.parts = 2, .spool = []() -> std::unique_ptr<PartSpool> {
                                     throw FileFailure(FailureKind::AccessDenied, "/spool");
                                 }});
    EXPECT_TRUE(Same(split, one_pass));
    EXPECT_EQ(split.parts, 1u);
}

// ---- Where a stretch arrives ---------------------------------------------------------

// A stretch stopped at a byte takes it as a later part's start only where
// one pass is there at a block boundary, with no bits of the next block
// taken and more blocks to come: at every boundary of zlib's own stream that
// is so, it joins; at every other boundary, inside blocks and at the end of
// the final block, it goes past.
TEST(PartInflater, JoinsOnlyWhereAFreshStartContinues)
{
    Bytes package = SoundBankPackage(BankOf(kMixed, 4));
    const Bytes file = Deflated(package, kMixed);
    const ReadAt read = [&file](std::uint64_t offset, std::span<std::uint8_t> into) {
        if (offset >= file.size()) return std::size_t{0};
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), file.size() - offset));
        std::memcpy(into.data(), file.data() + offset, n);
        return n;
    };
    // zlib's own stops at each block, and at bytes within blocks.
    using Event = PartInflater::Event;
    struct Stop {
        std::size_t at;
        Event event;
    };
    std::vector<Stop> stops;
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 20);
    z.next_in = const_cast<Bytef*>(file.data() + 2);
    z.avail_in = static_cast<uInt>(file.size() - 2);
    int held_boundaries = 0;
    for (int rc = Z_OK; rc == Z_OK;) {
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        rc = inflate(&z, Z_BLOCK);
        if ((z.data_type & 128) == 0) continue;
        const auto at = static_cast<std::size_t>(z.next_in - file.data());
        const bool held = (z.data_type & 7) != 0;
        held_boundaries += held ? 1 : 0;
        // The final block's end is the stream's.
        stops.push_back({at, (z.data_type & 64) != 0 ? Event::Ended
                             : held                  ? Event::Passed
                                                     : Event::Joined});
        if (at > 40) stops.push_back({at - 37, Event::Passed});
    }
    inflateEnd(&z);
    ASSERT_GT(held_boundaries, 2);
    for (const Stop& stop : stops) {
        PartInflater stretch(read, 4096);
        stretch.StartAt(2);
        PartInflater::Step step;
        do {
            step = stretch.Inflate(out, stop.at);
        } while (step.event == Event::More);
        EXPECT_EQ(static_cast<int>(step.event), static_cast<int>(stop.event))
            << "stop at " << stop.at;
        if (stop.event == Event::Joined) {
            EXPECT_EQ(stretch.position(), stop.at);
        }
    }
}

// ---- How the file is shared out -----------------------------------------------------

TEST(PlanParts, SharesTheFileInOrder)
{
    for (const std::size_t parts : {2u, 3u, 4u, 8u}) {
        for (const bool kept : {false, true}) {
            SCOPED_TRACE(std::to_string(parts) + " parts" + (kept ? ", bytes kept" : ""));
            const std::uint64_t size = 100'000'000;
            const std::vector<PartPlan> plans = PlanParts(size, parts, kept);
            ASSERT_EQ(plans.size(), parts - 1);
            std::uint64_t before = 0;  // where the part before may start at most
            for (const PartPlan& plan : plans) {
                EXPECT_GE(plan.begin, before);
                EXPECT_LE(plan.begin, plan.target);
                EXPECT_LT(plan.target, plan.end);
                before = plan.end;
            }
            EXPECT_LE(before, size);
            // Later parts take equal shares; the first the same, or less
            // where it also copies the others' bytes back.
            const std::uint64_t first = plans[0].target;
            const std::uint64_t later = (size - first) / (parts - 1);
            for (std::size_t k = 1; k < plans.size(); ++k)
                EXPECT_NEAR(static_cast<double>(plans[k].target - plans[k - 1].target),
                            static_cast<double>(later), 2.0);
            if (kept) {
                EXPECT_LT(first, later);
            } else {
                EXPECT_NEAR(static_cast<double>(first), static_cast<double>(later), 2.0);
            }
        }
    }
}

}  // namespace
}  // namespace bankpack::test
