// bankunpack run as a user runs it: packages made by the real bankpack or
// by zlib itself in a fresh folder, the exact lines, the exit status and
// every file left on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "packing/chunking.h"
#include "support/files.h"
#include "support/named_case.h"
#include "support/oracle.h"
#include "support/process.h"
#include "support/texts.h"

namespace bankpack::test {
namespace {

namespace fs = std::filesystem;

// Counts the direct entries of `folder`, files and subfolders alike, without going into them.
// Tests compare counts from before and after a run, so a leftover temporary file shows up as one
// entry too many.
long EntriesIn(const fs::path& folder)
{
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

// Runs bankunpack with the test's folder as its current folder. Paths in `args` are therefore
// relative to `dir`, and the expected lines must spell them the same way, as "packages/bank.bsb"
// and not as a full path.
RunResult Unpack(const TempDir& dir, const std::vector<std::string>& args)
{
    return RunTool({.program = BANKUNPACK_EXE, .args = args, .cwd = dir.path()});
}

// Packs `fsb` and `fev` as NAME.bsb and NAME.bev into `folder` (made if
// need be) with the real bankpack, and takes the sources away again.
void PackWithBankpack(const TempDir& dir, const std::string& folder, const std::string& base,
                      const Bytes& fsb, const Bytes& fev)
{
    // Packing happens in a folder of its own, so `dir` receives the two packages and nothing else.
    // Sources left in `dir` would make a later unpacking meet files that already exist.
    TempDir work;
    WriteFile(work / (base + ".fsb"), fsb);
    WriteFile(work / (base + ".fev"), fev);
    // Just the .fsb is named on the command line. The .fev lies beside it under the same base
    // name, and the moves below need both packages to have come out of this one run.
    const RunResult packed = RunTool({.args = {base + ".fsb"}, .cwd = work.path()});
    // A failed ASSERT returns from this helper but not from the test that called it. A caller that
    // can't go on without packages has to look at HasFatalFailure() itself.
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    // Does nothing when the folder is already there, so "." works as `folder` and puts the
    // packages straight into `dir`.
    fs::create_directories(dir / folder);
    // On POSIX a rename replaces a file of the same name. A second call with the same folder and
    // base therefore overwrites the packages of the first, and a package still wanted must be
    // moved aside before it.
    for (const char* extension : {".bsb", ".bev"})
        fs::rename(work / (base + extension), dir / folder / (base + extension));
}

// The files a package of `fsb` and one of `fev` are, as zlib itself makes them.
Bytes SoundBankFile(const Bytes& fsb)
{
    return Compress(SoundBankPackage(fsb));
}
// The event package is made from the bank as well as from the events, which is what lets a pair be
// matched. Mind the order: events first, bank second.
Bytes EventFile(const Bytes& fev, const Bytes& fsb)
{
    // Passing a different `fsb` here gives a package that is intact by itself but belongs to
    // another bank; EarlierBevFile() relies on that.
    return Compress(EventPackage(fev, fsb));
}

// ---- Round trips through the real bankpack ----------------------------------

struct RoundTrip : NamedCase {
    std::string name;
    // Sources are given as recipes, called in the test body, so a row carries no large buffers
    // while the tables are set up. A row that leaves one out packs an empty source.
    Recipe fsb = [] { return Bytes{}; };
    Recipe fev = [] { return Bytes{}; };
};

class RoundTrips : public ::testing::TestWithParam<RoundTrip> {};

// Packs both sources with bankpack, unpacks them with bankunpack and compares the bytes, so the
// two programs are tested against each other. The Damaged, Pairs and Large tests use packages
// built by zlib instead.
TEST_P(RoundTrips, GiveBackTheSourcesByteForByte)
{
    const RoundTrip& c = GetParam();
    const Bytes fsb = c.fsb(), fev = c.fev();
    TempDir dir;
    PackWithBankpack(dir, "packages", "bank", fsb, fev);
    // Stops here if packing failed in the helper; otherwise the checks below would report missing
    // files and hide the real cause.
    if (HasFatalFailure()) return;

    // The lines come out in the order of the arguments, first the .bsb and then the .bev, and the
    // line about the pair follows once both are done.
    const RunResult run = Unpack(dir, {"packages/bank.bsb", "packages/bank.bev"});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, Unpacked("packages/bank.bsb", "packages/bank.fsb") +
                           Unpacked("packages/bank.bev", "packages/bank.fev") +
                           PairTogether("packages/bank.bsb", "packages/bank.bev"));
    EXPECT_EQ(run.err, "");
    // Compared as a bool with a message of its own, so a failure prints one sentence instead of
    // byte values from two buffers that may hold several MiB.
    EXPECT_TRUE(ReadFile(dir / "packages/bank.fsb") == fsb) << "the sound bank differs";
    EXPECT_TRUE(ReadFile(dir / "packages/bank.fev") == fev) << "the events differ";
    // Beside the packages, not in the current folder, and nothing else.
    EXPECT_EQ(dir.Names(), std::set<std::string>{"packages"});
    // Two packages and the two sources unpacked from them. A fifth entry would be something the
    // run left behind, such as a temporary file.
    EXPECT_EQ(EntriesIn(dir / "packages"), 4);
}

// 1,048,576 bytes. Besides sizing the rows, it is the distance between the sync points that
// WithSyncPoints() puts into a large package.
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kParallelFrom = kParallelMinimum;

// With the 4 extra bytes, a bank of kChunkSize - 5 makes a package one byte short of a chunk,
// kChunkSize - 4 fills the chunk exactly and kChunkSize - 3 spills one byte into the next.
// Likewise 2 * kChunkSize - 4 ends exactly on the second edge. The second argument of RandomBytes
// is a seed, different in each row so that no two rows share their noise.
INSTANTIATE_TEST_SUITE_P(
    Table, RoundTrips,
    ::testing::Values(
        RoundTrip{.name = "DemoPair",
                  .fsb = [] { return ReadFile(BANKPACK_EXAMPLES "/demo.fsb"); },
                  .fev = [] { return ReadFile(BANKPACK_EXAMPLES "/demo.fev"); }},
        RoundTrip{.name = "EmptySources"},
        // The sound-bank package is its bank plus 4 bytes: these put its end
        // just before, on and after the edges of the packer's chunks, and of
        // the unpacker's own 1 MiB pieces.
        RoundTrip{.name = "JustBelowParallelPacking",
                  .fsb = [] { return RandomBytes(kParallelFrom - 5, 1); },
                  .fev = [] { return TextBytes("e"); }},
        RoundTrip{.name = "AtParallelPacking",
                  .fsb = [] { return RandomBytes(kParallelFrom - 4, 2); },
                  .fev = [] { return RandomBytes(kParallelFrom - 16, 3); }},
        RoundTrip{.name = "OneByteShortOfAChunk",
                  .fsb = [] { return RandomBytes(kChunkSize - 5, 4); }},
        RoundTrip{.name = "OneChunk",
                  .fsb = [] { return RandomBytes(kChunkSize - 4, 5); },
                  .fev = [] { return PcmBytes(1000); }},
        RoundTrip{.name = "OneByteIntoTheNextChunk",
                  .fsb = [] { return RandomBytes(kChunkSize - 3, 6); }},
        RoundTrip{.name = "OneMiBOfBank", .fsb = [] { return RandomBytes(kMiB, 7); }},
        RoundTrip{.name = "OneMiBAndOne", .fsb = [] { return RandomBytes(kMiB + 1, 8); }},
        RoundTrip{.name = "TwoChunks", .fsb = [] { return RandomBytes(2 * kChunkSize - 4, 9); }},
        RoundTrip{.name = "PcmLike",
                  .fsb = [] { return PcmBytes(3 * kMiB + 777); },
                  .fev = [] { return PcmBytes(70'000); }},
        RoundTrip{.name = "PcmThenNoise",
                  .fsb = [] { return Concat(PcmBytes(kMiB + 99), RandomBytes(kMiB, 10)); },
                  .fev = [] { return PatternBytes(5000); }}),
    CaseName());

// ---- Damaged packages -------------------------------------------------------

// What a damaged package is called, every kind of damage, is a rule of the
// checks, run in-process over files in memory (bankunpack_in_memory_test);
// these rows see the program say it and leave the files as they were.

struct DamageCase : NamedCase {
    std::string name;
    std::string package;  // music.bsb or music.bev
    // Yields the finished file as it goes to disk, damage included; the test writes it unchanged
    // under the name in `package`.
    Recipe file = [] { return Bytes{}; };
    // The reason text expected inside the Damaged() line. It must match exactly, since the whole
    // output is compared.
    std::string reason;
};

class DamagedPackages : public ::testing::TestWithParam<DamageCase> {};

// Runs the same damaged package twice: first in a folder without a source, where none may appear,
// then with --force over an existing source, which must survive. The second half shows that damage
// is found before the old file is given up.
TEST_P(DamagedPackages, AreReportedAndWriteNothing)
{
    const DamageCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / c.package, c.file());
    // The source a package unpacks to has the same stem and the matching extension: music.bsb
    // gives music.fsb, music.bev gives music.fev.
    const std::string source = c.package.ends_with(".bsb") ? "music.fsb" : "music.fev";
    // Taken after the package is written and before the first run, so it holds the package alone
    // and serves as the baseline for both runs.
    const auto names = dir.Names();

    const RunResult run = Unpack(dir, {c.package});

    EXPECT_EQ(run.exit_code, 4);
    // The package has no partner here either, so a second line says so. That alone would end with
    // 3, as in the pair tests; the damage raises the status to 4.
    EXPECT_EQ(run.out, Damaged(c.package, c.reason) + Lone(c.package));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dir.Names(), names) << "a file was written";

    // Told to replace an earlier source, it keeps it as it was.
    const Bytes earlier = TextBytes("the bank of an earlier unpacking");
    // Has to come after the first run, which checks that no source appears in a folder that had
    // none.
    WriteFile(dir / source, earlier);
    const RunResult forced = Unpack(dir, {"--force", c.package});
    EXPECT_EQ(forced.exit_code, 4);
    EXPECT_EQ(forced.out, Damaged(c.package, c.reason) + Lone(c.package));
    EXPECT_EQ(ReadFile(dir / source), earlier);
    // The one extra name is the earlier source written by the test itself. Any more would come
    // from the forced run.
    EXPECT_EQ(dir.Names().size(), names.size() + 1) << "a temporary file was left behind";
}

// One row breaks the compressed stream, the other its content. Random bytes hardly compress, so
// 300,000 of them give a file of about that size, and a cut at 150,000 lands in the middle of the
// deflate data, far from header and trailer.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedPackages,
    ::testing::Values(
        DamageCase{.name = "CutInTheDeflateData",
                   .package = "music.bsb",
                   .file = [] { return Cut(SoundBankFile(RandomBytes(300'000, 21)), 150'000); },
                   .reason = kTruncated},
        DamageCase{.name = "FlippedEventByte",
                   .package = "music.bev",
                   .file =
                       [] {
                           // The byte is flipped before compression. The zlib stream is then
                           // valid, with a checksum that fits the changed bytes, and the damage
                           // can be noticed through the package's own checksum alone.
                           Bytes package = EventPackage(PatternBytes(50'000), Bytes{});
                           package.at(100) ^= 0x01;
                           // Compressing after the change is what separates this row from one with
                           // a bad zlib checksum. Flipping a byte of the compressed file instead
                           // would lead to a different reason.
                           return Compress(package);
                       },
                   .reason = kBadBodyChecksum}),
    CaseName());

// ---- Pairs --------------------------------------------------------------------

const Bytes& Bank()
{
    static const Bytes bytes = Concat(RandomBytes(70'000, 31), PcmBytes(70'000));
    return bytes;
}
// As long as Bank() and made the same way, but with seed 32 for the random half. A mismatch
// between the two can't be noticed from the length; it takes the content.
const Bytes& OtherBank()
{
    static const Bytes bytes = Concat(RandomBytes(70'000, 32), PcmBytes(70'000));
    return bytes;
}
// Both event files, BevFile() and EarlierBevFile(), carry these same events, so the bank they were
// made for is the one thing that sets them apart.
const Bytes kEventBytes = TextBytes("the events of the bank");

// A folder whose packages are made by zlib from `bsb` and `bev` (none where
// empty).
struct PairFolder {
    // Owned by the fixture, so the folder lasts as long as the PairFolder object. Keep the object
    // in scope until the last check on its files.
    TempDir dir;
    // Takes finished package files, not sources. An empty buffer means that no file is made, so a
    // package of zero bytes can't be set up this way; a test that needs one writes it itself.
    PairFolder(const std::string& folder, const Bytes& bsb, const Bytes& bev)
    {
        fs::create_directories(dir / folder);
        if (!bsb.empty()) WriteFile(dir / folder / "music.bsb", bsb);
        if (!bev.empty()) WriteFile(dir / folder / "music.bev", bev);
    }
};

// ---- A large package, in parts -----------------------------------------------

// A package of several MiB is inflated on every processor the run may use,
// in parts that start at its sync points; with one processor the same run is
// one pass. Both give the same lines, status and bank, the bank as it was
// packed where the package is intact. zlib itself makes these packages, with
// a full flush after every MiB, the sync points a part may start at.
Bytes WithSyncPoints(const Bytes& package)
{
    // The zeroed fields matter: null allocator pointers tell zlib to use its own allocator, and
    // deflateInit reads them.
    z_stream z{};
    // EXPECT and not ASSERT, because a failed ASSERT returns without a value and so can't stand in
    // a function that returns Bytes.
    EXPECT_EQ(deflateInit(&z, 1), Z_OK);
    // deflateBound must be asked after deflateInit, as it depends on the settings of the stream.
    // Its answer covers a stream without flushes; each full flush adds a few bytes for an empty
    // block, and the 1024 leave ample room for the nine or so that a package of this size gets.
    Bytes out(deflateBound(&z, static_cast<uLong>(package.size())) + 1024);
    // Set once, since zlib moves next_in forward as it reads and each round just grants it more
    // input through avail_in. The cast is needed because the field is not const; deflate does not
    // write to its input.
    z.next_in = const_cast<Bytef*>(package.data());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    for (std::size_t at = 0; at < package.size();) {
        const std::size_t piece = std::min(kMiB, package.size() - at);
        // Overwriting avail_in is right because the previous call has used up all its input, which
        // holds as long as the output buffer has room left.
        z.avail_in = static_cast<uInt>(piece);
        // Moved on before deflate is called, so that `at == package.size()` marks the last piece.
        // For a package of 9 MiB and 12,349 bytes, nine rounds flush and the tenth, with 12,349
        // bytes, finishes the stream.
        at += piece;
        // A full flush ends on a byte boundary and makes the compressor forget what came before,
        // so later data doesn't refer back across it and inflating can begin there. Z_SYNC_FLUSH
        // would align the bytes but keep the back references.
        EXPECT_EQ(deflate(&z, at == package.size() ? Z_FINISH : Z_FULL_FLUSH),
                  at == package.size() ? Z_STREAM_END : Z_OK);
    }
    // The buffer was sized for the worst case; total_out is the number of bytes really written.
    // Without the cut the file would end in zeros after the stream and count as damaged.
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// 4 MiB PCM-like, 3 MiB random and 2 MiB plus 12,345 bytes PCM-like again, 9,449,529 bytes in all.
// The odd tail keeps the end of the package off a MiB edge, so the last part is a short one.
const Bytes& LargeBank()
{
    static const Bytes bytes =
        Concat(Concat(PcmBytes(4 * kMiB), RandomBytes(3 * kMiB, 71)), PcmBytes(2 * kMiB + 12345));
    return bytes;
}
// Kept after the first call, as compressing over 9 MiB takes time and four of the rows start from
// this same file. The two rows with a wrong length have to compress anew, because their change
// lies inside the stream.
const Bytes& LargeBankFile()
{
    static const Bytes bytes = WithSyncPoints(SoundBankPackage(LargeBank()));
    return bytes;
}

struct LargeCase : NamedCase {
    std::string name;
    // The complete package file, already damaged where the row asks for it.
    Recipe file;
    std::string reason;  // none: intact
};

class LargePackages : public ::testing::TestWithParam<LargeCase> {};

// Each row is unpacked and then checked, each time first with every processor and then with one.
// The first run is held against fixed expectations and the second against the first, so a fault in
// the parallel path alone and one common to both paths are told apart.
TEST_P(LargePackages, GiveTheSameOnEveryProcessorAsOnOne)
{
    const LargeCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / "large.bsb", c.file());
    for (const bool check : {false, true}) {
        SCOPED_TRACE(check ? "--check" : "unpacking");
        std::vector<std::string> args = {"large.bsb"};
        // The option goes in front of the package name; the plain round runs with the name alone.
        if (check) args.insert(args.begin(), "--check");
        const RunResult all = Unpack(dir, args);
        const bool written = fs::exists(dir / "large.fsb");
        // Read into memory now, because the file has to go before the second run and its bytes are
        // needed for the comparison at the end.
        const Bytes bank = written ? ReadFile(dir / "large.fsb") : Bytes{};
        // Without this the one-processor run would find large.fsb in place and refuse to replace
        // it, as no --force is given. fs::remove just returns false if the file isn't there, so
        // damaged packages and --check pass through here too.
        fs::remove(dir / "large.fsb");
        const RunResult one = RunTool(
            {.program = BANKUNPACK_EXE, .args = args, .cwd = dir.path(), .one_processor = true});

        // A package without its pair: said after its own line.
        EXPECT_EQ(all.exit_code, c.reason.empty() ? 3 : 4);
        EXPECT_EQ(all.out, (!c.reason.empty() ? Damaged("large.bsb", c.reason)
                            : check           ? Checked("large.bsb")
                                              : Unpacked("large.bsb", "large.fsb")) +
                               PartnerMissing("large.bsb", "large.bev"));
        EXPECT_EQ(all.err, "");
        // A source appears in one case alone: an intact package that is unpacked and not merely
        // checked.
        EXPECT_EQ(written, c.reason.empty() && !check);
        if (written) {
            EXPECT_TRUE(bank == LargeBank()) << "the bank differs";
        }
        EXPECT_EQ(one.exit_code, all.exit_code);
        EXPECT_EQ(one.out, all.out);
        EXPECT_EQ(one.err, all.err);
        if (written) {
            EXPECT_TRUE(ReadFile(dir / "large.fsb") == bank) << "one processor's differs";
        }
        // Clears the way for the --check round, which must start without a source for `written` to
        // mean anything. What remains has to be the package alone, so a leftover temporary file
        // fails the next line.
        fs::remove(dir / "large.fsb");
        EXPECT_EQ(dir.Names(), std::set<std::string>{"large.bsb"});
    }
}

// The rows spoil different layers. A cut, a changed trailer or an added byte is done to the
// finished file; the two wrong lengths are written into the package before compression. A zlib
// stream ends with a four-byte checksum, so a change 2 from the end hits that checksum and leaves
// the deflate data whole.
INSTANTIATE_TEST_SUITE_P(
    Table, LargePackages,
    ::testing::Values(
        LargeCase{.name = "Intact", .file = [] { return LargeBankFile(); }},
        LargeCase{.name = "CutInTheLastMiB",
                  .file = [] { return CutEnd(LargeBankFile(), kMiB / 2); },
                  .reason = kTruncated},
        LargeCase{.name = "FlippedTrailer",
                  .file = [] { return ChangedFromEnd(LargeBankFile(), 2, 0x40); },
                  .reason = kBadZlibChecksum},
        LargeCase{.name = "BytesAfterTheStream",
                  .file = [] { return Concat(LargeBankFile(), TextBytes("x")); },
                  .reason = kBytesAfterStream},
        LargeCase{.name = "LengthClaimsLess",
                  .file =
                      [] {
                          Bytes package = SoundBankPackage(LargeBank());
                          // The bank keeps its 9,449,529 bytes while the length field says
                          // 9,449,524. As the field is changed before compression, zlib's checksum
                          // fits and the length is what gives the package away.
                          PutField(package, 0, static_cast<std::uint32_t>(LargeBank().size() - 5));
                          return WithSyncPoints(package);
                      },
                  .reason = LongerThanLength(static_cast<long long>(LargeBank().size()) - 5)},
        LargeCase{.name = "LengthClaimsMore",
                  .file =
                      [] {
                          Bytes package = SoundBankPackage(LargeBank());
                          // The opposite case: the field says 9,449,530 and the data ends one byte
                          // earlier, at 9,449,529. The expected reason names both numbers, claimed
                          // first.
                          PutField(package, 0, static_cast<std::uint32_t>(LargeBank().size() + 1));
                          return WithSyncPoints(package);
                      },
                  .reason = ShorterThanLength(static_cast<long long>(LargeBank().size()) + 1,
                                              static_cast<long long>(LargeBank().size()))}),
    CaseName());

// Each package is intact by itself, so both sources are written and correct; the mismatch shows up
// when the two are compared and raises the status to 4.
TEST(Pairs, AnEventPackageOfAnEarlierBankIsNoPairButBothAreUnpacked)
{
    TempDir dir;
    PackWithBankpack(dir, ".", "music", OtherBank(), kEventBytes);
    // Set aside first, because the next packing uses the same names and would replace it. The
    // first music.bsb stays and is overwritten, which is intended.
    fs::rename(dir / "music.bev", dir / "earlier.bev");
    PackWithBankpack(dir, ".", "music", Bank(), kEventBytes);
    // Replaces the event package that belongs to Bank() with the one made for OtherBank(), leaving
    // the mismatched pair under the names bankunpack looks for.
    fs::rename(dir / "earlier.bev", dir / "music.bev");

    const RunResult run = Unpack(dir, {"music.bsb", "music.bev"});

    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, Unpacked("music.bsb", "music.fsb") + Unpacked("music.bev", "music.fev") +
                           PairMismatch("music.bsb", "music.bev"));
    EXPECT_TRUE(ReadFile(dir / "music.fsb") == Bank());
    EXPECT_TRUE(ReadFile(dir / "music.fev") == kEventBytes);
}

struct PairCase : NamedCase {
    std::string name;
    Recipe bsb = [] { return Bytes{}; };  // the files in the folder; none where empty
    Recipe bev = [] { return Bytes{}; };
    // Passed on as they stand. The packages lie in "banks" while the program runs one level above,
    // so the paths start with "banks/" or lead there another way.
    std::vector<std::string> args;
    // The complete expected output, in order: a line for each argument, then the line about the
    // pair. With --quiet what remains is whatever is wrong.
    std::string out;
    int status;
    std::vector<std::string> written;  // the sources that must appear, checked against the banks
};

class PairChecks : public ::testing::TestWithParam<PairCase> {};

// Puts the row's packages into "banks", runs the program from the folder above and checks the
// lines, the status and the files, including that nothing lands in the current folder.
TEST_P(PairChecks, FollowThePackagesLines)
{
    const PairCase& c = GetParam();
    PairFolder folder("banks", c.bsb(), c.bev());
    const long names_before = EntriesIn(folder.dir / "banks");

    const RunResult run = Unpack(folder.dir, c.args);

    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    // The growth must equal the number of sources listed. In PartnerReadNotWritten two packages
    // become three files; had the unnamed partner been unpacked as well there would be four, and
    // the test would fail.
    EXPECT_EQ(EntriesIn(folder.dir / "banks"), names_before + static_cast<long>(c.written.size()));
    // The expected bytes follow from the extension: Bank() for a .fsb, the shared events for
    // anything else. Rows with OtherBank() in play fit too, since it is used there for the event
    // package's bank and not for a .bsb.
    for (const std::string& name : c.written)
        EXPECT_TRUE(ReadFile(folder.dir / "banks" / name) ==
                    (name.ends_with(".fsb") ? Bank() : kEventBytes))
            << name;
    EXPECT_EQ(folder.dir.Names(), std::set<std::string>{"banks"})
        << "written in the current folder";
}

const Bytes& BsbFile()
{
    static const Bytes bytes = SoundBankFile(Bank());
    return bytes;
}
// The true partner of BsbFile(), as it is made from the same Bank().
const Bytes& BevFile()
{
    static const Bytes bytes = EventFile(kEventBytes, Bank());
    return bytes;
}
// An intact event package that fits OtherBank(). Next to BsbFile() it brings out the mismatch line
// without any damage being involved.
const Bytes& EarlierBevFile()
{
    static const Bytes bytes = EventFile(kEventBytes, OtherBank());
    return bytes;
}

// The status tells the rows apart: 0 for a pair that fits, 3 for a missing partner, 4 for damage
// or a mismatch. Together and mismatch lines name the .bsb first whatever the order of the
// arguments, while a missing-partner line starts with the package that is there. The last argument
// pair of PairUnchecked names the package that could not be used and why.
INSTANTIATE_TEST_SUITE_P(
    Table, PairChecks,
    ::testing::Values(PairCase{.name = "BothNamed",
                               .bsb = [] { return BsbFile(); },
                               .bev = [] { return BevFile(); },
                               .args = {"banks/music.bev", "banks/music.bsb"},
                               .out = Unpacked("banks/music.bev", "banks/music.fev") +
                                      Unpacked("banks/music.bsb", "banks/music.fsb") +
                                      PairTogether("banks/music.bsb", "banks/music.bev"),
                               .status = 0,
                               .written = {"music.fsb", "music.fev"}},
                      PairCase{.name = "PartnerReadNotWritten",
                               .bsb = [] { return BsbFile(); },
                               .bev = [] { return BevFile(); },
                               .args = {"banks/music.bsb"},
                               .out = Unpacked("banks/music.bsb", "banks/music.fsb") +
                                      PairTogether("banks/music.bsb", "banks/music.bev"),
                               .status = 0,
                               .written = {"music.fsb"}},
                      PairCase{.name = "PartnerOfAnEarlierBank",
                               .bsb = [] { return BsbFile(); },
                               .bev = [] { return EarlierBevFile(); },
                               .args = {"banks/music.bsb"},
                               .out = Unpacked("banks/music.bsb", "banks/music.fsb") +
                                      PairMismatch("banks/music.bsb", "banks/music.bev"),
                               .status = 4,
                               .written = {"music.fsb"}},
                      PairCase{.name = "PartnerDamaged",
                               .bsb = [] { return BsbFile(); },
                               .bev = [] { return Cut(BevFile(), 20); },
                               .args = {"banks/music.bsb"},
                               .out = Unpacked("banks/music.bsb", "banks/music.fsb") +
                                      PairUnchecked("banks/music.bsb", "banks/music.bev",
                                                    "banks/music.bev", kTruncated),
                               .status = 4,
                               .written = {"music.fsb"}},
                      PairCase{.name = "NamedPackageDamaged",
                               .bsb = [] { return Concat(BsbFile(), TextBytes("x")); },
                               .bev = [] { return BevFile(); },
                               .args = {"banks/music.bsb", "banks/music.bev"},
                               .out = Damaged("banks/music.bsb", kBytesAfterStream) +
                                      Unpacked("banks/music.bev", "banks/music.fev") +
                                      PairUnchecked("banks/music.bsb", "banks/music.bev",
                                                    "banks/music.bsb", kBytesAfterStream),
                               .status = 4,
                               .written = {"music.fev"}},
                      // Packages ship as pairs: one without its partner is still
                      // unpacked, and a line of its own names the partner missing.
                      PairCase{.name = "EventPackageMissing",
                               .bsb = [] { return BsbFile(); },
                               .args = {"banks/music.bsb"},
                               .out = Unpacked("banks/music.bsb", "banks/music.fsb") +
                                      PartnerMissing("banks/music.bsb", "banks/music.bev"),
                               .status = 3,
                               .written = {"music.fsb"}},
                      PairCase{.name = "EventPackageNamedButMissing",
                               .bsb = [] { return BsbFile(); },
                               .args = {"banks/music.bsb", "banks/music.bev"},
                               .out = Unpacked("banks/music.bsb", "banks/music.fsb") +
                                      Missing("banks/music.bev") +
                                      PartnerMissing("banks/music.bsb", "banks/music.bev"),
                               .status = 3,
                               .written = {"music.fsb"}},
                      PairCase{.name = "SoundBankPackageMissing",
                               .bev = [] { return BevFile(); },
                               .args = {"banks/music.bev"},
                               .out = Unpacked("banks/music.bev", "banks/music.fev") +
                                      PartnerMissing("banks/music.bev", "banks/music.bsb"),
                               .status = 3,
                               .written = {"music.fev"}},
                      // The manual's own example: does music.bev belong? Not without
                      // music.bsb.
                      PairCase{.name = "CheckedAloneWithoutItsPartner",
                               .bev = [] { return BevFile(); },
                               .args = {"--check", "banks/music.bev"},
                               .out = Checked("banks/music.bev") +
                                      PartnerMissing("banks/music.bev", "banks/music.bsb"),
                               .status = 3},
                      PairCase{.name = "QuietSaysOnlyThePartnerMissing",
                               .bsb = [] { return BsbFile(); },
                               .args = {"-tq", "banks/music.bsb"},
                               .out = PartnerMissing("banks/music.bsb", "banks/music.bev"),
                               .status = 3},
                      PairCase{.name = "QuietSaysNothingOfAnIntactPair",
                               .bsb = [] { return BsbFile(); },
                               .bev = [] { return BevFile(); },
                               .args = {"--quiet", "banks/music.bsb", "banks/music.bev"},
                               .out = "",
                               .status = 0,
                               .written = {"music.fsb", "music.fev"}},
                      PairCase{.name = "QuietSaysAMismatch",
                               .bsb = [] { return BsbFile(); },
                               .bev = [] { return EarlierBevFile(); },
                               .args = {"-q", "-t", "banks/music.bev", "banks/music.bsb"},
                               .out = PairMismatch("banks/music.bsb", "banks/music.bev"),
                               .status = 4},
                      PairCase{.name = "CheckedOnly",
                               .bsb = [] { return BsbFile(); },
                               .bev = [] { return EarlierBevFile(); },
                               .args = {"--check", "banks/music.bev"},
                               .out = Checked("banks/music.bev") +
                                      PairMismatch("banks/music.bsb", "banks/music.bev"),
                               .status = 4},
                      // One pair however often and however its packages are named.
                      PairCase{.name = "NamedTwiceByOtherPaths",
                               .bsb = [] { return BsbFile(); },
                               .bev = [] { return BevFile(); },
                               .args = {"--check", "banks/music.bsb", "banks/../banks/music.bev",
                                        "./banks/music.bsb"},
                               .out = Checked("banks/music.bsb") +
                                      Checked("banks/../banks/music.bev") +
                                      Checked("./banks/music.bsb") +
                                      PairTogether("./banks/music.bsb", "banks/../banks/music.bev"),
                               .status = 0}),
    CaseName());

// A pair is the files it is: named once as they are and once through a link
// to their folder, its packages give one pair line, and the partner is read
// once.
TEST(Pairs, OneLineForOnePairHoweverItsFolderIsReached)
{
    PairFolder folder("banks", BsbFile(), BevFile());
    // A relative link target is resolved from the folder that holds the link, so "banks" is enough
    // and does not depend on the current folder of the test.
    fs::create_directory_symlink("banks", folder.dir / "loop");

    const RunResult run = Unpack(folder.dir, {"--check", "banks/music.bsb", "loop/music.bsb"});

    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Each argument still gets its own Checked line. The pair line shows the .bsb by the path
    // named last, "loop/music.bsb", and the .bev by the path found with the first,
    // "banks/music.bev".
    EXPECT_EQ(run.out, Checked("banks/music.bsb") + Checked("loop/music.bsb") +
                           PairTogether("loop/music.bsb", "banks/music.bev"));
}

TEST(Pairs, AnUpperCaseExtensionGivesLowerCaseNames)
{
    TempDir dir;
    // The .bsb fits the lower-case MUSIC.bev and not the upper-case MUSIC.BEV, so status and pair
    // line reveal which was taken: choosing the other would give a mismatch and 4. The stem keeps
    // its capitals in MUSIC.fsb.
    WriteFile(dir / "MUSIC.BSB", BsbFile());
    WriteFile(dir / "MUSIC.bev", BevFile());
    // Not the partner on a file system that minds case.
    WriteFile(dir / "MUSIC.BEV", EarlierBevFile());

    const RunResult run = Unpack(dir, {"MUSIC.BSB"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, Unpacked("MUSIC.BSB", "MUSIC.fsb") + PairTogether("MUSIC.BSB", "MUSIC.bev"));
    EXPECT_TRUE(ReadFile(dir / "MUSIC.fsb") == Bank());
}

// ---- Command line, refusals, --force and --check ----------------------------

struct CommandCase : NamedCase {
    std::string name;
    std::vector<std::string> args;
    std::string out;
    int status;
};

class CommandLines : public ::testing::TestWithParam<CommandCase> {};

// Whatever else the command line holds, a usage error processes nothing.
TEST_P(CommandLines, AnswerWithoutUnpacking)
{
    const CommandCase& c = GetParam();
    PairFolder folder(".", BsbFile(), BevFile());
    const auto names = folder.dir.Names();

    const RunResult run = Unpack(folder.dir, c.args);

    EXPECT_EQ(run.exit_code, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(folder.dir.Names(), names);
}

// Arguments are read from left to right and the first decisive one answers: "--help --bogus"
// prints the usage with 0, "--bogus --help" reports the unknown option with 2. Letters in a bundle
// follow the same rule, so "-tqz" passes t and q and stops at z. OptionsEnd is the row that gets
// as far as looking for a package, hence its 3 instead of 2.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLines,
    ::testing::Values(
        CommandCase{.name = "NoArguments", .out = kNoPackage, .status = 2},
        CommandCase{
            .name = "OnlyOptions", .args = {"--check", "--force"}, .out = kNoPackage, .status = 2},
        CommandCase{.name = "UnknownOption",
                    .args = {"music.bsb", "--chek"},
                    .out = UnknownOption("--chek"),
                    .status = 2},
        CommandCase{.name = "ShortOption",
                    .args = {"-x", "music.bsb"},
                    .out = UnknownOption("-x"),
                    .status = 2},
        // Bundled letters are read one by one; the first unknown one is named.
        CommandCase{.name = "UnknownLetterInABundle",
                    .args = {"-tqz", "music.bsb"},
                    .out = UnknownOption("-z"),
                    .status = 2},
        CommandCase{.name = "UpperCaseLetterIsAnotherOption",
                    .args = {"-F", "music.bsb"},
                    .out = UnknownOption("-F"),
                    .status = 2},
        CommandCase{.name = "ShortHelp", .args = {"-h"}, .out = kUnpackUsage, .status = 0},
        CommandCase{.name = "ShortHelpInABundle",
                    .args = {"-th", "nothing.bsb"},
                    .out = kUnpackUsage,
                    .status = 0},
        CommandCase{.name = "ShortVersion", .args = {"-V"}, .out = kUnpackVersion, .status = 0},
        CommandCase{.name = "ListWithCheck",
                    .args = {"-l", "--check", "music.bsb"},
                    .out = Conflict("--list", "--check"),
                    .status = 2},
        CommandCase{.name = "ListWithForce",
                    .args = {"--list", "-f", "music.bsb"},
                    .out = Conflict("--list", "--force"),
                    .status = 2},
        // With --recursive an argument may be a folder, but must be
        // something: nothing is processed otherwise.
        CommandCase{.name = "RecursiveNeitherPackageNorFolder",
                    .args = {"-r", "music.bsb", "nowhere"},
                    .out = NotAPackageNorFolder("nowhere"),
                    .status = 2},
        CommandCase{.name = "RecursiveAFileThatIsNoPackage",
                    .args = {"-r", "music.bsb", "music.fsb"},
                    .out = NotAPackageNorFolder("music.fsb"),
                    .status = 2},
        CommandCase{.name = "FolderWithoutRecursive",
                    .args = {"-t", "."},
                    .out = NotAPackage("."),
                    .status = 2},
        CommandCase{.name = "NotAPackage",
                    .args = {"music.bsb", "music.fsb"},
                    .out = NotAPackage("music.fsb"),
                    .status = 2},
        CommandCase{.name = "NoExtension",
                    .args = {"music.bsb", "music"},
                    .out = NotAPackage("music"),
                    .status = 2},
        CommandCase{.name = "ALoneDash", .args = {"-"}, .out = NotAPackage("-"), .status = 2},
        CommandCase{.name = "PackageExtensionInAFolderName",
                    .args = {"music.bsb/"},
                    .out = NotAPackage("music.bsb/"),
                    .status = 2},
        CommandCase{
            .name = "Help", .args = {"music.bsb", "--help"}, .out = kUnpackUsage, .status = 0},
        CommandCase{.name = "HelpBeforeAnUnknownOption",
                    .args = {"--help", "--bogus"},
                    .out = kUnpackUsage,
                    .status = 0},
        CommandCase{.name = "UnknownOptionBeforeHelp",
                    .args = {"--bogus", "--help"},
                    .out = UnknownOption("--bogus"),
                    .status = 2},
        CommandCase{.name = "Version", .args = {"--version"}, .out = kUnpackVersion, .status = 0},
        // After "--", "--help.bsb" is a package's name.
        CommandCase{.name = "OptionsEnd",
                    .args = {"--", "--help.bsb"},
                    .out = Missing("--help.bsb"),
                    .status = 3}),
    CaseName());

// The good package is named last, so it is unpacked only if the run gets past all four failures
// before it. The lines about missing partners follow after all the package lines, in argument
// order, and leave out gone.bsb and folder.bsb, which gave no package to pair.
TEST(Unpacking, GoesOnPastMissingRefusedAndDamagedFilesAndEndsWithTheHighestStatus)
{
    TempDir dir;
    WriteFile(dir / "music.bsb", BsbFile());
    WriteFile(dir / "taken.bsb", BsbFile());
    WriteFile(dir / "taken.fsb", TextBytes("mine"));
    WriteFile(dir / "broken.bev", Cut(BevFile(), 10));
    // A folder whose name ends like a package. It passes the check of the command line, which goes
    // by the name, and is turned down later when it is to be read.
    fs::create_directory(dir / "folder.bsb");

    const RunResult run =
        Unpack(dir, {"gone.bsb", "taken.bsb", "broken.bev", "folder.bsb", "music.bsb"});

    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, Missing("gone.bsb") + Refused("taken.fsb") +
                           Damaged("broken.bev", kTruncated) + NotAFile("folder.bsb") +
                           Unpacked("music.bsb", "music.fsb") + Lone("taken.bsb") +
                           Lone("broken.bev") + Lone("music.bsb"));
    EXPECT_TRUE(ReadFile(dir / "taken.fsb") == TextBytes("mine"));
    EXPECT_TRUE(ReadFile(dir / "music.fsb") == Bank());
    // The parentheses around the set are needed: the preprocessor doesn't treat braces as grouping
    // and would split the macro's arguments at the commas inside.
    EXPECT_EQ(dir.Names(), (std::set<std::string>{"music.bsb", "music.fsb", "taken.bsb",
                                                  "taken.fsb", "broken.bev", "folder.bsb"}));
}

// Refusal concerns writing the source, not reading the package. music.bsb is still compared with
// its partner, and the mismatch decides the status of 4.
TEST(Unpacking, ARefusedPackageIsStillCheckedWithItsPartner)
{
    PairFolder folder(".", BsbFile(), EarlierBevFile());
    // Stands in the way of the unpacked bank. No --force is given, so it has to come through
    // unchanged.
    WriteFile(folder.dir / "music.fsb", TextBytes("mine"));

    const RunResult run = Unpack(folder.dir, {"music.bsb", "music.bev"});

    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, Refused("music.fsb") + Unpacked("music.bev", "music.fev") +
                           PairMismatch("music.bsb", "music.bev"));
    EXPECT_TRUE(ReadFile(folder.dir / "music.fsb") == TextBytes("mine"));
}

TEST(Unpacking, ForceReplacesAnEarlierSourceWholeAndKeepsItsRights)
{
    PairFolder folder(".", BsbFile(), {});
    // 3 MiB against the 140,000 bytes of Bank(): if the new bank were written over the start of
    // the old file without shortening it, the old tail would remain and the comparison would fail.
    WriteFile(folder.dir / "music.fsb", RandomBytes(3 * kMiB, 40));  // longer than the new one
    // Set explicitly, as a new file under the common umask of 022 would get 0644. Finding 0640
    // afterwards means the rights were carried over.
    chmod((folder.dir / "music.fsb").c_str(), 0640);

    const RunResult run = Unpack(folder.dir, {"--force", "music.bsb"});

    // The replacement succeeded; the 3 comes from the missing music.bev.
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, Unpacked("music.bsb", "music.fsb") + Lone("music.bsb"));
    EXPECT_TRUE(ReadFile(folder.dir / "music.fsb") == Bank());
    struct stat st;
    // ASSERT, because `st` holds nothing usable if the call fails.
    ASSERT_EQ(stat((folder.dir / "music.fsb").c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode and keeps the permission bits along with
    // set-user-ID, set-group-ID and sticky, so none of those may have been added either.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(folder.dir.Names(), (std::set<std::string>{"music.bsb", "music.fsb"}));
}

// The second mention meets the source the first one wrote and gets a message of its own, different
// from the refusal over a file that was there before the run. The missing partner is reported
// once, not once per mention.
TEST(Unpacking, NamingAPackageTwiceDoesNotReplaceWhatTheRunWrote)
{
    PairFolder folder(".", BsbFile(), {});
    const RunResult run = Unpack(folder.dir, {"music.bsb", "music.bsb"});
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, Unpacked("music.bsb", "music.fsb") +
                           SourceWrittenThisRun("music.fsb", "music.bsb") + Lone("music.bsb"));
}

TEST(Unpacking, CheckWritesNothingAndMindsNoEarlierSource)
{
    PairFolder folder(".", BsbFile(), BevFile());
    WriteFile(folder.dir / "music.fsb", TextBytes("mine"));
    const auto names = folder.dir.Names();

    // --check stands between the packages on purpose: it holds for the one before it as well as
    // for the one after. The existing music.fsb, which would cause a refusal when unpacking, does
    // not touch the status.
    const RunResult run = Unpack(folder.dir, {"music.bsb", "--check", "music.bev"});

    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out,
              Checked("music.bsb") + Checked("music.bev") + PairTogether("music.bsb", "music.bev"));
    EXPECT_EQ(folder.dir.Names(), names);
    EXPECT_TRUE(ReadFile(folder.dir / "music.fsb") == TextBytes("mine"));
}

// A name with line ends in it cannot forge a line: every control character
// is shown escaped, and the name stays one piece of its own line.
TEST(Unpacking, ANameCannotForgeALine)
{
    // Two empty buffers give just the folder; the test puts in its own oddly named file.
    PairFolder folder(".", {}, {});
    // The name really ends in .bsb, so it counts as a package, but holds line ends and an escape
    // sequence that clears a terminal line. Printed raw, its middle would look like a line of the
    // program's own.
    const std::string name = "x\r\nSUCCESS: Пакет shipped.bsb в порядке\r\n\x1b[2Ky.bsb";
    // An empty file is the simplest damaged package, and it makes the program print the name in
    // two different lines.
    WriteFile(folder.dir / name, {});
    const RunResult run = Unpack(folder.dir, {"--check", name});
    EXPECT_EQ(run.exit_code, 4);
    // The doubled backslashes stand for single ones in the output: a carriage return is shown as
    // the two characters \r and the escape character as \x1B with a capital B. The Cyrillic
    // letters are not control characters and stay as they are.
    const std::string shown = "x\\r\\nSUCCESS: Пакет shipped.bsb в порядке\\r\\n\\x1B[2Ky.bsb";
    EXPECT_EQ(run.out, Damaged(shown, kEmptyFile) + Lone(shown));
}

// The name looks like a placeholder for the reason. If the name were put into a message and the
// text then searched for {reason}, the file name would turn into the reason; the expected lines
// hold it literally both times.
TEST(Unpacking, ASourceNamedLikeAFieldIsShownAsIs)
{
    PairFolder folder(".", {}, {});
    WriteFile(folder.dir / "{reason}.bsb", Cut(BsbFile(), 3));
    const RunResult run = Unpack(folder.dir, {"{reason}.bsb"});
    EXPECT_EQ(run.exit_code, 4);
    EXPECT_EQ(run.out, Damaged("{reason}.bsb", kTruncated) + Lone("{reason}.bsb"));
}

}  // namespace
}  // namespace bankpack::test
