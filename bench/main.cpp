// Compression benchmark: synthetic banks packed side by side by this tool's
// DeflateStream (or the bankpack program itself), one zlib stream at level 6
// on one thread (read, copy, one deflate call) and pigz on all cores. Each
// method runs as a child process (measure.h). Prints one table; asserts
// nothing.

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "banks.h"
#include "checks.h"
#include "measure.h"
#include "packaging/deflate_stream.h"

namespace {

using namespace bench;

int RunOurs(const std::string& in, const std::string& out)
{
    const Bytes input = ReadFile(in);
    const int fd = CreateFile(out);
    bankpack::DeflateStream(input,
                            [fd](std::span<const std::uint8_t> piece) { WriteAll(fd, piece); });
    ::close(fd);
    return 0;
}

int RunOneStream(const std::string& in, const std::string& out)
{
    const Bytes read = ReadFile(in);
    const Bytes copy = read;  // the package laid out in a buffer of its own
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    Bytes compressed(deflateBound(&z, copy.size()));
    z.next_in = const_cast<Bytef*>(copy.data());
    z.avail_in = static_cast<uInt>(copy.size());
    z.next_out = compressed.data();
    z.avail_out = static_cast<uInt>(compressed.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) return 1;
    compressed.resize(z.total_out);
    deflateEnd(&z);
    const int fd = CreateFile(out);
    WriteAll(fd, compressed);
    ::close(fd);
    return 0;
}

std::vector<std::string> Split(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        const std::size_t end = comma == std::string::npos ? text.size() : comma;
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool Executable(const std::string& path)
{
    return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> FindPigz()
{
    for (const char* path : {"/usr/bin/pigz", "/usr/local/bin/pigz", "/bin/pigz"})
        if (Executable(path)) return std::string(path);
    return std::nullopt;
}

void Usage()
{
    std::puts(
        "usage: bankpack_bench [--sizes MiB,...] [--data random,pcm,mix,repeat]\n"
        "                      [--bankpack PATH] [--runs N] [--dir FOLDER] [--keep]\n"
        "  --sizes     bank sizes in MiB, 1 to 512 (default 1,16,64)\n"
        "  --data      data sets (default all four)\n"
        "  --bankpack  time this bankpack program on a bank pair instead of\n"
        "              DeflateStream called from the benchmark\n"
        "  --runs      run the methods N times in turn, keep each one's fastest (default 1)\n"
        "  --dir       where the synthetic banks go (default a fresh folder in /tmp)\n"
        "  --keep      leave the files there");
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--run-ours") return RunOurs(args[1], args[2]);
    if (args.size() == 3 && args[0] == "--run-one-stream") return RunOneStream(args[1], args[2]);

    std::vector<std::string> sizes = {"1", "16", "64"};
    std::vector<std::string> data = {"random", "pcm", "mix", "repeat"};
    std::string bankpack;
    std::string dir;
    bool keep = false;
    int runs = 1;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--sizes" && has_value)
            sizes = Split(args[++i]);
        else if (args[i] == "--data" && has_value)
            data = Split(args[++i]);
        else if (args[i] == "--bankpack" && has_value)
            bankpack = args[++i];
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
    if (!bankpack.empty()) {
        bankpack = std::filesystem::absolute(bankpack).string();
        if (!Executable(bankpack)) {
            std::fprintf(stderr, "bankpack_bench: %s is not a program\n", bankpack.c_str());
            return 2;
        }
    }
    if (dir.empty()) {
        char pattern[] = "/tmp/bankpack_bench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) Die("mkdtemp");
        dir = pattern;
    }
    std::filesystem::create_directories(dir);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::optional<std::string> pigz = FindPigz();
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1U);

    std::printf("cores: %u; zlib %s; %s\n", cores, zlibVersion(),
                pigz ? ("pigz: " + *pigz + " -z -6 -p " + std::to_string(cores)).c_str()
                     : "pigz: not installed, its rows are skipped");
    std::printf("DeflateStream: the benchmark reads the bank, compresses, writes\n");
    if (!bankpack.empty())
        std::printf("bankpack: the program %s packing the bank pair\n", bankpack.c_str());
    std::printf("ours x is against %s\n\n", bankpack.empty() ? "DeflateStream" : "bankpack");
    std::printf("%-7s %5s  %-15s %8s %8s %9s %10s %9s %9s %9s\n", "data", "MiB", "method", "wall s",
                "CPU s", "peak MiB", "pkg bytes", "size vs1", "ours x", "mem/limit");

    for (const std::string& kind : data) {
        for (const std::string& size_text : sizes) {
            if (!IsBankKind(kind)) {
                std::fprintf(stderr, "bankpack_bench: unknown data set %s\n", kind.c_str());
                return 2;
            }
            const std::size_t size = static_cast<std::size_t>(std::stoul(size_text)) * kMiB;
            const std::string bank = dir + "/bench.fsb";
            MakeBank(kind, size, bank);

            // Each method: how to run it once, and whether its output holds
            // the bank (checked once, after the runs: outputs do not vary).
            struct Method {
                std::string name;
                std::function<Measure()> run;
                std::function<bool()> check;
            };
            std::vector<Method> methods;
            const std::string one_stream_out = dir + "/one-stream.z";
            methods.push_back({"zlib 1 thread",
                               [&] {
                                   return RunChild({self, "--run-one-stream", bank, one_stream_out},
                                                   "", "", one_stream_out);
                               },
                               [&] { return InflatesTo(one_stream_out, 0, bank); }});
            const std::string ours_out = dir + "/ours.z";
            methods.push_back(
                {"DeflateStream",
                 [&] {
                     return RunChild({self, "--run-ours", bank, ours_out}, "", "", ours_out);
                 },
                 [&] { return InflatesTo(ours_out, 0, bank); }});
            const std::string bsb = dir + "/bench.bsb";
            if (!bankpack.empty()) {
                // A bank pair: the bank, and a small event file beside it.
                MakeBank("random", 4096, dir + "/bench.fev");
                methods.push_back({"bankpack",
                                   [&] {
                                       return RunChild({bankpack, "bench.fsb"}, "", dir, bsb);
                                   },
                                   // The bank stands behind a 4-byte length in its package.
                                   [&] { return InflatesTo(bsb, 4, bank); }});
            }
            const std::string pigz_out = dir + "/pigz.z";
            if (pigz) {
                methods.push_back({"pigz -z -6",
                                   [&] {
                                       return RunChild({*pigz, "-z", "-6", "-p",
                                                        std::to_string(cores), "-c", bank},
                                                       pigz_out, "", pigz_out);
                                   },
                                   [&] { return InflatesTo(pigz_out, 0, bank); }});
            }

            // Rounds take the methods in turn, so that other work on the
            // machine falls on all of them alike; each keeps its fastest run.
            std::vector<Measure> best(methods.size());
            for (int round = 0; round < runs; ++round) {
                for (std::size_t i = 0; i < methods.size(); ++i) {
                    const Measure m = methods[i].run();
                    if (round == 0 || !m.ok || (best[i].ok && m.wall < best[i].wall)) best[i] = m;
                }
            }
            struct Row {
                std::string method;
                Measure m;
            };
            std::vector<Row> rows;
            for (std::size_t i = 0; i < methods.size(); ++i) {
                rows.push_back({methods[i].name, best[i]});
                if (!methods[i].check()) rows.back().m.ok = false;
            }

            const Measure& one = rows[0].m;
            // The program itself when it is timed, else its compression alone.
            const Measure& ours = rows[bankpack.empty() ? 1 : 2].m;
            for (const Row& row : rows) {
                const Measure& m = row.m;
                const double size_delta =
                    100.0 * (static_cast<double>(m.size) - static_cast<double>(one.size)) /
                    static_cast<double>(one.size);
                // How many times faster ours is than this row's method.
                const double faster = m.wall / ours.wall;
                // The memory target: 1.15 times the package plus 64 MiB.
                const double limit = 1.15 * static_cast<double>(size) / kMiB + 64;
                std::printf("%-7s %5zu  %-15s %8.3f %8.3f %9.1f %10ju %+8.3f%% %8.2fx %9.2f%s\n",
                            kind.c_str(), size / kMiB, row.method.c_str(), m.wall, m.cpu,
                            m.peak_mib, m.size, size_delta, faster, m.peak_mib / limit,
                            m.ok ? "" : "  FAILED");
            }
            std::fflush(stdout);
        }
    }
    if (!keep) std::filesystem::remove_all(dir);
    struct rusage self_usage {};
    ::getrusage(RUSAGE_SELF, &self_usage);
    std::printf(
        "\nThe benchmark's own peak: %.1f MiB (a child may start with up to this on record).\n",
        static_cast<double>(self_usage.ru_maxrss) / 1024.0);
    std::puts(
        "size vs1: package size against one zlib stream at level 6 on one thread."
        "\nours x: wall time of the row's method divided by ours (ours is that many times faster)."
        "\nRows marked FAILED did not run or did not inflate to the bank."
        "\nmem/limit: peak memory against 1.15 x bank size + 64 MiB.");
    return 0;
}
