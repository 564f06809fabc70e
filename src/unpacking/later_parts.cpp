#include "unpacking/later_parts.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "failure.h"
#include "format/adler32.h"
#include "platform/platform.h"

namespace bankpack {

namespace {

// A later part reads and inflates a quarter of a MiB at a time: reads and
// writes of that size cost the system little more per byte than 1 MiB ones,
// and a part's memory stays at about 0.6 MiB with zlib's own.
constexpr std::size_t kLaterInput = std::size_t{256} << 10;
constexpr std::size_t kLaterOutput = std::size_t{256} << 10;

// How much of the file is looked through for a sync point per read.
constexpr std::size_t kScanWindow = std::size_t{64} << 10;

// The four bytes that end an empty stored block: LEN 0, NLEN 0xFFFF.
constexpr std::uint8_t kSyncMark[4] = {0x00, 0x00, 0xFF, 0xFF};

// How far ahead of a stretch a later part's start is asked for: one call of
// the stretch takes far less input than this, so a start is known before
// the stretch reaches it, and a stretch does not wait on a part whose share
// it is far from.
constexpr std::uint64_t kLookahead = std::uint64_t{8} << 20;

}  // namespace

DeflateEnd EndOfStretch(PartInflater& inflater, PartInflater::Event event)
{
    DeflateEnd end;
    switch (event) {
    case PartInflater::Event::BadData: end.kind = DeflateEnd::Kind::BadData; return end;
    case PartInflater::Event::Truncated: end.kind = DeflateEnd::Kind::Truncated; return end;
    case PartInflater::Event::Ended: break;
    default: throw InternalFailure("a stretch of deflate data ended without an end");
    }
    // The trailer: the Adler-32, most significant byte first.
    std::uint8_t trailer[4];
    if (inflater.Take(trailer) < sizeof trailer) return end;
    end.trailer = std::uint32_t{trailer[0]} << 24 | std::uint32_t{trailer[1]} << 16 |
                  std::uint32_t{trailer[2]} << 8 | std::uint32_t{trailer[3]};
    end.bytes_after = inflater.MoreInFile();
    return end;
}

LaterParts::LaterParts(const ReadAt& read, std::uint64_t file_size, std::size_t parts,
                       const MakeSpool& make_spool)
    : read_(read)
{
    // Part 0 is the calling thread's: it starts at the start.
    parts_.push_back(std::make_unique<LaterPart>());
    parts_[0]->decided = true;
    parts_[0]->start = 0;
    parts_[0]->done = true;
    for (std::size_t k = 1; k < parts; ++k) {
        auto part = std::make_unique<LaterPart>();
        part->region_begin = file_size * k / parts;
        part->region_end = file_size * (k + 1) / parts;
        parts_.push_back(std::move(part));
    }
    const auto drop = [](LaterPart& part) {
        part.decided = true;
        part.done = true;
    };
    // The spools are made here, on the thread that handles interrupts.
    if (make_spool) {
        for (std::size_t k = 1; k < parts_.size(); ++k) {
            try {
                parts_[k]->spool = make_spool();
            } catch (...) {
                // Without a spool the part is not worth its thread.
                drop(*parts_[k]);
            }
        }
    }
    // Signals from outside stay with the calling thread, which alone
    // changes what is on disk.
    const platform::SignalsBlockedForNewThreads blocked;
    for (std::size_t k = 1; k < parts_.size(); ++k) {
        if (parts_[k]->done) continue;
        try {
            threads_.emplace_back([this, k] { Run(k); });
        } catch (const std::system_error&) {
            drop(*parts_[k]);
        }
    }
}

LaterParts::~LaterParts()
{
    for (std::size_t k = 1; k < parts_.size(); ++k) parts_[k]->cancelled = true;
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void LaterParts::Decide(LaterPart& part, std::optional<std::uint64_t> start)
{
    {
        const std::lock_guard lock(mutex_);
        part.start = start;
        part.decided = true;
    }
    changed_.notify_all();
}

void LaterParts::Finish(LaterPart& part)
{
    {
        const std::lock_guard lock(mutex_);
        part.decided = true;
        part.done = true;
    }
    changed_.notify_all();
}

std::optional<std::uint64_t> LaterParts::FindStart(LaterPart& part, PartInflater& inflater,
                                                   PartInflater::Step& first)
{
    const auto window = PackageBuffer(kScanWindow);
    std::uint64_t at = part.region_begin;
    while (at < part.region_end && !part.cancelled) {
        const std::size_t got = read_(at, {window.get(), kScanWindow});
        if (got < sizeof kSyncMark) return std::nullopt;
        const std::uint8_t* const bytes = window.get();
        // Each mark lies wholly in one window: the next starts 3 bytes
        // before this one's end.
        const std::size_t last = got - sizeof kSyncMark;
        for (std::size_t i = 0; i <= last; ++i) {
            const void* zero = std::memchr(bytes + i, 0x00, last + 1 - i);
            if (zero == nullptr) break;
            i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - bytes);
            if (std::memcmp(bytes + i, kSyncMark, sizeof kSyncMark) != 0) continue;
            const std::uint64_t start = at + i + sizeof kSyncMark;
            if (start >= part.region_end || part.cancelled) return std::nullopt;
            inflater.StartAt(start);
            first = inflater.Inflate({part.prefix.get(), kFreshStartProof});
            if (first.produced == kFreshStartProof) return start;
        }
        at += got - (sizeof kSyncMark - 1);
    }
    return std::nullopt;
}

void LaterParts::Run(std::size_t index)
{
    LaterPart& part = *parts_[index];
    part.ending = LaterPart::Ending::Dropped;
    try {
        PartInflater inflater(read_, kLaterInput);
        part.prefix = PackageBuffer(kFreshStartProof);
        PartInflater::Step first;
        const std::optional<std::uint64_t> start = FindStart(part, inflater, first);
        Decide(part, start);
        if (!start) {
            Finish(part);
            return;
        }
        const auto out = PackageBuffer(kLaterOutput);
        PartInflater::Event event = first.event;
        std::size_t from = index + 1;
        while (event == PartInflater::Event::More || event == PartInflater::Event::Passed) {
            if (part.cancelled) {
                Finish(part);
                return;
            }
            if (part.count() >= part.limit) {
                part.ending = LaterPart::Ending::Stopped;
                Finish(part);
                return;
            }
            const std::optional<PartStop> stop = NextStop(from, inflater.position(), false);
            const PartInflater::Step step =
                inflater.Inflate({out.get(), kLaterOutput}, stop ? stop->at : kNoStop);
            const std::span<const std::uint8_t> bytes(out.get(), step.produced);
            part.rest_adler = UpdateAdler32(part.rest_adler, bytes);
            part.rest_count += step.produced;
            if (part.spool && step.produced > 0) part.spool->Write(bytes);
            event = step.event;
            if (event == PartInflater::Event::Passed) from = stop->part + 1;
            if (event == PartInflater::Event::Joined) {
                part.joined = stop->part;
                part.ending = LaterPart::Ending::Joined;
            }
        }
        if (event != PartInflater::Event::Joined) {
            part.end = EndOfStretch(inflater, event);
            part.ending = LaterPart::Ending::Ended;
        }
    } catch (...) {
        // A later part only saves time: whatever stopped it, the part before
        // it inflates its stretch instead.
        part.ending = LaterPart::Ending::Dropped;
    }
    Finish(part);
}

std::optional<PartStop> LaterParts::NextStop(std::size_t from, std::uint64_t position,
                                             bool cancel_passed)
{
    for (std::size_t j = std::max<std::size_t>(from, 1); j < parts_.size(); ++j) {
        LaterPart& part = *parts_[j];
        if (part.region_begin > position && part.region_begin - position > kLookahead)
            return std::nullopt;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&part] { return part.decided; });
        if (!part.start) continue;
        if (*part.start >= position) return PartStop{j, *part.start};
        if (cancel_passed) part.cancelled = true;
    }
    return std::nullopt;
}

const LaterPart& LaterParts::AwaitDone(std::size_t part)
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this, part] { return parts_[part]->done; });
    return *parts_[part];
}

void LaterParts::Cancel(std::size_t part)
{
    parts_[part]->cancelled = true;
}

void LaterParts::Limit(std::size_t part, std::uint64_t bytes)
{
    parts_[part]->limit = bytes;
}

}  // namespace bankpack
