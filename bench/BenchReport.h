// The benchmark report: each row sets an engine benchmark beside its peers and the goal for the
// ratio of their median real times (engine / fastest peer). Rows are declared beside the
// benchmarks they name, by their full names as Google Benchmark prints them:
//
//   KOVRA_REPORT_ROW("UTF-16 -> UTF-8, 1 MiB", "BM_Utf16ToUtf8_Kovra", "BM_Utf16ToUtf8_Iconv", 1.0);
//
// Several peers are one comma-separated text ("BM_A/0,BM_B/0"); the fastest of them is compared.
// A goal of 0 shows the ratio without one. kovra_bench --kovra_report=PATH prints the table and
// writes it as JSON; scripts/bench.sh runs the suite that way.
//
// A paired row names one benchmark that times both sides itself with Paired_Run: the engine's
// operation and its peer's in batches of about 2 ms taken in turn, each after an untimed run of
// its own, so that a change of the machine's speed (those last seconds here) falls on both alike.
// Its ratio is the geometric mean of the pairs' ratios (the median over the repetitions), its
// times the sides' median times per run:
//
//   KOVRA_PAIRED_ROW("PNG load 64x64", "BM_PngLoad/0/0", "libpng, bare", 1.1);
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct ReportRow {
    std::string operation;
    std::string engine;
    std::vector<std::string> peers;
    double goal;  // the largest ratio that meets it; 0: none
    bool paired;  // engine names a benchmark of Paired_Run; peers holds the peer's description
};

int Report_AddRow(const char* operation, const char* engine, const char* peers, double goal);
int Report_AddPairedRow(const char* operation, const char* benchmark, const char* peer, double goal);
void Paired_Run(benchmark::State& state, const std::function<void()>& engine, const std::function<void()>& peer);
const std::vector<ReportRow>& Report_Rows();

}  // namespace bench

#define KOVRA_REPORT_CONCAT_(a, b) a##b
#define KOVRA_REPORT_CONCAT(a, b) KOVRA_REPORT_CONCAT_(a, b)
#define KOVRA_REPORT_ROW(operation, engine, peers, goal) \
    [[maybe_unused]] static const int KOVRA_REPORT_CONCAT(kovraReportRow, __COUNTER__) = ::bench::Report_AddRow(operation, engine, peers, goal)
#define KOVRA_PAIRED_ROW(operation, benchmark, peer, goal)                              \
    [[maybe_unused]] static const int KOVRA_REPORT_CONCAT(kovraReportRow, __COUNTER__) = \
        ::bench::Report_AddPairedRow(operation, benchmark, peer, goal)
