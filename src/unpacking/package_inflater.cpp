#include "unpacking/package_inflater.h"

#include <algorithm>
#include <cstring>

#include "failure.h"
#include "format/adler32.h"

namespace bankpack {

namespace {

// Reads of 1 MiB from a reused buffer cost little system time; larger ones
// gain nothing. The bytes go on in pieces of the same size: writes of 1 MiB
// or less cost far less system time than larger ones.
constexpr std::size_t kInputChunk = std::size_t{1} << 20;
constexpr std::size_t kPiece = std::size_t{1} << 20;

// However many processors the run may use: each later part takes about
// 0.6 MiB, so that a package's memory stays within a few MiB more than one
// pass's.
constexpr unsigned kMostParts = 8;

// RFC 1950: method 8 (deflate) with a window of at most 32 KiB...
bool IsDeflateMethod(std::uint8_t cmf)
{
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7;
}

// ...and a check that makes the pair a multiple of 31, with no preset
// dictionary, which no package could name.
bool IsZlibHeader(std::uint8_t cmf, std::uint8_t flg)
{
    return IsDeflateMethod(cmf) && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

std::size_t PartsFor(std::uint64_t file_size, const Splitting& splitting)
{
    const std::uint64_t by_size = file_size / std::max<std::uint64_t>(splitting.minimum_part, 1);
    return static_cast<std::size_t>(std::max<std::uint64_t>(
        std::min<std::uint64_t>({splitting.parts, kMostParts, by_size}), 1));
}

}  // namespace

PackageInflater::PackageInflater(ReadAt read, std::uint64_t file_size, Splitting splitting,
                                 MakeSpool make_spool)
    : read_(std::move(read)),
      // A small package gets buffers of its own size.
      own_(std::make_unique<PartInflater>(
          read_, static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size, 1, kInputChunk))))
{
    const std::size_t parts = PartsFor(file_size, splitting);
    if (parts > 1) later_ = std::make_unique<LaterParts>(read_, file_size, parts, make_spool);
}

// The later parts stop and are joined before what they read through goes.
PackageInflater::~PackageInflater() = default;

bool PackageInflater::StartStream()
{
    std::uint8_t header[2];
    const std::size_t got = own_->Take(header);
    if (got == 0) {
        damage_ = Damage::EmptyFile;
    } else if (got == 1) {
        damage_ = IsDeflateMethod(header[0]) ? Damage::Truncated : Damage::NotZlib;
    } else if (!IsZlibHeader(header[0], header[1])) {
        damage_ = Damage::NotZlib;
    }
    return !damage_;
}

void PackageInflater::End(const DeflateEnd& end)
{
    switch (end.kind) {
    case DeflateEnd::Kind::BadData: damage_ = Damage::BadDeflateData; return;
    case DeflateEnd::Kind::Truncated: damage_ = Damage::Truncated; return;
    case DeflateEnd::Kind::Final: break;
    }
    if (!end.trailer) {
        damage_ = Damage::Truncated;
    } else if (*end.trailer != adler_) {
        damage_ = Damage::BadZlibChecksum;
    } else if (end.bytes_after) {
        damage_ = Damage::BytesAfterStream;
    } else {
        ended_ = true;
    }
}

void PackageInflater::Serve(std::size_t part)
{
    source_ = Source::Served;
    served_ = part;
    served_part_ = nullptr;
    served_start_ = total_;
    served_count_ = 0;
    spool_rewound_ = false;
    ++parts_used_;
    if (limit_) later_->Limit(part, *limit_ > total_ ? *limit_ - total_ : 0);
}

void PackageInflater::TakeOver(std::uint64_t start, std::size_t part)
{
    // The dropped part's stretch, inflated here from where it started: its
    // first bytes refer to nothing before it, so a fresh start gives them.
    own_->StartAt(start);
    source_ = Source::Own;
    next_watch_ = part + 1;
    --parts_used_;
}

std::span<std::uint8_t> PackageInflater::Room(std::uint64_t most)
{
    // As large as the pieces asked for, up to kPiece: a header takes a few
    // bytes, a small package's bank no more than its size.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(most, kPiece));
    if (size > piece_size_) {
        piece_ = PackageBuffer(size);
        piece_size_ = size;
    }
    return {piece_.get(), size};
}

PackageInflater::Piece PackageInflater::NextOwn(std::uint64_t most)
{
    // None: at kNoStop.
    PartStop stop;
    if (later_) {
        if (const std::optional<PartStop> next =
                later_->NextStop(next_watch_, own_->position(), true))
            stop = *next;
    }
    const PartInflater::Step step = own_->Inflate(Room(most), stop.at);
    Piece piece;
    piece.bytes = {piece_.get(), step.produced};
    piece.count = step.produced;
    adler_ = UpdateAdler32(adler_, piece.bytes);
    total_ += step.produced;
    switch (step.event) {
    case PartInflater::Event::More: break;
    case PartInflater::Event::Passed:
        // What one pass does there is not where that part started from.
        later_->Cancel(stop.part);
        next_watch_ = stop.part + 1;
        break;
    case PartInflater::Event::Joined:
        for (std::size_t k = next_watch_; k < stop.part; ++k) later_->Cancel(k);
        Serve(stop.part);
        break;
    default: End(EndOfStretch(*own_, step.event));
    }
    return piece;
}

PackageInflater::Piece PackageInflater::NextServed(std::uint64_t most, bool bytes_wanted)
{
    if (!served_part_) served_part_ = &later_->AwaitDone(served_);
    const LaterPart& part = *served_part_;
    if (part.ending == LaterPart::Ending::Dropped) {
        TakeOver(*part.start, served_);
        return {};
    }
    Piece piece;
    if (served_count_ < kFreshStartProof) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(most, kFreshStartProof - served_count_));
        piece.bytes = {part.prefix.get() + served_count_, n};
        piece.count = n;
    } else if (const std::uint64_t done = served_count_ - kFreshStartProof;
               done < part.rest_count) {
        const std::uint64_t left = part.rest_count - done;
        if (part.spool) {
            if (!spool_rewound_) part.spool->Rewind();
            spool_rewound_ = true;
            const std::span<std::uint8_t> into = Room(std::min(most, left));
            std::size_t got = 0;
            while (got < into.size()) {
                const std::size_t n = part.spool->Read(into.subspan(got));
                if (n == 0) throw InternalFailure("a part's spool gave back less than it took");
                got += n;
            }
            piece.bytes = into;
            piece.count = got;
        } else {
            if (bytes_wanted) throw InternalFailure("a part's bytes were wanted but not kept");
            // Counted only; their Adler-32 is known where they are the rest
            // whole.
            piece.count = std::min(most, left);
            if (done == 0 && piece.count == left) piece.adler = part.rest_adler;
        }
    } else {
        // All of it handed on: its checksum joins the stream's.
        const std::uint32_t prefix_adler = UpdateAdler32(1, {part.prefix.get(), kFreshStartProof});
        adler_ = CombineAdler32(
            adler_, CombineAdler32(prefix_adler, part.rest_adler, part.rest_count), part.count());
        switch (part.ending) {
        case LaterPart::Ending::Joined:
            for (std::size_t k = served_ + 1; k < part.joined; ++k) later_->Cancel(k);
            Serve(part.joined);
            break;
        case LaterPart::Ending::Ended: End(part.end); break;
        default: throw InternalFailure("a part was asked for more than it was told to give");
        }
        return {};
    }
    served_count_ += piece.count;
    total_ += piece.count;
    return piece;
}

PackageInflater::Piece PackageInflater::Next(std::uint64_t most, bool bytes_wanted)
{
    for (;;) {
        if (ended_ || damage_ || most == 0) return {};
        Piece piece;
        switch (source_) {
        case Source::Header:
            if (!StartStream()) return {};
            source_ = Source::Own;
            continue;
        case Source::Own: piece = NextOwn(most); break;
        case Source::Served: piece = NextServed(most, bytes_wanted); break;
        }
        // None only where the source changed or the stream ended.
        if (piece.count > 0) return piece;
    }
}

std::size_t PackageInflater::Inflate(std::span<std::uint8_t> out)
{
    std::size_t done = 0;
    while (done < out.size()) {
        const Piece piece = Next(out.size() - done, true);
        if (piece.count == 0) break;
        std::memcpy(out.data() + done, piece.bytes.data(), piece.bytes.size());
        done += piece.bytes.size();
    }
    return done;
}

PassedOn PackageInflater::PassOn(std::uint64_t count, const SourceSink& sink)
{
    PassedOn passed;
    while (passed.count < count) {
        const Piece piece = Next(count - passed.count, static_cast<bool>(sink));
        if (piece.count == 0) break;
        if (!piece.bytes.empty()) {
            if (passed.adler) passed.adler = UpdateAdler32(*passed.adler, piece.bytes);
            if (sink) sink(piece.bytes);
        } else if (passed.adler && piece.adler) {
            passed.adler = CombineAdler32(*passed.adler, *piece.adler, piece.count);
        } else {
            passed.adler.reset();
        }
        passed.count += piece.count;
    }
    return passed;
}

void PackageInflater::LimitTo(std::uint64_t total)
{
    limit_ = total;
    if (!later_) return;
    // No part gives more than all that is wanted, wherever it starts; the
    // one served, no more than is wanted from its start on.
    for (std::size_t part = 1; part < later_->count(); ++part) later_->Limit(part, total);
    if (source_ == Source::Served)
        later_->Limit(served_, total > served_start_ ? total - served_start_ : 0);
}

}  // namespace bankpack
