// The Address Library at the size of the real one: a million entries, loaded
// and looked up, with dense identifiers (small gaps, as the game's files
// have them) and sparse ones (gaps of hundreds).
//
//   quietpaw_bench --benchmark_filter=Database --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// DatabaseFirstLoad runs bench/first_load's program once per iteration, so
// each load is the first of its process; its counters are the heap that the
// database keeps and how much the resident set grew. DatabaseFirstTouch and
// DatabaseEntryChain measure the two floors under a first load.

#include "kit/address/database.h"

#include "game/address_library.h"
#include "os/os.h"
#include "support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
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

    // One run of bench/first_load's program; false when it fails.
    struct FirstLoadReport
    {
        double      nanoseconds = 0;
        double      heap = 0;      // growth of the heap in use
        double      resident = 0;  // growth of the resident set
        std::size_t size = 0;
    };

    bool RunFirstLoad(const std::vector<std::string>& arguments, const std::filesystem::path& report,
        FirstLoadReport& out)
    {
        const auto program = kit::os::ExecutablePath().parent_path() / "database_first_load";
        if (kit::os::RunProgram(program, arguments) != 0) {
            return false;
        }
        std::ifstream in{ report };
        return static_cast<bool>(in >> out.nanoseconds >> out.heap >> out.resident >> out.size);
    }

    // The whole Load, file opening included, as the first thing a fresh
    // process does with the database.
    void DatabaseFirstLoad(benchmark::State& state, Spread spread)
    {
        const Library&              library = TheLibrary(spread);
        const std::filesystem::path report = library.folder.path() / "first-load.txt";
        double                      kept = 0;
        double                      resident = 0;
        for (auto _ : state) {
            FirstLoadReport run;
            if (!RunFirstLoad({ library.file.string(), report.string() }, report, run) || run.size != kEntries) {
                state.SkipWithError("the load program failed");
                return;
            }
            state.SetIterationTime(run.nanoseconds * 1e-9);
            kept += run.heap;
            resident += run.resident;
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

    // A floor of the first load: a fresh process that only allocates as much
    // as the dense load keeps and writes each page once.
    void DatabaseFirstTouch(benchmark::State& state)
    {
        const Library&              library = TheLibrary(Spread::dense);
        const std::filesystem::path report = library.folder.path() / "first-touch.txt";
        FirstLoadReport             load;
        if (!RunFirstLoad({ library.file.string(), report.string() }, report, load)) {
            state.SkipWithError("the load program failed");
            return;
        }
        const std::string bytes = std::to_string(static_cast<std::uint64_t>(load.heap));
        for (auto _ : state) {
            FirstLoadReport run;
            if (!RunFirstLoad({ "--touch", bytes, report.string() }, report, run)) {
                state.SkipWithError("the touch program failed");
                return;
            }
            state.SetIterationTime(run.nanoseconds * 1e-9);
        }
        state.counters["touched_MB"] = load.heap / 1e6;
    }
    BENCHMARK(DatabaseFirstTouch)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

    // The other floor: stepping from entry to entry through the file and
    // nothing else. Each entry's place waits on the type byte of the one
    // before it, so no decoder of this form gets below this chain.
    void DatabaseEntryChain(benchmark::State& state)
    {
        // Operand bytes by code, as docs/ADDRESS_LIBRARY.md lists them.
        constexpr unsigned kIdBytes[16] = { 8, 0, 1, 2, 4 };
        constexpr unsigned kOffsetBytes[16] = { 8, 1, 2, 4, 1, 2, 4, 0, 0, 1, 2, 4, 1, 2, 4 };
        std::uint8_t       length[256];
        for (unsigned type = 0; type < 256; ++type) {
            length[type] = static_cast<std::uint8_t>(1 + kIdBytes[type & 15] + kOffsetBytes[type >> 4]);
        }
        kit::os::FileView file;
        if (file.Open(TheLibrary(Spread::dense).file) != kit::os::FileView::Status::ok) {
            state.SkipWithError("cannot open the database");
            return;
        }
        for (auto _ : state) {
            const std::byte* at = file.data() + 32;
            for (std::size_t i = 0; i < kEntries; ++i) {
                at += length[std::to_integer<unsigned>(*at)];
            }
            benchmark::DoNotOptimize(at);
        }
    }
    BENCHMARK(DatabaseEntryChain)->Unit(benchmark::kMillisecond);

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
