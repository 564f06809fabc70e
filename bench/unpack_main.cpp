// Unpacking benchmark: synthetic banks packed by the bankpack program, then
// unpacked side by side by the bankunpack program (writing the bank, and
// checking only), by a plain streaming zlib inflate on one thread (what a
// hand-written script does), and by pigz -d -z. Each method runs as a child
// process, the methods in turn in every round, and a row is a method's median
// (measure.h); every output is compared with the bank. Prints one table;
// asserts nothing.

#include <fcntl.h>
#include <sys/resource.h>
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

// Memory that a few MiB of buffers, zlib and the runtime fit in, whatever
// the bank's size.
constexpr double kMemoryTargetMiB = 16;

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
        "  --sizes       bank sizes in MiB, 1 to 512 (default 256)\n"
        "  --data        data sets (default random,pcm)\n"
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
    std::vector<std::string> data = {"random", "pcm"};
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

    std::printf("zlib %s; bankunpack: %s; %s\n", zlibVersion(), bankunpack.c_str(),
                pigz ? ("pigz: " + *pigz + " -d -z -c").c_str()
                     : "pigz: not installed, its rows are skipped");
    std::printf("ours x is against bankunpack writing the bank\n\n");
    std::printf("%-7s %5s  %-19s %8s %8s %9s %11s %8s\n", "data", "MiB", "method", "wall s",
                "CPU s", "peak MiB", "out bytes", "ours x");

    for (const std::string& kind : data) {
        if (!IsBankKind(kind)) {
            std::fprintf(stderr, "bankunpack_bench: unknown data set %s\n", kind.c_str());
            return 2;
        }
        for (const std::string& size_text : sizes) {
            const std::size_t size = static_cast<std::size_t>(std::stoul(size_text)) * kMiB;
            // The package: the bank packed by bankpack beside a small event
            // file; only the sound-bank package stays, so that no pair check
            // adds to the time.
            const std::string bank = dir + "/bank";
            const std::string bsb = dir + "/bench.bsb";
            MakeBank(kind, size, dir + "/bench.fsb");
            MakeBank("random", 4096, dir + "/bench.fev");
            if (!RunChild({bankpack, "bench.fsb"}, "", dir, bsb).ok) {
                std::fprintf(stderr, "bankunpack_bench: bankpack failed to pack the bank\n");
                return 1;
            }
            std::filesystem::rename(dir + "/bench.fsb", bank);
            for (const char* name : {"/bench.fev", "/bench.bev"})
                std::filesystem::remove(dir + name);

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
            methods.push_back(
                {"bankunpack --check",
                 [&] {
                     return RunChild({bankunpack, "--check", "bench.bsb"}, "", dir, bsb);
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
                std::printf("%-7s %5zu  %-19s %8.3f %8.3f %9.1f %11ju %7.2fx%s\n", kind.c_str(),
                            size / kMiB, methods[i].name.c_str(), m.wall, m.cpu, m.peak_mib, m.size,
                            m.wall / median[0].wall, m.ok ? "" : "  FAILED");
            }
            // The targets: at least pigz's speed, and memory that does not
            // grow with the bank.
            if (pigz && median[0].ok && median.back().ok) {
                const double faster = median.back().wall / median[0].wall;
                std::printf(
                    "%-7s %5zu  target: as fast as pigz -d -z: %s (%.2fx); "
                    "peak within %.0f MiB: %s\n",
                    kind.c_str(), size / kMiB, faster >= 1 ? "met" : "NOT MET", faster,
                    kMemoryTargetMiB, median[0].peak_mib <= kMemoryTargetMiB ? "met" : "NOT MET");
            }
            std::fflush(stdout);
            if (!keep)
                for (const std::string& file : {bank, bsb, unpacked, plain_out, pigz_out})
                    std::filesystem::remove(file);
        }
    }
    if (!keep) std::filesystem::remove_all(dir);
    std::puts(
        "\nout bytes: the size of the method's output (for --check, of the package it read)."
        "\nours x: wall time of the row's method divided by bankunpack's (above 1: bankunpack is"
        "\nthat many times faster). Rows marked FAILED did not run or did not give back the bank.");
    return 0;
}
