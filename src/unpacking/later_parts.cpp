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

// How much of the file is looked through for sync points per read.
constexpr std::size_t kScanWindow = std::size_t{64} << 10;

// The four bytes that end an empty stored block: LEN 0, NLEN 0xFFFF.
constexpr std::uint8_t kSyncMark[4] = {0x00, 0x00, 0xFF, 0xFF};

// Reading a part's bytes back from its spool and writing them into the
// bank costs 0.12 (PCM) to 0.22 (game music, much of it stored) of what
// inflating and writing them costs, measured on the real banks of the
// benchmark (0.09 CPU seconds for 141 MiB against 0.4 to 0.8): where the
// bytes are kept, the calling thread does that for every later part.
constexpr double kCopyBackShare = 0.15;

// How many sync points a part tries before it gives up: bankpack's packages
// have a start within a few of the nearest, while a stream from elsewhere
// may have one every few dozen KiB that all reach back (a parallel packer's,
// each piece primed with the one before), and the part before waits for
// the answer.
constexpr int kMostTries = 64;

// How far ahead of a stretch a later part's start is asked for: one call of
// the stretch takes far less input than this, so a start is known before
// the stretch reaches it, and a stretch does not wait on a part whose share
// it is far from.
constexpr std::uint64_t kLookahead = std::uint64_t{8} << 20;

}  // namespace

std::vector<PartPlan> PlanParts(std::uint64_t file_size, std::size_t parts, bool bytes_kept)
{
    if (parts < 2) return {};
    // The shares of the file: the first part's, and each later part's.
    const double later_parts = static_cast<double>(parts - 1);
    double first = 1 / static_cast<double>(parts);
    if (bytes_kept) {
        // The calling thread inflates its share f and copies back the rest,
        // each later thread inflates its own: f + (1 - f) c = (1 - f) / n
        // for n later parts and a copy's cost c.
        const double c = kCopyBackShare;
        first = std::clamp((1 / later_parts - c) / (1 - c + 1 / later_parts), first / 2, first);
    }
    const double later = (1 - first) / later_parts;
    std::vector<std::uint64_t> targets(parts + 1);
    targets[0] = 0;
    for (std::size_t k = 1; k < parts; ++k)
        targets[k] = static_cast<std::uint64_t>(static_cast<double>(file_size) *
                                                (first + static_cast<double>(k - 1) * later));
    targets[parts] = file_size;
    std::vector<PartPlan> plans;
    for (std::size_t k = 1; k < parts; ++k)
        plans.push_back({.target = targets[k],
                         .begin = targets[k - 1] + (targets[k] - targets[k - 1]) / 2,
                         .end = targets[k] + (targets[k + 1] - targets[k]) / 2});
    return plans;
}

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
    : read_(read),
      input_size_(static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size, 1, kLaterInput)))
{
    // Part 0 is the calling thread's: it starts at the start.
    parts_.push_back(std::make_unique<LaterPart>());
    parts_[0]->decided = true;
    parts_[0]->start = 0;
    parts_[0]->done = true;
    for (const PartPlan& plan : PlanParts(file_size, parts, static_cast<bool>(make_spool))) {
        parts_.push_back(std::make_unique<LaterPart>());
        parts_.back()->plan = plan;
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

std::size_t LaterParts::ReadFully(std::uint64_t offset, std::span<std::uint8_t> into)
{
    std::size_t got = 0;
    while (got < into.size()) {
        const std::size_t n = read_(offset + got, into.subspan(got));
        if (n == 0) break;
        got += n;
    }
    return got;
}

std::optional<std::uint64_t> LaterParts::FindStart(LaterPart& part, PartInflater& inflater,
                                                   PartInflater::Step& first)
{
    // Sync points are looked for in windows, each a little wider than the
    // starts it holds: a start needs the four bytes before it.
    const std::size_t window_size = std::min(kScanWindow, input_size_);
    const auto window = PackageBuffer(window_size + sizeof kSyncMark);
    const PartPlan& plan = part.plan;
    const std::uint64_t target = plan.target;
    // No start lies before the zlib header and a mark.
    const std::uint64_t lowest = std::max<std::uint64_t>(plan.begin, 2 + sizeof kSyncMark);
    const auto is_mark = [&window](std::size_t end_in_window) {
        return std::memcmp(window.get() + end_in_window - sizeof kSyncMark, kSyncMark,
                           sizeof kSyncMark) == 0;
    };
    int tries = 0;
    const auto proves = [&](std::uint64_t start) {
        ++tries;
        inflater.StartAt(start);
        return inflater.Inflate({part.prefix.get(), kFreshStartProof}).produced == kFreshStartProof;
    };
    std::optional<std::uint64_t> best;
    const auto nearer = [&](std::uint64_t distance) {
        return !best || distance < (*best > target ? *best - target : target - *best);
    };
    // Starts looked at so far: from `behind` up to before `ahead`, the
    // nearest first, on either side of the target in turn.
    std::uint64_t ahead = std::max(target, lowest);
    std::uint64_t behind = ahead;
    bool ahead_done = false, behind_done = false;
    while (!part.cancelled && tries < kMostTries) {
        ahead_done = ahead_done || ahead >= plan.end || !nearer(ahead - target);
        behind_done = behind_done || behind <= lowest || !nearer(target - behind + 1);
        if (ahead_done && behind_done) break;
        if (!ahead_done && (behind_done || ahead - target <= target - behind)) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(window_size, plan.end - ahead));
            const std::size_t got =
                ReadFully(ahead - sizeof kSyncMark, {window.get(), wanted + sizeof kSyncMark});
            if (got <= sizeof kSyncMark) {
                ahead_done = true;
                continue;
            }
            const std::size_t starts = got - sizeof kSyncMark;
            for (std::size_t i = 0; i < starts && !ahead_done; ++i) {
                if (!is_mark(i + sizeof kSyncMark)) continue;
                const std::uint64_t start = ahead + i;
                if (!nearer(start - target))
                    ahead_done = true;
                else if (proves(start))
                    best = start, ahead_done = true;
            }
            ahead += starts;
        } else {
            const auto count =
                static_cast<std::size_t>(std::min<std::uint64_t>(window_size, behind - lowest));
            const std::uint64_t from = behind - count;
            const std::size_t got =
                ReadFully(from - sizeof kSyncMark, {window.get(), count + sizeof kSyncMark});
            if (got < count + sizeof kSyncMark) {
                behind_done = true;
                continue;
            }
            for (std::size_t i = count; i-- > 0 && !behind_done;) {
                if (!is_mark(i + sizeof kSyncMark)) continue;
                const std::uint64_t start = from + i;
                if (!nearer(target - start))
                    behind_done = true;
                else if (proves(start))
                    best = start, behind_done = true;
            }
            behind = from;
        }
    }
    // The start taken, proved again: its first bytes are what the part
    // begins with.
    if (!best || part.cancelled) return std::nullopt;
    inflater.StartAt(*best);
    first = inflater.Inflate({part.prefix.get(), kFreshStartProof});
    if (first.produced != kFreshStartProof) return std::nullopt;
    return best;
}

void LaterParts::Run(std::size_t index)
{
    LaterPart& part = *parts_[index];
    part.ending = LaterPart::Ending::Dropped;
    try {
        PartInflater inflater(read_, input_size_);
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
            const PartStop stop = NextStop(from, inflater.position(), false).value_or(PartStop{});
            const PartInflater::Step step = inflater.Inflate({out.get(), kLaterOutput}, stop.at);
            const std::span<const std::uint8_t> bytes(out.get(), step.produced);
            part.rest_adler = UpdateAdler32(part.rest_adler, bytes);
            part.rest_count += step.produced;
            if (part.spool && step.produced > 0) part.spool->Write(bytes);
            event = step.event;
            if (event == PartInflater::Event::Passed) from = stop.part + 1;
            if (event == PartInflater::Event::Joined) {
                part.joined = stop.part;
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
        if (part.plan.begin > position && part.plan.begin - position > kLookahead)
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
    std::atomic<std::uint64_t>& limit = parts_[part]->limit;
    std::uint64_t now = limit;
    while (bytes < now && !limit.compare_exchange_weak(now, bytes)) {
    }
}

}  // namespace bankpack
