// Unpacking benchmark: synthetic banks and real audio (banks.h) packed by the
// bankpack program, then unpacked side by side by the bankunpack program
// (writing the bank, and checking only; on every processor the run may use,
// and on one), by a plain streaming zlib inflate on one thread (one zlib
// pass, what a hand-written script does), by pigz -d -z, and by ISA-L's
// igzip -d, which reads gzip files only: it gets the package's own deflate
// data in a gzip wrapper. Each method runs as a child process, the methods in
// turn in every round, and a row is a method's median (measure.h); every
// output is compared with the bank. Prints one table per bank, a summary
// (parts, time against pigz -d and one zlib pass, memory) and the targets;
// asserts nothing.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "banks.h"
#include "checks.h"
#include "measure.h"
#include "platform/platform.h"
#include "unpacking/package_checks.h"
#include "unpacking/package_inflater.h"

namespace {

using namespace bench;

// zlib's inflate over the whole file, 1 MiB in and out at a time, its own
// trailer check included; the package header goes out with the bank.
int RunPlainInflate(const std::string& in, const std::string& out)
{
    const int in_fd = ::open(in.c_str(), O_RDONLY);
    if (in_fd < 0) Die("open " + in);
    const int out_fd = CreateFile(out);
    Bytes input(kMiB);
    Bytes output(kMiB);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 1;
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        if (z.avail_in == 0) {
            const ssize_t got = ::read(in_fd, input.data(), input.size());
            if (got <= 0) return 1;
            z.next_in = input.data();
            z.avail_in = static_cast<uInt>(got);
        }
        z.next_out = output.data();
        z.avail_out = static_cast<uInt>(output.size());
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) return 1;
        WriteAll(out_fd, {output.data(), output.size() - z.avail_out});
    }
    inflateEnd(&z);
    ::close(out_fd);
    ::close(in_fd);
    return 0;
}

// The package's deflate data, as it is, between a gzip header and trailer
// (the CRC-32 and length of what it inflates to, taken with zlib): so igzip
// -d decodes exactly what the others do.
void RewrapAsGzip(const std::string& package, const std::string& out)
{
    const Bytes stream = ReadFile(package);
    z_stream z{};
    if (stream.size() < 6 || inflateInit2(&z, -MAX_WBITS) != Z_OK) Die("rewrap " + package);
    Bytes piece(kMiB);
    uLong crc = crc32(0L, Z_NULL, 0);
    z.next_in = const_cast<Bytef*>(stream.data() + 2);
    z.avail_in = static_cast<uInt>(stream.size() - 2);
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        z.next_out = piece.data();
        z.avail_out = static_cast<uInt>(piece.size());
        result = inflate(&z, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) Die("rewrap " + package);
        crc = crc32(crc, piece.data(), static_cast<uInt>(piece.size() - z.avail_out));
    }
    const auto deflate_end = static_cast<std::size_t>(z.next_in - stream.data());
    const std::uint32_t size = static_cast<std::uint32_t>(z.total_out);
    inflateEnd(&z);
    const std::uint8_t header[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
    std::uint8_t trailer[8];
    for (int i = 0; i < 4; ++i) {
        trailer[i] = static_cast<std::uint8_t>(crc >> (8 * i));
        trailer[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    }
    const int fd = CreateFile(out);
    WriteAll(fd, header);
    WriteAll(fd, {stream.data() + 2, deflate_end - 2});
    WriteAll(fd, trailer);
    ::close(fd);
}

// Memory that a few MiB of buffers, the inflater and the runtime fit in,
// whatever the bank's size.
constexpr double kMemoryTargetMiB = 16;
// bankunpack's time against pigz -d -z's, writing the bank and checking
// only: on real audio at most this (on two cores), on synthetic banks no
// slower.
constexpr double kRealAudioVsPigz = 0.5;

// In how many parts bankunpack inflates `package` on this machine: its own
// inflater, run here as --check runs it.
std::size_t PartsOf(const std::string& package)
{
    const int fd = ::open(package.c_str(), O_RDONLY);
    if (fd < 0) Die("open " + package);
    struct stat st {};
    if (::fstat(fd, &st) != 0) Die("fstat " + package);
    bankpack::Splitting splitting;
    splitting.parts = bankpack::platform::UsableProcessorCount();
    bankpack::PackageInflater inflater(
        [fd](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
            const ssize_t got = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
            return got > 0 ? static_cast<std::size_t>(got) : 0;
        },
        static_cast<std::uint64_t>(st.st_size), splitting);
    const bankpack::Verdict verdict =
        bankpack::CheckPackage(bankpack::PackageKind::SoundBank, inflater, {});
    ::close(fd);
    return verdict.intact() ? inflater.parts() : 0;
}

bool Executable(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

void Usage()
{
    std::puts(
        "usage: bankunpack_bench --bankpack PATH --bankunpack PATH [--sizes MiB,...]\n"
        "                        [--data random,pcm,mix,repeat] [--runs N] [--dir FOLDER] "
        "[--keep]\n"
        "  --bankpack    the bankpack program that makes the packages\n"
        "  --bankunpack  the bankunpack program timed\n"
        "  --sizes       synthetic bank sizes in MiB, 1 to 512 (default 256)\n"
        "  --data        synthetic data sets (random, pcm, mix, repeat) and real audio\n"
        "                (ogg-music, vorbis-sf3, pcm-sf2, mixed); default random,pcm and all\n"
        "                the real audio installed\n"
        "  --runs        rounds of all methods in turn; rows show medians (default 3)\n"
        "  --dir         where the synthetic banks go (default a fresh folder in /tmp)\n"
        "  --keep        leave the files there");
}

std::string Absolute(const std::string& path)
{
    return std::filesystem::absolute(path).string();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--run-plain-inflate")
        return RunPlainInflate(args[1], args[2]);

    std::vector<std::string> sizes = {"256"};
    std::vector<std::string> data = {"random",     "pcm",     "ogg-music",
                                     "vorbis-sf3", "pcm-sf2", "mixed"};
    std::string bankpack;
    std::string bankunpack;
    std::string dir;
    bool keep = false;
    int runs = kDefaultRounds;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--sizes" && has_value)
            sizes = SplitList(args[++i]);
        else if (args[i] == "--data" && has_value)
            data = SplitList(args[++i]);
        else if (args[i] == "--bankpack" && has_value)
            bankpack = Absolute(args[++i]);
        else if (args[i] == "--bankunpack" && has_value)
            bankunpack = Absolute(args[++i]);
        else if (args[i] == "--dir" && has_value)
            dir = args[++i];
        else if (args[i] == "--keep")
            keep = true;
        else if (args[i] == "--runs" && has_value)
            runs = std::max(1, std::stoi(args[++i]));
        else {
            Usage();
            return args[i] == "--help" ? 0 : 2;
        }
    }
    for (const std::string& program : {bankpack, bankunpack}) {
        if (!Executable(program)) {
            std::fprintf(stderr, "bankunpack_bench: '%s' is not a program\n", program.c_str());
            Usage();
            return 2;
        }
    }
    if (dir.empty()) {
        char pattern[] = "/tmp/bankunpack_bench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) Die("mkdtemp");
        dir = pattern;
    }
    std::filesystem::create_directories(dir);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::optional<std::string> pigz =
        FindProgram({"/usr/bin/pigz", "/usr/local/bin/pigz", "/bin/pigz"});
    const std::optional<std::string> igzip =
        FindProgram({"/usr/bin/igzip", "/usr/local/bin/igzip"});
    // Runs a program with its syncs made to do nothing: what the durable
    // write of the bank costs, which pigz does not do.
    const std::optional<std::string> eatmydata = FindProgram({"/usr/bin/eatmydata"});

    std::printf("zlib %s; bankunpack: %s; %s; %s\n", zlibVersion(), bankunpack.c_str(),
                pigz ? ("pigz: " + *pigz + " -d -z -c").c_str()
                     : "pigz: not installed, its rows are skipped",
                igzip ? "igzip -d -c on the same deflate data in a gzip wrapper"
                      : "igzip: not installed, its rows are skipped");
    std::printf("ours x is against bankunpack writing the bank\n\n");
    std::printf("%-10s %5s  %-19s %8s %8s %9s %11s %8s\n", "data", "MiB", "method", "wall s",
                "CPU s", "peak MiB", "out bytes", "ours x");

    // A bank's line in the summary.
    struct Summary {
        std::string name;
        std::size_t mib = 0;
        std::size_t parts = 0;
        Measure unpack, check, unpack_one, check_one, plain, pigz;
    };
    std::vector<Summary> summary;
    bool all_met = true;
    for (const std::string& kind : data) {
        const RealBank* real = RealBankNamed(kind);
        if (!real && !IsBankKind(kind)) {
            std::fprintf(stderr, "bankunpack_bench: unknown data set %s\n", kind.c_str());
            return 2;
        }
        // A real bank is what it is: one size.
        for (const std::string& size_text : real ? std::vector<std::string>{"0"} : sizes) {
            std::size_t size = static_cast<std::size_t>(std::stoul(size_text)) * kMiB;
            // The package: the bank packed by bankpack beside a small event
            // file, whose package stays as its pair (a 4 KiB bank to check).
            const std::string bank = dir + "/bank";
            const std::string bsb = dir + "/bench.bsb";
            if (real) {
                size = MakeRealBank(*real, dir + "/bench.fsb");
                if (size == 0) {
                    std::printf("%-10s skipped: its Debian packages are not installed\n",
                                kind.c_str());
                    continue;
                }
            } else {
                MakeBank(kind, size, dir + "/bench.fsb");
            }
            MakeBank("random", 4096, dir + "/bench.fev");
            if (!RunChild({bankpack, "bench.fsb"}, "", dir, bsb).ok) {
                std::fprintf(stderr, "bankunpack_bench: bankpack failed to pack the bank\n");
                return 1;
            }
            std::filesystem::rename(dir + "/bench.fsb", bank);
            // The event package stays beside the sound-bank package: alone,
            // a package is one without its pair, which bankunpack reports.
            std::filesystem::remove(dir + "/bench.fev");

            struct Method {
                std::string name;
                std::function<Measure()> run;
                std::function<bool()> check;
            };
            std::vector<Method> methods;
            const std::string unpacked = dir + "/bench.fsb";
            methods.push_back({"bankunpack",
                               [&] {
                                   std::filesystem::remove(unpacked);
                                   return RunChild({bankunpack, "bench.bsb"}, "", dir, unpacked);
                               },
                               [&] { return SameBytes(unpacked, 0, bank); }});
            if (eatmydata)
                methods.push_back(
                    {"bankunpack, no sync",
                     [&] {
                         std::filesystem::remove(unpacked);
                         return RunChild({*eatmydata, bankunpack, "bench.bsb"}, "", dir, unpacked);
                     },
                     [&] { return SameBytes(unpacked, 0, bank); }});
            methods.push_back(
                {"bankunpack --check",
                 [&] {
                     return RunChild({bankunpack, "--check", "bench.bsb"}, "", dir, bsb);
                 },
                 [] { return true; }});
            methods.push_back(
                {"bankunpack 1 proc",
                 [&] {
                     std::filesystem::remove(unpacked);
                     return RunChild({bankunpack, "bench.bsb"}, "", dir, unpacked, true);
                 },
                 [&] { return SameBytes(unpacked, 0, bank); }});
            methods.push_back(
                {"--check 1 proc",
                 [&] {
                     return RunChild({bankunpack, "--check", "bench.bsb"}, "", dir, bsb, true);
                 },
                 [] { return true; }});
            const std::string plain_out = dir + "/plain.out";
            methods.push_back({"zlib inflate",
                               [&] {
                                   return RunChild({self, "--run-plain-inflate", bsb, plain_out},
                                                   "", "", plain_out);
                               },
                               // The plain inflate writes the package, length field first.
                               [&] { return SameBytes(plain_out, 4, bank); }});
            const std::string pigz_out = dir + "/pigz.out";
            if (pigz) {
                methods.push_back(
                    {"pigz -d -z",
                     [&] {
                         return RunChild({*pigz, "-d", "-z", "-c", bsb}, pigz_out, "", pigz_out);
                     },
                     [&] { return SameBytes(pigz_out, 4, bank); }});
            }
            const std::string gzip_in = dir + "/bench.gz";
            const std::string igzip_out = dir + "/igzip.out";
            if (igzip) {
                RewrapAsGzip(bsb, gzip_in);
                methods.push_back(
                    {"igzip -d",
                     [&] {
                         return RunChild({*igzip, "-d", "-c", gzip_in}, igzip_out, "", igzip_out);
                     },
                     [&] { return SameBytes(igzip_out, 4, bank); }});
            }

            // The methods in turn, round after round; each row is a median.
            std::vector<std::vector<Measure>> rounds(methods.size());
            for (int round = 0; round < runs; ++round)
                for (std::size_t i = 0; i < methods.size(); ++i)
                    rounds[i].push_back(methods[i].run());
            std::vector<Measure> median(methods.size());
            for (std::size_t i = 0; i < methods.size(); ++i) {
                median[i] = Median(rounds[i]);
                if (!methods[i].check()) median[i].ok = false;
            }

            for (std::size_t i = 0; i < methods.size(); ++i) {
                const Measure& m = median[i];
                std::printf("%-10s %5zu  %-19s %8.3f %8.3f %9.1f %11ju %7.2fx%s\n", kind.c_str(),
                            size / kMiB, methods[i].name.c_str(), m.wall, m.cpu, m.peak_mib, m.size,
                            m.wall / median[0].wall, m.ok ? "" : "  FAILED");
            }
            // The targets: bankunpack's time, writing the bank and checking
            // only, against pigz's, and memory that does not grow with the
            // bank; and the summary row.
            const auto row = [&](const char* name) -> const Measure* {
                for (std::size_t i = 0; i < methods.size(); ++i)
                    if (methods[i].name == name) return &median[i];
                return nullptr;
            };
            const Measure& unpack = *row("bankunpack");
            const Measure& check = *row("bankunpack --check");
            const Measure& plain = *row("zlib inflate");
            Summary line{.name = kind,
                         .mib = size / kMiB,
                         .parts = PartsOf(bsb),
                         .unpack = unpack,
                         .check = check,
                         .unpack_one = *row("bankunpack 1 proc"),
                         .check_one = *row("--check 1 proc"),
                         .plain = plain};
            if (const Measure* theirs = row("pigz -d -z")) {
                line.pigz = *theirs;
                const double limit = real ? kRealAudioVsPigz : 1.0;
                std::vector<std::pair<const char*, const Measure*>> ours_rows = {
                    {"bankunpack", &unpack}, {"bankunpack --check", &check}};
                // Where only this one meets the target, the sync alone misses it.
                if (const Measure* no_sync = row("bankunpack, no sync"))
                    ours_rows.insert(ours_rows.begin() + 1, {"bankunpack, no sync", no_sync});
                for (const auto& [what, ours] : ours_rows) {
                    const double ratio = ours->wall / theirs->wall;
                    const bool time_met = ours->ok && theirs->ok && ratio <= limit;
                    const bool memory_met = ours->peak_mib <= kMemoryTargetMiB;
                    all_met = all_met && time_met && memory_met;
                    std::printf(
                        "%-10s %5zu  target: %s time / pigz -d -z time %.2f (at most %.2f): "
                        "%s; peak within %.0f MiB: %s\n",
                        kind.c_str(), size / kMiB, what, ratio, limit, time_met ? "met" : "MISSED",
                        kMemoryTargetMiB, memory_met ? "met" : "MISSED");
                }
            }
            summary.push_back(line);
            std::fflush(stdout);
            if (!keep)
                for (const std::string& file :
                     {bank, bsb, unpacked, plain_out, pigz_out, gzip_in, igzip_out})
                    std::filesystem::remove(file);
        }
    }
    if (!keep) std::filesystem::remove_all(dir);
    std::puts(
        "\nout bytes: the size of the method's output (for --check, of the package it read)."
        "\nours x: wall time of the row's method divided by bankunpack's (above 1: bankunpack is"
        "\nthat many times faster). Rows marked FAILED did not run or did not give back the bank."
        "\n1 proc: the run's affinity allows one processor, so bankunpack inflates in one part.");
    // Per bank: the parts bankunpack took over on this machine, and its wall
    // time on all processors and on one against pigz -d -z and against one
    // zlib pass (the plain inflate), writing and checking; its peak memory.
    std::printf("\n%-10s %5s %5s  %-18s %-18s %-18s %-18s %8s\n", "bank", "MiB", "parts",
                "unpack x pigz/zlib", "check x pigz/zlib", "1 proc x pigz/zlib", "1 proc check x",
                "peak MiB");
    for (const Summary& line : summary) {
        const auto against = [&line](const Measure& m) {
            char text[32];
            if (line.pigz.wall > 0)
                std::snprintf(text, sizeof text, "%.2f / %.2f", m.wall / line.pigz.wall,
                              m.wall / line.plain.wall);
            else
                std::snprintf(text, sizeof text, "- / %.2f", m.wall / line.plain.wall);
            return std::string(text);
        };
        std::printf("%-10s %5zu %5zu  %-18s %-18s %-18s %-18s %8.1f\n", line.name.c_str(), line.mib,
                    line.parts, against(line.unpack).c_str(), against(line.check).c_str(),
                    against(line.unpack_one).c_str(), against(line.check_one).c_str(),
                    std::max(line.unpack.peak_mib, line.check.peak_mib));
    }
    return all_met ? 0 : 1;
}
