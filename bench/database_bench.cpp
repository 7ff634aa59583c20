// The Address Library at the size of the real one: a million entries, loaded
// and looked up, with dense identifiers (small gaps, as the game's files
// have them) and sparse ones (gaps of hundreds).
//
//   quietpaw_bench --benchmark_filter=Database --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// DatabaseFirstLoad runs bench/first_load's program once per iteration, so
// each load is the first of its process; its counters are the heap that the
// database keeps and how much the resident set grew.

#include "kit/address/database.h"

#include "game/address_library.h"
#include "os/os.h"
#include "support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <vector>

namespace
{
    constexpr kit::VersionQuad  kVersion{ 1, 5, 97, 0 };
    constexpr game::FileVersion kFileVersion{ 1, 5, 97, 0 };
    constexpr std::size_t       kEntries = 1'000'000;
    constexpr std::uint64_t     kImageSize = 64ull << 20;

    enum class Spread
    {
        dense,   // gaps of 1 to 4
        sparse,  // gaps of 100 to 499
    };

    // Written once per spread: ids ascending, offsets anywhere in a 64 MiB image.
    struct Library
    {
        qptest::TempDir            folder;
        std::filesystem::path      file;
        std::vector<std::uint64_t> ids;

        explicit Library(Spread spread)
        {
            std::mt19937_64                 random{ 1 };
            std::vector<game::LibraryEntry> entries;
            entries.reserve(kEntries);
            std::uint64_t id = 0;
            for (std::size_t i = 0; i < kEntries; ++i) {
                id += spread == Spread::dense ? 1 + random() % 4 : 100 + random() % 400;
                entries.push_back({ id, random() % kImageSize });
                ids.push_back(id);
            }
            file = folder.path() / game::LibraryFileName(kFileVersion);
            if (!game::WriteLibrary(file, kFileVersion, entries)) {
                std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
            }
        }
    };

    const Library& TheLibrary(Spread spread)
    {
        static const Library dense{ Spread::dense };
        static const Library sparse{ Spread::sparse };
        return spread == Spread::dense ? dense : sparse;
    }

    bool Decode(const Library& library, kit::AddressDatabase& database)
    {
        kit::os::FileView file;
        return file.Open(library.file) == kit::os::FileView::Status::ok &&
               database.DecodeBinary({ file.data(), file.size() }, kVersion).error == kit::DatabaseError::none;
    }

    // Map and decode, again and again in one process.
    void DatabaseLoad(benchmark::State& state, Spread spread)
    {
        const Library& library = TheLibrary(spread);
        for (auto _ : state) {
            kit::AddressDatabase database;
            if (!Decode(library, database)) {
                state.SkipWithError("cannot load the database");
                return;
            }
            benchmark::DoNotOptimize(database.size());
        }
        state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(library.file));
    }
    BENCHMARK_CAPTURE(DatabaseLoad, dense, Spread::dense)->Unit(benchmark::kMillisecond);
    BENCHMARK_CAPTURE(DatabaseLoad, sparse, Spread::sparse)->Unit(benchmark::kMillisecond);

    // The whole Load, file opening included, as the first thing a fresh
    // process does with the database.
    void DatabaseFirstLoad(benchmark::State& state, Spread spread)
    {
        const Library&              library = TheLibrary(spread);
        const std::filesystem::path program = kit::os::ExecutablePath().parent_path() / "database_first_load";
        const std::filesystem::path report = library.folder.path() / "first-load.txt";
        double                      kept = 0;
        double                      resident = 0;
        for (auto _ : state) {
            if (kit::os::RunProgram(program, { library.file.string(), "se", report.string() }) != 0) {
                state.SkipWithError("the load program failed");
                return;
            }
            std::ifstream in{ report };
            double        nanoseconds = 0;
            double        heap = 0;
            double        growth = 0;
            std::size_t   size = 0;
            if (!(in >> nanoseconds >> heap >> growth >> size) || size != kEntries) {
                state.SkipWithError("the load program wrote no report");
                return;
            }
            state.SetIterationTime(nanoseconds * 1e-9);
            kept += heap;
            resident += growth;
        }
        const auto runs = static_cast<double>(state.iterations());
        state.counters["kept_MB"] = kept / runs / 1e6;
        state.counters["resident_MB"] = resident / runs / 1e6;
    }
    BENCHMARK_CAPTURE(DatabaseFirstLoad, dense, Spread::dense)
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);
    BENCHMARK_CAPTURE(DatabaseFirstLoad, sparse, Spread::sparse)
        ->UseManualTime()
        ->Iterations(20)
        ->Unit(benchmark::kMillisecond);

    // Random present ids, more of them than the caches hold.
    void DatabaseOffset(benchmark::State& state, Spread spread)
    {
        const Library&       library = TheLibrary(spread);
        kit::AddressDatabase database;
        if (!Decode(library, database)) {
            state.SkipWithError("cannot load the database");
            return;
        }
        std::mt19937_64            random{ 2 };
        std::vector<std::uint64_t> wanted(1 << 20);
        for (auto& id : wanted) {
            id = library.ids[random() % library.ids.size()];
        }
        std::size_t next = 0;
        for (auto _ : state) {
            benchmark::DoNotOptimize(database.Offset(wanted[next]));
            next = (next + 1) & (wanted.size() - 1);
        }
    }
    BENCHMARK_CAPTURE(DatabaseOffset, dense, Spread::dense);
    BENCHMARK_CAPTURE(DatabaseOffset, sparse, Spread::sparse);
}

BENCHMARK_MAIN();
