// Matrix products and the random source against plain references: a naive triple loop for the
// product, std::mt19937 for the generator. Each checks its output before timing.
#include "BenchReport.h"
#include "Main/Base/Math.h"
#include "Main/Base/Random.h"
#include "Support/Mt1998Reference.h"

#include <benchmark/benchmark.h>

#include <random>

using namespace Kovra;

namespace {
// Filled row by row in steps of a quarter: base 1.0 gives 1.0 in the first cell and 4.75 in the
// last.
MAT44D SampleMatrix(double base) {
    MAT44D m;
    for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = base + i * 0.25;
    return m;
}

// The sum is gathered in a local, so out may be the same matrix as a or b, as in the timed loop
// below.
void NaiveMultiply(MAT44D* out, const MAT44D* a, const MAT44D* b) {
    MAT44D r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r.m[i][j] += a->m[i][k] * b->m[k][j];
    *out = r;
}

// Exact comparison is fair here: the entries are small multiples of 1/4, so products and sums are
// multiples of 1/16 and doubles hold them without rounding, whatever the order of addition.
bool SameProduct() {
    MAT44D a = SampleMatrix(1.0), b = SampleMatrix(-2.0), x, y;
    Math_Matrix_MultiplyD(&x, &a, &b);
    NaiveMultiply(&y, &a, &b);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (x.m[i][j] != y.m[i][j]) return false;
    return true;
}

}  // namespace

static void BM_MatrixMultiplyD(benchmark::State& state) {
    if (!SameProduct()) return state.SkipWithError("product differs from the reference");
    MAT44D a = SampleMatrix(1.0), b = SampleMatrix(0.5);
    for (auto _ : state) {
        Math_Matrix_MultiplyD(&a, &a, &b);
        benchmark::DoNotOptimize(a);
        // The product was written over a; without this reset the values would grow each round
        // until they overflowed. The naive loop pays for the same reset, so the comparison stays
        // even.
        a = SampleMatrix(1.0);
    }
}
BENCHMARK(BM_MatrixMultiplyD);

static void BM_MatrixMultiplyNaiveLoop(benchmark::State& state) {
    MAT44D a = SampleMatrix(1.0), b = SampleMatrix(0.5);
    for (auto _ : state) {
        NaiveMultiply(&a, &a, &b);
        benchmark::DoNotOptimize(a);
        a = SampleMatrix(1.0);
    }
}
BENCHMARK(BM_MatrixMultiplyNaiveLoop);

static void BM_MatrixInverseD(benchmark::State& state) {
    MAT44D m = SampleMatrix(0.0), out;
    // Each row of the plain sample is the one above plus 1, which makes it singular; the changed
    // diagonal breaks that pattern.
    m.m[0][0] = 9;
    m.m[1][1] = -7;
    m.m[2][2] = 5;
    if (Math_Matrix_InverseD(&out, &m) != 0) return state.SkipWithError("sample matrix is singular");
    for (auto _ : state) {
        benchmark::DoNotOptimize(Math_Matrix_InverseD(&out, &m));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_MatrixInverseD);

static void BM_RandomMtNext(benchmark::State& state) {
    Random_Mt_Seed(4357);
    std::mt19937 reference = kovra_test::Mt19937With1998Seed(4357);
    // 2000 numbers run through the generator's 624-word state more than three times, so the refill
    // is compared too.
    for (int i = 0; i < 2000; ++i)
        if (Random_Mt_Next() != reference()) return state.SkipWithError("sequence differs from std::mt19937");
    for (auto _ : state) benchmark::DoNotOptimize(Random_Mt_Next());
}
BENCHMARK(BM_RandomMtNext);

static void BM_StdMt19937(benchmark::State& state) {
    std::mt19937 reference = kovra_test::Mt19937With1998Seed(4357);
    for (auto _ : state) benchmark::DoNotOptimize(reference());
}
BENCHMARK(BM_StdMt19937);

KOVRA_REPORT_ROW("math: 4x4 double matrix product", "BM_MatrixMultiplyD", "BM_MatrixMultiplyNaiveLoop", 0);
KOVRA_REPORT_ROW("random: next number (std::mt19937)", "BM_RandomMtNext", "BM_StdMt19937", 0);
