// The packing benchmark: banks packed by the bankpack program side by side
// with `cp` of the same file (the floor: what a copy costs), pigz on all
// cores, ISA-L's igzip at levels 1 and 3 (one thread), and one zlib stream at
// level 6 on one thread (the size yardstick); beside them, what the durable
// commit costs: `cp` followed by a sync of the copy, and bankpack with its
// syncs made to do nothing (eatmydata).
// The banks are synthetic, or real audio from Debian packages (banks.h).
// Each method runs as a child process (measure.h), the methods in turn in
// every round (every other round in reverse); a row shows each method's
// median. Every output is inflated and
// compared with the bank (checks.h). Prints a table and the targets; asserts
// nothing.

#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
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

constexpr std::size_t kLargestBank = 2'147'483'643;  // the largest FSB file a package holds
constexpr double kPeakMiB = 32;                      // any bank, any number of processors
constexpr double kSizeWithinPercent = 0.2;           // of one zlib stream at level 6
// The processors the many-processor rows show the run: far more than it may use.
constexpr int kShownProcessors = 64;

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

// What a process is shown and what it may use: the benchmark runs this under
// the many-processor mount to say what the packer sees there.
int ReportProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int usable = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    std::printf("%u %d\n", std::thread::hardware_concurrency(), usable);
    return 0;
}

// What a scenario packs, which methods it runs beside bankpack, and what it
// must meet.
struct Scenario {
    std::string name;
    std::string kind;           // a synthetic bank (banks.h), or
    std::size_t bytes = 0;      // ... its size
    RealBank real;              // real audio, when it has sources
    bool large_events = false;  // the FEV file is the large one
    bool through_fifo = false;  // the FSB file is a FIFO that another program feeds
    bool with_pigz = false;
    bool with_one_stream = false;
    bool with_many_processors = false;  // a row with kShownProcessors shown
    // Targets, where set: wall time against cp's and pigz's.
    double max_vs_cp = 0;
    double max_vs_pigz = 0;
    // At least this many rounds: a run over in milliseconds needs more for a
    // steady median.
    int min_rounds = 0;
};

std::vector<Scenario> AllScenarios()
{
    return {
        {.name = "random256",
         .kind = "random",
         .bytes = 256 * kMiB,
         .with_pigz = true,
         .with_many_processors = true,
         .max_vs_cp = 2.5},
        {.name = "random1024", .kind = "random", .bytes = 1024 * kMiB, .max_vs_cp = 2.5},
        {.name = "small1",
         .kind = "random",
         .bytes = 1'000'000,
         .max_vs_cp = 2.0,
         .min_rounds = 21},
        {.name = "pcm256",
         .kind = "pcm",
         .bytes = 256 * kMiB,
         .with_pigz = true,
         .with_one_stream = true,
         .max_vs_pigz = 1.0},
        {.name = "events256", .kind = "random", .bytes = 256 * kMiB, .large_events = true},
        // A bank whose size nobody knows up front: it goes to disk, not memory.
        {.name = "fifo512", .kind = "random", .bytes = 512 * kMiB, .through_fifo = true},
        {.name = "largest", .kind = "random", .bytes = kLargestBank},
        // Real audio (banks.h), each against pigz at a target of its own:
        // game music in Ogg Vorbis (container-framed compressed audio),
        {.name = "ogg-music",
         .real = *RealBankNamed("ogg-music"),
         .with_pigz = true,
         .with_one_stream = true,
         .with_many_processors = true,
         .max_vs_pigz = 0.12},
        // a soundfont whose samples are Vorbis streams, each with its setup,
        {.name = "vorbis-sf3",
         .real = *RealBankNamed("vorbis-sf3"),
         .with_pigz = true,
         .with_one_stream = true,
         .max_vs_pigz = 0.35},
        // a soundfont of PCM samples,
        {.name = "pcm-sf2",
         .real = *RealBankNamed("pcm-sf2"),
         .with_pigz = true,
         .with_one_stream = true,
         .max_vs_pigz = 0.45},
        // and 32 MiB of each kind interleaved 256 KiB at a time, chunks that
        // mix them.
        {.name = "mixed",
         .real = *RealBankNamed("mixed"),
         .with_pigz = true,
         .with_one_stream = true,
         .max_vs_pigz = 0.4},
    };
}

struct Options {
    std::string bankpack;
    std::string dir;
    int runs = kDefaultRounds;
    std::vector<std::string> scenarios;
    std::vector<std::string> data;
    std::vector<std::string> sizes;
};

void Usage()
{
    std::puts(
        "usage: bankpack_bench --bankpack PATH [--scenarios NAME,...] [--runs N] [--dir FOLDER]\n"
        "                      [--data KIND,... --sizes MiB,...]\n"
        "  --bankpack   the bankpack program to time\n"
        "  --scenarios  synthetic: random256, random1024, small1 (1,000,000 bytes, 21 rounds or "
        "more),\n"
        "               pcm256, events256 (a 256 MiB FEV file), fifo512 (a 512 MiB FSB file\n"
        "               fed through a FIFO), largest (a 2,147,483,643-byte FSB file);\n"
        "               real audio: ogg-music, vorbis-sf3, pcm-sf2, mixed; default all\n"
        "  --data, --sizes  instead, a grid of FSB banks: random, pcm, mix, repeat by MiB\n"
        "  --runs       rounds of all methods in turn; rows show medians (default 3)\n"
        "  --dir        where the banks go (default a fresh folder in /tmp, removed after)");
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const bool has_value = i + 1 < args.size();
        if (args[i] == "--bankpack" && has_value)
            options.bankpack = args[++i];
        else if (args[i] == "--scenarios" && has_value)
            options.scenarios = SplitList(args[++i]);
        else if (args[i] == "--data" && has_value)
            options.data = SplitList(args[++i]);
        else if (args[i] == "--sizes" && has_value)
            options.sizes = SplitList(args[++i]);
        else if (args[i] == "--dir" && has_value)
            options.dir = args[++i];
        else if (args[i] == "--runs" && has_value)
            options.runs = std::max(1, std::stoi(args[++i]));
        else
            return std::nullopt;
    }
    if (options.bankpack.empty() || ::access(options.bankpack.c_str(), X_OK) != 0)
        return std::nullopt;
    options.bankpack = std::filesystem::absolute(options.bankpack).string();
    return options;
}

// The scenarios named, or a grid of synthetic banks; none on an unknown name.
std::optional<std::vector<Scenario>> ChooseScenarios(const Options& options)
{
    std::vector<Scenario> chosen;
    if (!options.data.empty() || !options.sizes.empty()) {
        for (const std::string& kind :
             options.data.empty() ? std::vector<std::string>{"random"} : options.data) {
            if (!IsBankKind(kind)) {
                std::fprintf(stderr, "bankpack_bench: unknown data set %s\n", kind.c_str());
                return std::nullopt;
            }
            for (const std::string& mib :
                 options.sizes.empty() ? std::vector<std::string>{"64"} : options.sizes)
                chosen.push_back({.name = kind + mib,
                                  .kind = kind,
                                  .bytes = std::stoul(mib) * kMiB,
                                  .with_pigz = true,
                                  .with_one_stream = true});
        }
        return chosen;
    }
    const std::vector<Scenario> all = AllScenarios();
    for (const std::string& name : options.scenarios)
        if (std::none_of(all.begin(), all.end(),
                         [&](const Scenario& s) { return s.name == name; })) {
            std::fprintf(stderr, "bankpack_bench: unknown scenario %s\n", name.c_str());
            return std::nullopt;
        }
    for (const Scenario& s : all)
        if (options.scenarios.empty() ||
            std::find(options.scenarios.begin(), options.scenarios.end(), s.name) !=
                options.scenarios.end())
            chosen.push_back(s);
    return chosen;
}

// What every scenario shares: the programs, the folder, the machine.
struct Context {
    std::string bankpack;
    std::string dir;
    std::string self;
    std::optional<std::string> cp;
    std::optional<std::string> pigz;
    std::optional<std::string> igzip;
    std::optional<std::string> unshare;    // for the many-processor rows, as root
    std::optional<std::string> sync;       // for cp followed by a sync of the copy
    std::optional<std::string> eatmydata;  // runs a program with its syncs made to do nothing
    unsigned cores = 1;
    int runs = kDefaultRounds;
};

struct Target {
    std::string what;
    double value;
    double limit;
    bool met() const { return value <= limit; }
};

struct Method {
    std::string name;
    std::function<Measure()> run;
    std::function<bool()> check;
};

// The pair a scenario packs: its large file and a small partner.
struct Pair {
    std::string fsb;
    std::string fev;
    std::string large;    // the one of the two the scenario is about
    std::string package;  // the large file's package
    std::size_t bytes = 0;
};

// Writes the scenario's pair; nullopt when its real audio is not installed.
std::optional<Pair> PreparePair(const Scenario& s, const Context& context)
{
    Pair pair{.fsb = context.dir + "/bench.fsb", .fev = context.dir + "/bench.fev"};
    pair.large = s.large_events ? pair.fev : pair.fsb;
    pair.package = context.dir + (s.large_events ? "/bench.bev" : "/bench.bsb");
    // The bank's bytes stand elsewhere, and the FIFO takes the FSB file's name.
    if (s.through_fifo) {
        pair.large = context.dir + "/fifo-fed.bank";
        std::filesystem::remove(pair.fsb);
        if (::mkfifo(pair.fsb.c_str(), 0600) != 0) Die("mkfifo " + pair.fsb);
    }
    if (!s.real.sources.empty()) {
        pair.bytes = MakeRealBank(s.real, pair.large);
        if (pair.bytes == 0) return std::nullopt;
    } else {
        MakeBank(s.kind, s.bytes, pair.large);
        pair.bytes = s.bytes;
    }
    MakeBank("random", 4096, s.large_events ? pair.fsb : pair.fev);
    return pair;
}

// The command that runs `argv` with kShownProcessors processors online as far
// as the process can tell: a private mount over the kernel's list of online
// processors. Its affinity, what it may really use, stays the machine's.
std::vector<std::string> WithManyProcessorsShown(const Context& context,
                                                 const std::vector<std::string>& argv)
{
    const std::string online = context.dir + "/online";
    if (!std::filesystem::exists(online)) {
        const int fd = CreateFile(online);
        const std::string text = "0-" + std::to_string(kShownProcessors - 1) + "\n";
        WriteAll(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        ::close(fd);
    }
    std::vector<std::string> command = {
        *context.unshare,
        "-m",
        "sh",
        "-c",
        "mount --bind \"$0\" /sys/devices/system/cpu/online && exec \"$@\"",
        online};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::vector<Method> MethodsFor(const Scenario& s, const Pair& pair, const Context& context)
{
    std::vector<Method> methods;
    const std::string copy = context.dir + "/copy";
    if (context.cp)
        methods.push_back(
            {"cp",
             [&context, &pair, copy] {
                 return RunChild({*context.cp, pair.large, copy}, "", "", copy);
             },
             [&pair, copy] { return std::filesystem::file_size(copy) == pair.bytes; }});
    // The bank stands behind its package's header.
    const std::size_t header = s.large_events ? 16 : 4;
    const auto check_package = [&pair, header] {
        return InflatesTo(pair.package, header, pair.large);
    };
    if (s.through_fifo)
        // Another program feeds the FIFO as bankpack reads it; both are timed.
        methods.push_back({"bankpack",
                           [&context, &pair] {
                               return RunChild({"/bin/sh", "-c",
                                                "cat \"$0\" > bench.fsb & exec \"$1\" bench.fsb",
                                                pair.large, context.bankpack},
                                               "", context.dir, pair.package);
                           },
                           check_package});
    else
        methods.push_back(
            {"bankpack",
             [&context, &pair] {
                 return RunChild({context.bankpack, "bench.fsb"}, "", context.dir, pair.package);
             },
             check_package});
    // What the durable commit costs: the same run with every sync made to
    // do nothing (the package then reaches the disk whenever the system
    // writes it back), and a copy that is on disk when it ends; wherever a
    // target compares bankpack with pigz or with a copy, neither of which
    // waits for the disk.
    const bool against_unsynced = s.with_pigz || s.max_vs_cp > 0;
    if (context.eatmydata && against_unsynced && !s.through_fifo)
        methods.push_back({"bankpack, no sync",
                           [&context, &pair] {
                               return RunChild({*context.eatmydata, context.bankpack, "bench.fsb"},
                                               "", context.dir, pair.package);
                           },
                           check_package});
    if (context.cp && context.sync && against_unsynced)
        methods.push_back(
            {"cp + sync",
             [&context, &pair, copy] {
                 return RunChild({"/bin/sh", "-c", "\"$0\" \"$2\" \"$3\" && exec \"$1\" \"$3\"",
                                  *context.cp, *context.sync, pair.large, copy},
                                 "", "", copy);
             },
             [&pair, copy] { return std::filesystem::file_size(copy) == pair.bytes; }});
    if (s.with_many_processors && context.unshare)
        methods.push_back(
            {"bankpack " + std::to_string(kShownProcessors) + " shown",
             [&context, &pair] {
                 return RunChild(WithManyProcessorsShown(context, {context.bankpack, "bench.fsb"}),
                                 "", context.dir, pair.package);
             },
             check_package});
    const std::string pigz_out = context.dir + "/pigz.z";
    if (context.pigz && s.with_pigz)
        methods.push_back({"pigz -z -6",
                           [&context, &pair, pigz_out] {
                               return RunChild({*context.pigz, "-z", "-6", "-p",
                                                std::to_string(context.cores), "-c", pair.large},
                                               pigz_out, "", pigz_out);
                           },
                           [&pair, pigz_out] { return InflatesTo(pigz_out, 0, pair.large); }});
    // ISA-L's own command-line tool, a peer beside pigz: one thread in
    // Debian's build, gzip files only.
    const std::string igzip_out = context.dir + "/igzip.gz";
    if (context.igzip && s.with_pigz)
        for (const char* level : {"-1", "-3"})
            methods.push_back({std::string("igzip ") + level,
                               [&context, &pair, igzip_out, level] {
                                   return RunChild({*context.igzip, level, "-c", pair.large},
                                                   igzip_out, "", igzip_out);
                               },
                               [&pair, igzip_out] {
                                   return InflatesTo(igzip_out, 0, pair.large, Wrapper::Gzip);
                               }});
    return methods;
}

struct Row {
    std::string method;
    Measure m;
};

// Runs the methods in turn, round after round, then checks each output once.
// Every other round takes them in reverse, so that no method always follows
// the same one (whose output the system may still be writing back).
std::vector<Row> RunRounds(const std::vector<Method>& methods, int runs)
{
    std::vector<std::vector<Measure>> rounds(methods.size());
    for (int round = 0; round < runs; ++round)
        for (std::size_t k = 0; k < methods.size(); ++k) {
            const std::size_t i = round % 2 == 0 ? k : methods.size() - 1 - k;
            rounds[i].push_back(methods[i].run());
        }
    std::vector<Row> rows;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        Measure m = Median(rounds[i]);
        m.ok = m.ok && methods[i].check();
        rows.push_back({methods[i].name, m});
    }
    return rows;
}

// The yardstick is only measured for its size: once is enough.
Row RunOneStreamOnce(const Pair& pair, const Context& context)
{
    const std::string out = context.dir + "/one-stream.z";
    Measure m = RunChild({context.self, "--run-one-stream", pair.large, out}, "", "", out);
    m.ok = m.ok && InflatesTo(out, 0, pair.large);
    std::filesystem::remove(out);
    return {"zlib 1 thread", m};
}

const Measure* Find(const std::vector<Row>& rows, const std::string& method)
{
    for (const Row& row : rows)
        if (row.method == method) return &row.m;
    return nullptr;
}

double PercentOff(const Measure& m, const Measure& yardstick)
{
    return 100.0 * (static_cast<double>(m.size) - static_cast<double>(yardstick.size)) /
           static_cast<double>(yardstick.size);
}

void PrintHeader()
{
    std::printf("%-11s %-19s %8s %8s %9s %11s %9s %8s %7s\n", "bank", "method", "wall s", "CPU s",
                "peak MiB", "out bytes", "size vs1", "x cp", "x pigz");
}

void PrintRows(const std::string& bank, const std::vector<Row>& rows)
{
    const Measure* floor = Find(rows, "cp");
    const Measure* pigz = Find(rows, "pigz -z -6");
    const Measure* yardstick = Find(rows, "zlib 1 thread");
    for (const Row& row : rows) {
        const Measure& m = row.m;
        std::printf("%-11s %-19s %8.3f %8.3f %9.1f %11ju", bank.c_str(), row.method.c_str(), m.wall,
                    m.cpu, m.peak_mib, m.size);
        if (yardstick && row.method.rfind("cp", 0) != 0)  // a copy is no package
            std::printf(" %+8.3f%%", PercentOff(m, *yardstick));
        else
            std::printf(" %9s", "");
        if (floor)
            std::printf(" %7.2fx", m.wall / floor->wall);
        else
            std::printf(" %8s", "");
        if (pigz) std::printf(" %6.2fx", m.wall / pigz->wall);
        std::printf("%s\n", m.ok ? "" : "  FAILED");
    }
    std::fflush(stdout);
}

std::vector<Target> TargetsFor(const Scenario& s, const std::vector<Row>& rows)
{
    std::vector<Target> targets;
    const Measure& ours = *Find(rows, "bankpack");
    if (const Measure* floor = Find(rows, "cp"); floor && s.max_vs_cp > 0) {
        targets.push_back(
            {s.name + ": bankpack time / cp time", ours.wall / floor->wall, s.max_vs_cp});
        if (const Measure* no_sync = Find(rows, "bankpack, no sync"))
            targets.push_back({s.name + ": bankpack time, no sync / cp time",
                               no_sync->wall / floor->wall, s.max_vs_cp});
    }
    if (const Measure* pigz = Find(rows, "pigz -z -6"); pigz && s.max_vs_pigz > 0) {
        targets.push_back(
            {s.name + ": bankpack time / pigz time", ours.wall / pigz->wall, s.max_vs_pigz});
        // The same without the syncs of the durable commit, which pigz does
        // not do: where only the plain run meets the target, the sync alone
        // misses it.
        if (const Measure* no_sync = Find(rows, "bankpack, no sync"))
            targets.push_back({s.name + ": bankpack time, no sync / pigz time",
                               no_sync->wall / pigz->wall, s.max_vs_pigz});
    }
    if (const Measure* yardstick = Find(rows, "zlib 1 thread"))
        // A package smaller than the yardstick is no fault: only growth counts.
        targets.push_back({s.name + ": package size over one stream, %",
                           PercentOff(ours, *yardstick), kSizeWithinPercent});
    targets.push_back({s.name + ": bankpack peak MiB", ours.peak_mib, kPeakMiB});
    const std::string shown = "bankpack " + std::to_string(kShownProcessors) + " shown";
    if (const Measure* many = Find(rows, shown)) {
        // Shown many processors and given two, the run is the plain one.
        targets.push_back({s.name + ": time " + std::to_string(kShownProcessors) + " shown / plain",
                           many->wall / ours.wall, 1.1});
        targets.push_back({s.name + ": peak MiB, " + std::to_string(kShownProcessors) + " shown",
                           many->peak_mib, kPeakMiB});
    }
    return targets;
}

// Packs one scenario's bank with every method and returns its targets.
std::vector<Target> RunScenario(const Scenario& s, const Context& context)
{
    const std::optional<Pair> pair = PreparePair(s, context);
    if (!pair) {
        std::printf(
            "%-11s skipped: its Debian packages are not installed (bench/run.sh installs "
            "them as root)\n",
            s.name.c_str());
        return {};
    }
    std::vector<Row> rows =
        RunRounds(MethodsFor(s, *pair, context), std::max(context.runs, s.min_rounds));
    if (s.with_one_stream) rows.push_back(RunOneStreamOnce(*pair, context));
    PrintRows(s.name, rows);
    for (const std::string& path :
         {std::string("/copy"), std::string("/pigz.z"), std::string("/igzip.gz")})
        std::filesystem::remove(context.dir + path);
    for (const std::string& path : {pair->package, pair->fsb, pair->fev})
        std::filesystem::remove(path);
    return TargetsFor(s, rows);
}

Context MakeContext(const Options& options)
{
    Context context{.bankpack = options.bankpack, .dir = options.dir, .runs = options.runs};
    if (context.dir.empty()) {
        char pattern[] = "/tmp/bankpack_bench.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) Die("mkdtemp");
        context.dir = pattern;
    }
    std::filesystem::create_directories(context.dir);
    context.self = std::filesystem::canonical("/proc/self/exe").string();
    context.cp = FindProgram({"/bin/cp", "/usr/bin/cp"});
    context.pigz = FindProgram({"/usr/bin/pigz", "/usr/local/bin/pigz"});
    context.igzip = FindProgram({"/usr/bin/igzip", "/usr/local/bin/igzip"});
    context.sync = FindProgram({"/bin/sync", "/usr/bin/sync"});
    context.eatmydata = FindProgram({"/usr/bin/eatmydata"});
    if (::geteuid() == 0) context.unshare = FindProgram({"/usr/bin/unshare", "/bin/unshare"});
    context.cores = std::max(std::thread::hardware_concurrency(), 1U);
    return context;
}

void PrintMachine(const Context& context)
{
    std::printf("%u cores; zlib %s; %s; %s; medians of %d rounds, the methods in turn\n",
                context.cores, zlibVersion(),
                context.pigz ? ("pigz -z -6 -p " + std::to_string(context.cores)).c_str()
                             : "pigz not installed, its rows are skipped",
                context.igzip ? "igzip on one thread" : "igzip not installed, its rows are skipped",
                context.runs);
    if (!context.unshare) {
        std::puts("not root (or no unshare): the rows with many processors shown are skipped");
    } else {
        const std::string report = context.dir + "/processors";
        RunChild(WithManyProcessorsShown(context, {context.self, "--report-processors"}), report,
                 "", report);
        unsigned shown = 0;
        int usable = 0;
        if (FILE* file = std::fopen(report.c_str(), "r")) {
            if (std::fscanf(file, "%u %d", &shown, &usable) != 2) shown = 0;
            std::fclose(file);
        }
        std::printf(
            "`bankpack %d shown`: a private mount shows %u processors online; the run may "
            "use %d\n",
            kShownProcessors, shown, usable);
        std::filesystem::remove(report);
    }
    std::puts("");
}

bool PrintTargets(const std::vector<Target>& targets)
{
    std::puts("\ntargets");
    bool all_met = true;
    for (const Target& t : targets) {
        std::printf("  %-48s %8.3f  (at most %.2f)  %s\n", t.what.c_str(), t.value, t.limit,
                    t.met() ? "met" : "MISSED");
        all_met = all_met && t.met();
    }
    return all_met;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "--run-one-stream") return RunOneStream(args[1], args[2]);
    if (args.size() == 1 && args[0] == "--report-processors") return ReportProcessors();

    const std::optional<Options> options = ParseOptions(args);
    if (!options) {
        Usage();
        return !args.empty() && args[0] == "--help" ? 0 : 2;
    }
    const std::optional<std::vector<Scenario>> scenarios = ChooseScenarios(*options);
    if (!scenarios) return 2;

    const Context context = MakeContext(*options);
    PrintMachine(context);
    PrintHeader();
    std::vector<Target> targets;
    for (const Scenario& s : *scenarios) {
        const std::vector<Target> met = RunScenario(s, context);
        targets.insert(targets.end(), met.begin(), met.end());
    }
    if (options->dir.empty()) std::filesystem::remove_all(context.dir);

    const bool all_met = PrintTargets(targets);
    struct rusage self_usage {};
    ::getrusage(RUSAGE_SELF, &self_usage);
    std::printf(
        "\nsize vs1: against one zlib stream at level 6 on one thread; x cp, x pigz: wall time "
        "against cp of the same file and pigz -z -6.\nThe benchmark's own peak memory: %.1f "
        "MiB.\n",
        static_cast<double>(self_usage.ru_maxrss) / 1024.0);
    return all_met ? 0 : 1;
}
