// The benchmark: synthetic banks packed by the bankpack program side by side
// with `cp` of the same file (the floor: what a copy costs), pigz on all
// cores, and one zlib stream at level 6 on one thread (the size yardstick).
// Each method runs as a child process (measure.h), the methods in turn in
// every round so that other work on the machine falls on all alike; a row
// shows each method's median. Every output is inflated and compared with the
// bank (checks.h). Prints a table and the targets; asserts nothing.

#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "banks.h"
#include "checks.h"
#include "measure.h"

namespace {

using namespace bench;

// One zlib stream at level 6 on one thread, the whole file at once: the size
// every package is measured against.
int RunOneStream(const std::string& in, const std::string& out)
{
    const Bytes input = ReadFile(in);
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    Bytes compressed(deflateBound(&z, input.size()));
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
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

// What a row packs: a bank pair whose FSB file (or FEV file) is the large
// synthetic one.
struct Scenario {
    std::string name;
    std::string kind;  // banks.h
    std::size_t bytes;
    bool large_events = false;  // the FEV file is the large one
    bool with_pigz = true;
    bool with_one_stream = false;
};

constexpr std::size_t kMiB64 = kMiB;
constexpr std::size_t kLargestBank = 2'147'483'643;  // the largest FSB file a package holds

const std::vector<Scenario> kScenarios = {
    {"random256", "random", 256 * kMiB64},
    {"random1024", "random", 1024 * kMiB64, false, false},
    {"pcm256", "pcm", 256 * kMiB64, false, true, true},
    {"events256", "random", 256 * kMiB64, true, false},
    {"largest", "random", kLargestBank, false, false},
};

struct Row {
    std::string method;
    std::vector<Measure> runs;
    bool checked = false;

    Measure Median() const
    {
        std::vector<Measure> sorted = runs;
        std::sort(sorted.begin(), sorted.end(),
                  [](const Measure& a, const Measure& b) { return a.wall < b.wall; });
        Measure m = sorted[sorted.size() / 2];
        for (const Measure& run : runs) {
            m.peak_mib = std::max(m.peak_mib, run.peak_mib);
            m.ok = m.ok && run.ok;
        }
        m.ok = m.ok && checked;
        return m;
    }
};

struct Target {
    std::string what;
    double value;
    double limit;
    bool met() const { return value <= limit; }
};

void Usage()
{
    std::puts(
        "usage: bankpack_bench --bankpack PATH [--scenarios NAME,...] [--runs N] [--dir FOLDER]\n"
        "                      [--data KIND,... --sizes MiB,...]\n"
        "  --bankpack   the bankpack program to time\n"
        "  --scenarios  from random256, random1024, pcm256, events256 (a 256 MiB FEV file),\n"
        "               largest (a 2,147,483,643-byte FSB file); default all\n"
        "  --data, --sizes  instead, a grid of FSB banks: random, pcm, mix, repeat by MiB\n"
        "  --runs       rounds of all methods in turn; rows show medians (default 3)\n"
        "  --dir        where the banks go (default a fresh folder in /tmp, removed after)");
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--run-one-stream") return RunOneStream(args[1], args[2]);

    std::string bankpack;
    std::string dir;
    int runs = 3;
    std::vector<std::string> chosen;
    std::vector<std::string> data;
    std::vector<std::string> sizes;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--bankpack" && has_value)
            bankpack = args[++i];
        else if (args[i] == "--scenarios" && has_value)
            chosen = SplitList(args[++i]);
        else if (args[i] == "--data" && has_value)
            data = SplitList(args[++i]);
        else if (args[i] == "--sizes" && has_value)
            sizes = SplitList(args[++i]);
        else if (args[i] == "--dir" && has_value)
            dir = args[++i];
        else if (args[i] == "--runs" && has_value)
            runs = std::max(1, std::stoi(args[++i]));
        else {
            Usage();
            return args[i] == "--help" ? 0 : 2;
        }
    }
    if (bankpack.empty() || ::access(bankpack.c_str(), X_OK) != 0) {
        Usage();
        return 2;
    }
    bankpack = std::filesystem::absolute(bankpack).string();

    std::vector<Scenario> scenarios;
    if (!data.empty() || !sizes.empty()) {
        for (const std::string& kind : data.empty() ? std::vector<std::string>{"random"} : data) {
            if (!IsBankKind(kind)) {
                std::fprintf(stderr, "bankpack_bench: unknown data set %s\n", kind.c_str());
                return 2;
            }
            for (const std::string& mib : sizes.empty() ? std::vector<std::string>{"64"} : sizes)
                scenarios.push_back(
                    {kind + mib, kind, std::stoul(mib) * kMiB64, false, true, true});
        }
    } else {
        for (const Scenario& s : kScenarios)
            if (chosen.empty() || std::find(chosen.begin(), chosen.end(), s.name) != chosen.end())
                scenarios.push_back(s);
    }

    const bool own_dir = dir.empty();
    if (own_dir) {
        char pattern[] = "/tmp/bankpack_bench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) Die("mkdtemp");
        dir = pattern;
    }
    std::filesystem::create_directories(dir);
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const std::optional<std::string> pigz = FindProgram({"/usr/bin/pigz", "/usr/local/bin/pigz"});
    const std::optional<std::string> cp = FindProgram({"/bin/cp", "/usr/bin/cp"});
    const unsigned cores = std::max(std::thread::hardware_concurrency(), 1U);

    std::printf("%u cores; zlib %s; %s; medians of %d rounds, the methods in turn\n\n", cores,
                zlibVersion(),
                pigz ? ("pigz -z -6 -p " + std::to_string(cores)).c_str()
                     : "pigz not installed, its rows are skipped",
                runs);
    std::printf("%-10s %-14s %8s %8s %9s %11s %9s %8s\n", "bank", "method", "wall s", "CPU s",
                "peak MiB", "out bytes", "size vs1", "x cp");

    std::vector<Target> targets;
    for (const Scenario& s : scenarios) {
        // The pair: the large file of the scenario and a small partner.
        const std::string fsb = dir + "/bench.fsb", fev = dir + "/bench.fev";
        const std::string large = s.large_events ? fev : fsb;
        MakeBank(s.kind, s.bytes, large);
        MakeBank("random", 4096, s.large_events ? fsb : fev);

        struct Method {
            std::string name;
            std::function<Measure()> run;
            std::function<bool()> check;
        };
        std::vector<Method> methods;
        const std::string copy = dir + "/copy";
        if (cp)
            methods.push_back({"cp",
                               [&] {
                                   return RunChild({*cp, large, copy}, "", "", copy);
                               },
                               [&] { return std::filesystem::file_size(copy) == s.bytes; }});
        const std::string package = dir + (s.large_events ? "/bench.bev" : "/bench.bsb");
        methods.push_back({"bankpack",
                           [&] {
                               return RunChild({bankpack, "bench.fsb"}, "", dir, package);
                           },
                           // The bank stands behind its package's header.
                           [&] { return InflatesTo(package, s.large_events ? 16 : 4, large); }});
        const std::string pigz_out = dir + "/pigz.z";
        if (pigz && s.with_pigz)
            methods.push_back(
                {"pigz -z -6",
                 [&] {
                     return RunChild({*pigz, "-z", "-6", "-p", std::to_string(cores), "-c", large},
                                     pigz_out, "", pigz_out);
                 },
                 [&] { return InflatesTo(pigz_out, 0, large); }});
        const std::string one_out = dir + "/one-stream.z";
        std::vector<Row> rows(methods.size());
        for (int round = 0; round < runs; ++round)
            for (std::size_t i = 0; i < methods.size(); ++i) {
                rows[i].method = methods[i].name;
                rows[i].runs.push_back(methods[i].run());
            }
        for (std::size_t i = 0; i < methods.size(); ++i) rows[i].checked = methods[i].check();
        if (s.with_one_stream) {
            // The yardstick is only measured for its size: once is enough.
            rows.push_back({"zlib 1 thread",
                            {RunChild({self, "--run-one-stream", large, one_out}, "", "", one_out)},
                            InflatesTo(one_out, 0, large)});
        }

        std::map<std::string, Measure> by_method;
        for (const Row& row : rows) by_method[row.method] = row.Median();
        const Measure* floor = by_method.count("cp") ? &by_method["cp"] : nullptr;
        const Measure* yardstick =
            by_method.count("zlib 1 thread") ? &by_method["zlib 1 thread"] : nullptr;
        for (const Row& row : rows) {
            const Measure& m = by_method[row.method];
            std::printf("%-10s %-14s %8.3f %8.3f %9.1f %11ju", s.name.c_str(), row.method.c_str(),
                        m.wall, m.cpu, m.peak_mib, m.size);
            if (yardstick && row.method != "cp")
                std::printf(
                    " %+8.3f%%",
                    100.0 * (static_cast<double>(m.size) - static_cast<double>(yardstick->size)) /
                        static_cast<double>(yardstick->size));
            else
                std::printf(" %9s", "");
            if (floor) std::printf(" %7.2fx", m.wall / floor->wall);
            std::printf("%s\n", m.ok ? "" : "  FAILED");
        }
        std::fflush(stdout);

        const Measure& ours = by_method["bankpack"];
        if (s.kind == "random" && !s.large_events && s.bytes <= 1024 * kMiB64 && floor)
            targets.push_back({s.name + ": bankpack time / cp time", ours.wall / floor->wall, 2.5});
        targets.push_back({s.name + ": bankpack peak MiB", ours.peak_mib, 32});
        if (s.kind == "pcm" && by_method.count("pigz -z -6"))
            targets.push_back({s.name + ": bankpack time / pigz time",
                               ours.wall / by_method["pigz -z -6"].wall, 1.0});
        if (yardstick)
            targets.push_back({s.name + ": package size vs one stream, %",
                               100.0 *
                                   std::abs(static_cast<double>(ours.size) -
                                            static_cast<double>(yardstick->size)) /
                                   static_cast<double>(yardstick->size),
                               0.2});
        for (const std::string& path : {copy, package, pigz_out, one_out, fsb, fev})
            std::filesystem::remove(path);
    }
    if (own_dir) std::filesystem::remove_all(dir);

    std::puts("\ntargets");
    bool all_met = true;
    for (const Target& t : targets) {
        std::printf("  %-46s %8.3f  (at most %.1f)  %s\n", t.what.c_str(), t.value, t.limit,
                    t.met() ? "met" : "MISSED");
        all_met = all_met && t.met();
    }
    struct rusage self_usage {};
    ::getrusage(RUSAGE_SELF, &self_usage);
    std::printf(
        "\nsize vs1: against one zlib stream at level 6 on one thread; x cp: wall time against cp "
        "of the same file.\nThe benchmark's own peak memory: %.1f MiB.\n",
        static_cast<double>(self_usage.ru_maxrss) / 1024.0);
    return all_met ? 0 : 1;
}
