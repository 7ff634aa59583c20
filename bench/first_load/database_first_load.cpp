// One load of an Address Library database in a process of its own, so the
// figure holds what a game start pays: the kernel's first touch of the file's
// pages and of every page the database keeps. The database benchmark runs it
// once per iteration.
//
//   database_first_load FILE REPORT           loads FILE (Special Edition 1.5.97.0)
//   database_first_load --touch BYTES REPORT  only allocates BYTES and writes
//                                             each page once: the floor of a
//                                             load that keeps that much
//
// REPORT gets one line: nanoseconds, growth of the heap in use (bytes),
// growth of the resident set (bytes), identifiers held.

#include "kit/address/database.h"
#include "kit/address/module.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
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
    if (argc != 3 && !(argc == 4 && std::string_view{ argv[1] } == "--touch")) {
        std::fprintf(stderr, "usage: database_first_load FILE REPORT | --touch BYTES REPORT\n");
        return 2;
    }
    const bool touch = argc == 4;

    kit::AddressDatabase database;
    const std::uint64_t  heapBefore = HeapInUse();
    const std::uint64_t  residentBefore = ResidentBytes();
    const auto           start = std::chrono::steady_clock::now();
    char*                block = nullptr;
    if (touch) {
        const auto bytes = static_cast<std::size_t>(std::stoull(argv[2]));
        block = static_cast<char*>(std::malloc(bytes));
        volatile char* const page = block;
        for (std::size_t at = 0; block && at < bytes; at += 4096) {
            page[at] = 1;
        }
    } else {
        database.Load(argv[1], kit::Runtime::SE, kit::VersionQuad{ 1, 5, 97, 0 });
    }
    const auto          end = std::chrono::steady_clock::now();
    const std::uint64_t residentAfter = ResidentBytes();
    const std::uint64_t heapAfter = HeapInUse();

    std::ofstream report{ argv[argc - 1] };
    report << std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() << ' '
           << (heapAfter - heapBefore) << ' ' << (residentAfter - residentBefore) << ' ' << database.size() << '\n';
    std::free(block);
    return report ? 0 : 1;
}
