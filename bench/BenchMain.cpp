// kovra_bench's main: Google Benchmark's run, with the report table (BenchReport.h) on request.
// Every run fails (status 1) when a benchmark's own check failed, or when the whole suite ran and
// a report row names a benchmark that does not exist.
#include "BenchEngine.h"
#include "BenchReport.h"
#include "Main/Base/Simd.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace bench {

namespace {

// glibc's heap, pinned for the whole program: the mmap threshold at the largest value its own
// adjustment reaches and the trim threshold at twice it, as glibc sets them after it frees a
// mapped block. Left free, the thresholds move with what ran before, and a row's two sides then
// run in different heap states (fresh pages faulted in for one side's copies, not the other's).
constexpr int kMmapThreshold = 32 << 20, kTrimThreshold = 64 << 20;
const char kHeapNote[] =
    "glibc heap pinned for the whole run: mmap threshold 32 MiB, trim threshold 64 MiB (mallopt at start-up)";

std::vector<ReportRow>& Rows() {
    static std::vector<ReportRow> rows;
    return rows;
}

double Nanoseconds(const benchmark::BenchmarkReporter::Run& run) {
    double scale = 1;
    switch (run.time_unit) {
        case benchmark::kSecond: scale = 1e9; break;
        case benchmark::kMillisecond: scale = 1e6; break;
        case benchmark::kMicrosecond: scale = 1e3; break;
        case benchmark::kNanosecond: scale = 1; break;
    }
    return run.GetAdjustedRealTime() * scale;
}

// Collects each benchmark's median real time (the median aggregate of repeated runs, else the
// median of the runs seen) while passing everything on to the console reporter.
class Collector : public benchmark::ConsoleReporter {
public:
    explicit Collector(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        // A benchmark that showed a window of its own took the focus from the engine's.
        Engine_TakeFocusBack();
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (!run.report_label.empty()) labels[name] = run.report_label;
            if (run.error_occurred) {
                failed[name] = run.error_message;
            } else if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") medians[name] = Nanoseconds(run);
                // The coefficient of variation is a fraction, not a time.
                if (run.aggregate_name == "cv") spreads[name] = run.real_accumulated_time;
                for (const auto& [counter, value] : run.counters) {
                    if (run.aggregate_name == "median") counterMedians[name][counter] = value.value;
                    if (run.aggregate_name == "cv") counterSpreads[name][counter] = value.value;
                }
            } else {
                samples[name].push_back(Nanoseconds(run));
                for (const auto& [counter, value] : run.counters) counterSamples[name][counter].push_back(value.value);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median time in nanoseconds, or NAN when the benchmark did not run or failed.
    double Median(const std::string& name) const {
        if (failed.count(name)) return NAN;
        if (auto m = medians.find(name); m != medians.end()) return m->second;
        auto s = samples.find(name);
        return s == samples.end() ? NAN : MedianOf(s->second);
    }
    // The same for a counter the benchmark set (a paired row's sides and ratio).
    double CounterMedian(const std::string& name, const std::string& counter) const {
        if (failed.count(name)) return NAN;
        if (auto m = counterMedians.find(name); m != counterMedians.end())
            return m->second.count(counter) ? m->second.at(counter) : NAN;
        auto s = counterSamples.find(name);
        return s == counterSamples.end() || !s->second.count(counter) ? NAN : MedianOf(s->second.at(counter));
    }
    double CounterSpread(const std::string& name, const std::string& counter) const {
        auto c = counterSpreads.find(name);
        return c == counterSpreads.end() || !c->second.count(counter) ? NAN : c->second.at(counter);
    }
    // The spread of the repetitions' real times (their coefficient of variation), or NAN when
    // the benchmark ran once.
    double Spread(const std::string& name) const {
        auto c = spreads.find(name);
        return c == spreads.end() ? NAN : c->second;
    }
    bool Ran(const std::string& name) const { return failed.count(name) || medians.count(name) || samples.count(name); }
    // The label the benchmark set (e.g. the video driver a present ran on), or "".
    std::string Label(const std::string& name) const {
        auto l = labels.find(name);
        return l == labels.end() ? "" : l->second;
    }

    std::map<std::string, std::string> failed;

private:
    static double MedianOf(std::vector<double> v) {
        if (v.empty()) return NAN;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }

    std::map<std::string, double> medians, spreads;
    std::map<std::string, std::vector<double>> samples;
    std::map<std::string, std::map<std::string, double>> counterMedians, counterSpreads;
    std::map<std::string, std::map<std::string, std::vector<double>>> counterSamples;
    std::map<std::string, std::string> labels;
};

std::string Time(double ns) {
    char text[32];
    if (std::isnan(ns)) return "-";
    if (ns >= 1e6)
        std::snprintf(text, sizeof text, "%.3g ms", ns / 1e6);
    else if (ns >= 1e3)
        std::snprintf(text, sizeof text, "%.3g us", ns / 1e3);
    else
        std::snprintf(text, sizeof text, "%.3g ns", ns);
    return text;
}

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Number(double v) {
    if (std::isnan(v)) return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}

struct Line {
    const ReportRow* row;
    double engine, peer, ratio, engineSpread, peerSpread, ratioSpread;
    std::string peerName, engineLabel, peerLabel;
    bool met;
};

std::vector<Line> Lines(const Collector& collector) {
    std::vector<Line> lines;
    for (const ReportRow& row : Rows()) {
        if (row.paired) {
            // Both sides and their ratio come from the one benchmark's counters.
            const auto median = [&](const char* counter) { return collector.CounterMedian(row.engine, counter); };
            const auto spread = [&](const char* counter) { return collector.CounterSpread(row.engine, counter); };
            Line line{&row, median("engine_ns"), median("peer_ns"), median("ratio"), spread("engine_ns"), spread("peer_ns"),
                      spread("ratio"), row.peers[0], collector.Label(row.engine), "", false};
            line.met = row.goal > 0 && line.ratio <= row.goal;
            if (collector.Ran(row.engine)) lines.push_back(line);
            continue;
        }
        Line line{&row, collector.Median(row.engine), NAN, NAN, collector.Spread(row.engine), NAN, NAN, "", collector.Label(row.engine), "",
                  false};
        bool ran = collector.Ran(row.engine);
        for (const std::string& peer : row.peers) {
            const double t = collector.Median(peer);
            ran = ran || collector.Ran(peer);
            if (!std::isnan(t) && (std::isnan(line.peer) || t < line.peer)) line.peer = t, line.peerName = peer;
        }
        if (line.peerName.empty() && !row.peers.empty()) line.peerName = row.peers[0];
        line.peerLabel = collector.Label(line.peerName);
        line.peerSpread = collector.Spread(line.peerName);
        line.ratio = line.engine / line.peer;
        line.met = row.goal > 0 && line.ratio <= row.goal;
        // A filtered run shows only the rows it measured.
        if (ran) lines.push_back(line);
    }
    return lines;
}

void PrintTable(const std::vector<Line>& lines, std::ostream& out) {
    std::vector<std::vector<std::string>> cells{{"operation", "engine", "peer", "ratio", "cv engine / peer", "goal"}};
    const auto percent = [](double v) {
        char text[16] = "-";
        if (!std::isnan(v)) std::snprintf(text, sizeof text, "%.0f%%", v * 100);
        return std::string(text);
    };
    for (const Line& l : lines) {
        char ratio[32] = "-", goal[48] = "-";
        if (!std::isnan(l.ratio)) std::snprintf(ratio, sizeof ratio, "%.2f", l.ratio);
        if (l.row->goal > 0)
            std::snprintf(goal, sizeof goal, "<= %.2f %s", l.row->goal, std::isnan(l.ratio) ? "(not run)" : l.met ? "met" : "MISSED");
        auto cell = [](const std::string& name, const std::string& label, double ns) {
            return name + (label.empty() ? "" : " [" + label + "]") + " " + Time(ns);
        };
        std::string spread = percent(l.engineSpread) + " / " + percent(l.peerSpread);
        if (l.row->paired) spread += " (paired, ratio " + percent(l.ratioSpread) + ")";
        cells.push_back({l.row->operation, cell(l.row->engine, l.engineLabel, l.engine), cell(l.peerName, l.peerLabel, l.peer), ratio,
                         spread, goal});
    }
    const size_t columns = cells[0].size();
    std::vector<size_t> width(columns, 0);
    for (const auto& row : cells)
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    for (size_t r = 0; r < cells.size(); ++r) {
        for (size_t i = 0; i < columns; ++i) out << (i ? " | " : "") << cells[r][i] << std::string(width[i] - cells[r][i].size(), ' ');
        out << "\n";
        if (r == 0) {
            for (size_t i = 0; i < columns; ++i) out << (i ? "-|-" : "") << std::string(width[i], '-');
            out << "\n";
        }
    }
}

void WriteJson(const std::vector<Line>& lines, const std::string& path) {
    std::ofstream out(path);
    out << "{\n  \"heap\": " << Json(kHeapNote) << ",\n  \"rows\": [";
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        out << (i ? ",\n" : "\n") << "    {\"operation\": " << Json(l.row->operation) << ", \"engine\": " << Json(l.row->engine)
            << ", \"engine_label\": " << Json(l.engineLabel) << ", \"engine_ns\": " << Number(l.engine)
            << ", \"peer\": " << Json(l.peerName) << ", \"peer_label\": " << Json(l.peerLabel)
            << ", \"peer_ns\": " << Number(l.peer) << ", \"ratio\": " << Number(l.ratio)
            << ", \"engine_cv\": " << Number(l.engineSpread) << ", \"peer_cv\": " << Number(l.peerSpread)
            << ", \"paired\": " << (l.row->paired ? "true" : "false") << ", \"ratio_cv\": " << Number(l.ratioSpread)
            << ", \"goal\": " << (l.row->goal > 0 ? Number(l.row->goal) : "null")
            << ", \"met\": " << (l.row->goal > 0 && !std::isnan(l.ratio) ? (l.met ? "true" : "false") : "null") << "}";
    }
    out << "\n  ]\n}\n";
}

}  // namespace

int Report_AddRow(const char* operation, const char* engine, const char* peers, double goal) {
    ReportRow row{operation, engine, {}, goal, false};
    std::stringstream list(peers);
    for (std::string peer; std::getline(list, peer, ',');)
        if (!peer.empty()) row.peers.push_back(peer);
    Rows().push_back(row);
    return int(Rows().size());
}

int Report_AddPairedRow(const char* operation, const char* benchmark, const char* peer, double goal) {
    Rows().push_back(ReportRow{operation, benchmark, {peer}, goal, true});
    return int(Rows().size());
}

const std::vector<ReportRow>& Report_Rows() { return Rows(); }

}  // namespace bench

int main(int argc, char** argv) {
    // Before anything allocates: every row's two sides run in one heap state.
    if (mallopt(M_MMAP_THRESHOLD, bench::kMmapThreshold) != 1 || mallopt(M_TRIM_THRESHOLD, bench::kTrimThreshold) != 1)
        std::fprintf(stderr, "kovra_bench: the heap's thresholds could not be pinned\n");
    // --kovra_report=PATH: the table on standard output, its JSON at PATH, the benchmarks' own
    // lines on standard error. --kovra_simd=N: the kernel level (0 plain C++, 1 SSE2, 2 AVX2).
    std::string reportPath;
    bool interleaved = false, warmedUp = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--benchmark_enable_random_interleaving=true") == 0) interleaved = true;
        if (std::strncmp(argv[i], "--benchmark_min_warmup_time=", 28) == 0 && std::atof(argv[i] + 28) > 0) warmedUp = true;
        if (std::strncmp(argv[i], "--kovra_report=", 15) == 0)
            reportPath = argv[i] + 15;
        else if (std::strncmp(argv[i], "--kovra_simd=", 13) == 0)
            std::fprintf(stderr, "kovra_bench: kernel level %d\n", Kovra::Simd_SetLevel(std::atoi(argv[i] + 13)));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const bool toTerminal = isatty(reportPath.empty() ? 1 : 2);
    bench::Collector collector(toTerminal ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular);
    if (!reportPath.empty()) collector.SetOutputStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    int status = 0;
    for (const auto& [name, message] : collector.failed) {
        std::fprintf(stderr, "kovra_bench: %s failed its check: %s\n", name.c_str(), message.c_str());
        status = 1;
    }
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (filter.empty() || filter == "." || filter == "all" || filter == ".*") {
        for (const bench::ReportRow& row : bench::Report_Rows()) {
            std::vector<std::string> names = row.paired ? std::vector<std::string>{} : row.peers;
            names.push_back(row.engine);
            for (const std::string& name : names)
                if (!collector.Ran(name)) {
                    std::fprintf(stderr, "kovra_bench: the report row \"%s\" names %s, which did not run\n", row.operation.c_str(),
                                 name.c_str());
                    status = 1;
                }
        }
    }
    if (!reportPath.empty()) {
        const auto lines = bench::Lines(collector);
        std::cout << bench::kHeapNote << "\n";
        if (interleaved)
            std::cout << "repetitions interleaved at random across the suite: a row's two sides are timed in alternation, "
                         "not one after the other\n";
        if (warmedUp)
            std::cout << "each benchmark warmed up untimed before its first repetition, which sets the iterations of all of them\n";
        std::cout << "paired rows time both sides in one benchmark, in batches of about 2 ms taken in turn (each after an untimed run); their ratio is the "
                     "geometric mean of the pairs' ratios\n";
        bench::PrintTable(lines, std::cout);
        bench::WriteJson(lines, reportPath);
    }
    return status;
}
