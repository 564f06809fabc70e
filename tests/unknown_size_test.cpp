// A source whose size is not known up front (a pipe) is read whole into a
// spool on disk before it is packed, and refused as soon as it passes what a
// package holds, however the system hands its bytes out.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "failure.h"
#include "packing/chunking.h"
#include "packing/package_io.h"
#include "platform/platform.h"
#include "rules/path_rules.h"
#include "support/bytes.h"
#include "support/named_case.h"

namespace bankpack {
namespace {

using test::Bytes;
using test::CaseName;
using test::NamedCase;

// A source that hands out its bytes in pieces of the sizes given, in turn,
// as a pipe hands out what its writer wrote; its size is known to nobody.
class PiecesSource : public platform::SourceFile {
public:
    PiecesSource(Bytes bytes, std::vector<std::size_t> pieces)
        : bytes_(std::move(bytes)), pieces_(std::move(pieces))
    {
    }

    std::optional<Version> VersionNow() const override { return std::nullopt; }
    std::size_t Read(std::span<std::uint8_t> into) override
    {
        const std::size_t piece = pieces_[turn_++ % pieces_.size()];
        const std::size_t got = std::min({into.size(), piece, bytes_.size() - handed_out_});
        std::memcpy(into.data(), bytes_.data() + handed_out_, got);
        handed_out_ += got;
        return got;
    }
    void Rewind() override { ADD_FAILURE() << "a pipe cannot be read again"; }
    const std::string& full_path() const override { return path_; }

    std::size_t handed_out() const { return handed_out_; }
    std::size_t largest_piece() const { return *std::max_element(pieces_.begin(), pieces_.end()); }

private:
    Bytes bytes_;
    std::vector<std::size_t> pieces_;
    std::size_t turn_ = 0;
    std::size_t handed_out_ = 0;
    const std::string path_ = "/the/pipe.fsb";
};

// A fresh folder for the spool, under the system's temporary folder.
class SpoolFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() / ("bankpack-spool-" + RandomTag());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string Package() const { return (folder_ / "music.bsb").string(); }

    std::filesystem::path folder_;
};

// The limit of these tests: small, so that a piece can be larger than it.
constexpr std::size_t kLimit = 100;

struct PiecesCase : NamedCase {
    std::string name;
    std::vector<std::size_t> pieces;  // handed out in turn, again from the first
};

class SpoolLimits : public SpoolFolder, public ::testing::WithParamInterface<PiecesCase> {};

TEST_P(SpoolLimits, TakeExactlyTheLimit)
{
    const Bytes bytes = test::RandomBytes(kLimit, 5);
    PiecesSource source(bytes, GetParam().pieces);
    const auto spool_file = platform::SystemFiles().MakeSpool(Package(), source.full_path());
    platform::SpoolFile& spool = *spool_file;

    EXPECT_EQ(Program::ReadWholeFile(source, spool, kLimit), kLimit);

    // The spool holds the bytes, read from its start.
    Bytes spooled(kLimit + 1);
    std::size_t got = 0;
    for (std::size_t n; (n = spool.Read({spooled.data() + got, spooled.size() - got})) > 0;)
        got += n;
    spooled.resize(got);
    EXPECT_TRUE(spooled == bytes) << "the spool holds " << got << " bytes, not the source's";
}

TEST_P(SpoolLimits, RefuseOneByteMoreAsSoonAsItCame)
{
    PiecesSource source(test::RandomBytes(kLimit + 1 + 2 * kChunkSize, 6), GetParam().pieces);
    const auto spool_file = platform::SystemFiles().MakeSpool(Package(), source.full_path());
    platform::SpoolFile& spool = *spool_file;
    try {
        Program::ReadWholeFile(source, spool, kLimit);
        ADD_FAILURE() << "a source larger than the limit was taken";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::FileTooLarge) << failure.message();
        EXPECT_EQ(failure.path(), source.full_path());
    }
    EXPECT_LE(source.handed_out(), kLimit + source.largest_piece())
        << "reading went on past the piece that passed the limit";
}

TEST_P(SpoolLimits, RefuseOneByteMoreAtTheEnd)
{
    PiecesSource source(test::RandomBytes(kLimit + 1, 7), GetParam().pieces);
    const auto spool_file = platform::SystemFiles().MakeSpool(Package(), source.full_path());
    platform::SpoolFile& spool = *spool_file;
    try {
        Program::ReadWholeFile(source, spool, kLimit);
        ADD_FAILURE() << "a source one byte larger than the limit was taken";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.kind(), FailureKind::FileTooLarge) << failure.message();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpoolLimits,
    ::testing::Values(PiecesCase{.name = "ByteByByte", .pieces = {1}},
                      PiecesCase{.name = "UnevenPieces", .pieces = {7, 30, 1, 13}},
                      PiecesCase{.name = "OnePieceOneByteShort", .pieces = {kLimit - 1}},
                      PiecesCase{.name = "PiecesOfTheLimit", .pieces = {kLimit}},
                      PiecesCase{.name = "PiecesOfTheLimitAndAByte", .pieces = {kLimit + 1}},
                      PiecesCase{.name = "TheLimitThenAByte", .pieces = {kLimit, 1}},
                      // As much as the reader asks for: a MiB at a time.
                      PiecesCase{.name = "AsMuchAsAsked", .pieces = {4 * kChunkSize}}),
    CaseName());

}  // namespace
}  // namespace bankpack
