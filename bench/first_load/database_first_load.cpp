// One load of an Address Library database in a process of its own, so the
// figure holds what a game start pays: the kernel's first touch of the file's
// pages and of every page the database keeps. The database benchmark runs it
// once per repetition.
//
//   database_first_load FILE se|vr REPORT
//
// REPORT gets one line: nanoseconds of the load, growth of the heap in use
// (bytes), growth of the resident set (bytes), identifiers held.

#include "kit/address/database.h"
#include "kit/address/module.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string_view>

namespace
{
    std::uint64_t ResidentBytes()
    {
        std::ifstream statm{ "/proc/self/statm" };
        std::uint64_t pages = 0;
        std::uint64_t resident = 0;
        statm >> pages >> resident;
        return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    }

    std::uint64_t HeapInUse()
    {
        const struct mallinfo2 info = mallinfo2();
        return info.uordblks + info.hblkhd;
    }
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: database_first_load FILE se|vr REPORT\n");
        return 2;
    }
    const bool             vr = std::string_view{ argv[2] } == "vr";
    const kit::Runtime     runtime = vr ? kit::Runtime::VR : kit::Runtime::SE;
    const kit::VersionQuad version = vr ? kit::VersionQuad{ 1, 4, 15, 0 } : kit::VersionQuad{ 1, 5, 97, 0 };
    const std::filesystem::path file{ argv[1] };

    kit::AddressDatabase database;
    const std::uint64_t  heapBefore = HeapInUse();
    const std::uint64_t  residentBefore = ResidentBytes();
    const auto           start = std::chrono::steady_clock::now();
    database.Load(file, runtime, version);
    const auto           end = std::chrono::steady_clock::now();
    const std::uint64_t  residentAfter = ResidentBytes();
    const std::uint64_t  heapAfter = HeapInUse();

    std::ofstream report{ argv[3] };
    report << std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() << ' '
           << (heapAfter - heapBefore) << ' ' << (residentAfter - residentBefore) << ' ' << database.size() << '\n';
    return report ? 0 : 1;
}
