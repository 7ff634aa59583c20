// The Address Library at the size of the real one: loading a million
// entries and looking identifiers up.
//
//   quietpaw_bench --benchmark_filter=Database --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "kit/address/database.h"

#include "game/address_library.h"
#include "os/os.h"
#include "support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

namespace
{
    constexpr kit::VersionQuad  kVersion{ 1, 5, 97, 0 };
    constexpr game::FileVersion kFileVersion{ 1, 5, 97, 0 };
    constexpr std::size_t       kEntries = 1'000'000;
    constexpr std::uint64_t     kImageSize = 64ull << 20;

    // Written once: ids ascending with small random gaps, offsets anywhere
    // in a 64 MiB image.
    struct Library
    {
        qptest::TempDir            folder;
        std::filesystem::path      file;
        std::vector<std::uint64_t> ids;

        Library()
        {
            std::mt19937_64                 random{ 1 };
            std::vector<game::LibraryEntry> entries;
            entries.reserve(kEntries);
            std::uint64_t id = 0;
            for (std::size_t i = 0; i < kEntries; ++i) {
                id += 1 + random() % 4;
                entries.push_back({ id, random() % kImageSize });
                ids.push_back(id);
            }
            file = folder.path() / game::LibraryFileName(kFileVersion);
            if (!game::WriteLibrary(file, kFileVersion, entries)) {
                std::fprintf(stderr, "cannot write %s\n", file.string().c_str());
            }
        }
    };

    const Library& TheLibrary()
    {
        static const Library library;
        return library;
    }

    void DatabaseLoad(benchmark::State& state)
    {
        const Library& library = TheLibrary();
        for (auto _ : state) {
            kit::os::FileView file;
            if (file.Open(library.file) != kit::os::FileView::Status::ok) {
                state.SkipWithError("cannot open the database");
                return;
            }
            kit::AddressDatabase database;
            const auto           result = database.DecodeBinary({ file.data(), file.size() }, kVersion);
            if (result.error != kit::DatabaseError::none) {
                state.SkipWithError("cannot decode the database");
                return;
            }
            benchmark::DoNotOptimize(database.size());
        }
        state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(library.file));
    }
    BENCHMARK(DatabaseLoad)->Unit(benchmark::kMillisecond);

    void DatabaseOffset(benchmark::State& state)
    {
        const Library&       library = TheLibrary();
        kit::AddressDatabase database;
        {
            kit::os::FileView file;
            file.Open(library.file);
            database.DecodeBinary({ file.data(), file.size() }, kVersion);
        }
        // Random present ids, more of them than the caches hold.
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
    BENCHMARK(DatabaseOffset);
}

BENCHMARK_MAIN();
