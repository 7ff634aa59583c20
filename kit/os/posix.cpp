// Linux side of the kit's operating-system layer.

#include "os.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace kit::os
{
    namespace
    {
        // State passed through dl_iterate_phdr's untyped data pointer: FindModule fills in the
        // name, VisitModule fills in the result.
        struct ModuleSearch
        {
            // Borrowed from FindModule's caller, which is enough because the search ends before
            // FindModule returns.
            std::string_view            name;
            std::optional<LoadedModule> found;
        };

        // Called by dl_iterate_phdr once per loaded module. Returning 0 moves on to the next
        // module and any other value ends the walk, so the first match wins.
        int VisitModule(dl_phdr_info* info, std::size_t, void* data)
        {
            auto* search = static_cast<ModuleSearch*>(data);
            // glibc lists the main program with an empty name, so such an entry has no file name
            // to compare and is passed over.
            if (!info->dlpi_name || !*info->dlpi_name) {
                return 0;
            }
            std::filesystem::path path{ info->dlpi_name };
            // Compares the last path component alone, exactly and with case: "/opt/a/libx.so"
            // matches "libx.so" but not "libX.so".
            if (path.filename() != search->name) {
                return 0;
            }
            search->found = LoadedModule{ static_cast<std::uintptr_t>(info->dlpi_addr), path };
            return 1;
        }

        // The module whose image holds `address`.
        std::optional<Dl_info> ModuleInfoAt(const void* address)
        {
            Dl_info info{};
            // dladdr returns 0 when no loaded module covers the address, as with heap memory or a
            // block from AllocateExecutableAt. The strings in the result belong to the loader and
            // last as long as the module stays loaded.
            if (dladdr(address, &info) == 0 || !info.dli_fname) {
                return std::nullopt;
            }
            return info;
        }

        // The module that holds this function's code.
        std::optional<Dl_info> OwnModule() { return ModuleInfoAt(reinterpret_cast<const void*>(&OwnModule)); }

        // One line of the maps file as a half-open range: `end` is the first address past the
        // mapping.
        struct Mapping
        {
            std::uintptr_t start;
            std::uintptr_t end;
            int            protection;
        };

        // This process's mappings, in address order.
        std::vector<Mapping> Mappings()
        {
            // Takes a snapshot; a mapping made or changed afterwards does not show in it. An
            // unreadable maps file gives an empty list.
            std::vector<Mapping> mappings;
            std::ifstream        maps{ "/proc/self/maps" };
            for (std::string line; std::getline(maps, line);) {
                std::istringstream fields{ line };
                std::uintptr_t     start = 0, end = 0;
                char               dash = 0;
                std::string        permissions;
                // A line starts like "7f00a000-7f00c000 r-xp". Hex extraction stops at the dash,
                // which is then read as a character, and std::hex stays in force for the second
                // number. This example gives PROT_READ | PROT_EXEC; the fourth letter, private or
                // shared, is not kept.
                if (!(fields >> std::hex >> start >> dash >> end >> permissions) || dash != '-' ||
                    permissions.size() < 3) {
                    continue;
                }
                int protection = PROT_NONE;
                protection |= permissions[0] == 'r' ? PROT_READ : 0;
                protection |= permissions[1] == 'w' ? PROT_WRITE : 0;
                protection |= permissions[2] == 'x' ? PROT_EXEC : 0;
                mappings.push_back({ start, end, protection });
            }
            return mappings;
        }

        // A power of two, which the rounding masks in ProtectedWrite depend on.
        std::uintptr_t PageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

        // A mapping exactly at `address`, or anywhere when it is 0; null,
        // with the error code, when refused.
        void* MapAt(std::uintptr_t address, std::size_t size, int protection, int flags, int file, std::uint32_t& error)
        {
            // MAP_FIXED_NOREPLACE makes the kernel refuse a range that is already in use, where
            // plain MAP_FIXED would silently replace the mappings there.
            void* block = mmap(reinterpret_cast<void*>(address), size, protection,
                flags | (address ? MAP_FIXED_NOREPLACE : 0), file, 0);
            // mmap signals failure with MAP_FAILED, which is not null, so it is translated here.
            // `error` is written on failure alone; a success leaves it as the caller had it.
            if (block == MAP_FAILED) {
                error = static_cast<std::uint32_t>(errno);
                return nullptr;
            }
            if (address && reinterpret_cast<std::uintptr_t>(block) != address) {  // a kernel that took it as a hint
                munmap(block, size);
                error = EEXIST;
                return nullptr;
            }
            return block;
        }

        // The file version lives in an ELF note owned by "FileVersion", type 1,
        // whose payload is two 32-bit words as on Windows: major << 16 | minor,
        // then patch << 16 | build.
        constexpr std::string_view versionNoteOwner{ "FileVersion" };
        constexpr std::uint32_t    versionNoteType = 1;

        // Walks the notes one after another: a header, the owner's name, then the payload, the
        // last two each padded to 4 bytes. For this owner the name takes 12 bytes with its
        // terminator and the payload 8, so with the 12-byte header the whole note takes 32.
        std::optional<std::array<std::uint16_t, 4>> VersionFromNotes(const std::vector<char>& notes)
        {
            std::size_t at = 0;
            auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{ 3 }; };
            // `at` never passes the end of the buffer, so this subtraction cannot wrap below zero.
            while (notes.size() - at >= sizeof(Elf64_Nhdr)) {
                Elf64_Nhdr header;
                // Copied out rather than cast, since the character buffer holds no Elf64_Nhdr
                // object to point at.
                std::memcpy(&header, notes.data() + at, sizeof header);
                at += sizeof header;
                const std::size_t nameSize = align4(header.n_namesz);
                const std::size_t descSize = align4(header.n_descsz);
                // The sizes come from the file. Checking the name first keeps the second
                // subtraction from wrapping, and a note that runs past the buffer ends the search.
                if (nameSize > notes.size() - at || descSize > notes.size() - at - nameSize) {
                    return std::nullopt;
                }
                // n_namesz counts the terminating null, which is dropped for the comparison: 12
                // becomes the 11 characters of the owner. A size of 0 gives an empty name instead
                // of wrapping.
                const std::string_view owner{ notes.data() + at, header.n_namesz ? header.n_namesz - 1 : 0 };
                if (header.n_type == versionNoteType && owner == versionNoteOwner && header.n_descsz == 8) {
                    std::uint32_t words[2];
                    std::memcpy(words, notes.data() + at + nameSize, sizeof words);
                    // For example, the words 0x00010006 and 0x02800000 give 1, 6, 640, 0.
                    return std::array<std::uint16_t, 4>{
                        static_cast<std::uint16_t>(words[0] >> 16), static_cast<std::uint16_t>(words[0] & 0xFFFF),
                        static_cast<std::uint16_t>(words[1] >> 16), static_cast<std::uint16_t>(words[1] & 0xFFFF)
                    };
                }
                at += nameSize + descSize;
            }
            return std::nullopt;
        }
    }

    // Hands the search to the loader's own module list; a name that matches nothing leaves the
    // result empty.
    std::optional<LoadedModule> FindModule(std::string_view fileName)
    {
        ModuleSearch search{ fileName, std::nullopt };
        dl_iterate_phdr(&VisitModule, &search);
        return search.found;
    }

    std::optional<std::filesystem::path> ModuleFileAt(std::uintptr_t address)
    {
        const auto info = ModuleInfoAt(reinterpret_cast<const void*>(address));
        if (!info || !*info->dli_fname) {
            return std::nullopt;
        }
        return std::filesystem::path{ info->dli_fname };
    }

    // Reads the file itself, so the image need not be loaded. Checks the ELF header, then tries
    // the note segments in order until one yields a version.
    std::optional<std::array<std::uint16_t, 4>> FileVersion(const std::filesystem::path& image)
    {
        std::ifstream file{ image, std::ios::binary };
        Elf64_Ehdr    header{};
        // The program header size must equal Elf64_Phdr because the loop below steps through the
        // table by that size.
        if (!file.read(reinterpret_cast<char*>(&header), sizeof header) ||
            std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
            header.e_phentsize != sizeof(Elf64_Phdr)) {
            return std::nullopt;
        }
        for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr segment{};
            file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof segment));
            if (!file.read(reinterpret_cast<char*>(&segment), sizeof segment)) {
                return std::nullopt;
            }
            // p_filesz comes from the file and sets the size of the buffer below, so a note
            // segment above 1 MiB is skipped.
            if (segment.p_type != PT_NOTE || segment.p_filesz > (1u << 20)) {
                continue;
            }
            std::vector<char> notes(segment.p_filesz);
            file.seekg(static_cast<std::streamoff>(segment.p_offset));
            if (!file.read(notes.data(), static_cast<std::streamsize>(notes.size()))) {
                return std::nullopt;
            }
            // A segment without the version note, or with a malformed one, does not end the
            // search; the next segment may still hold it.
            if (auto version = VersionFromNotes(notes)) {
                return version;
            }
        }
        return std::nullopt;
    }

    std::optional<std::filesystem::path> OwnModulePath()
    {
        auto own = OwnModule();
        if (!own) {
            return std::nullopt;
        }
        return std::filesystem::path{ own->dli_fname };
    }

    const void* OwnExport(const char* name)
    {
        auto own = OwnModule();
        if (!own) {
            return nullptr;
        }
        // The main executable reports its path as given at start; a handle to
        // it comes from a null name.
        void* handle = dlopen(own->dli_fname, RTLD_NOW | RTLD_NOLOAD);
        // RTLD_NOLOAD returns a handle only for a module that is already loaded, so this lookup
        // never loads a second copy.
        if (!handle) {
            handle = dlopen(nullptr, RTLD_NOW);
        }
        if (!handle) {
            return nullptr;
        }
        const void* symbol = dlsym(handle, name);
        // Gives back the reference that dlopen added. The symbol stays valid, because the module
        // holding this code is still loaded.
        dlclose(handle);
        return symbol;
    }

    std::optional<std::filesystem::path> DocumentsFolder()
    {
        // RedirectDocumentsFolder works through this variable, so it is consulted before HOME. An
        // empty value counts as unset.
        if (const char* documents = std::getenv("XDG_DOCUMENTS_DIR"); documents && *documents) {
            return std::filesystem::path{ documents };
        }
        if (const char* home = std::getenv("HOME"); home && *home) {
            return std::filesystem::path{ home } / "Documents";
        }
        return std::nullopt;
    }

    std::string ToNarrow(const std::filesystem::path& path)
    {
        return path.string();
    }

    void ShowMessageBox(std::string_view text, std::string_view caption)
    {
        // No desktop to show a box on: the error output is where the user looks.
        if (!caption.empty()) {
            // A string_view need not end in a null, so the length is passed as the precision.
            std::fprintf(stderr, "%.*s: ", static_cast<int>(caption.size()), caption.data());
        }
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(stderr);
    }

    void EndProcess(int exitCode)
    {
        // _exit runs no exit handlers or static destructors and does not flush the C streams, so
        // their pending text is written out first.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(exitCode);
    }

    // Resetting both fields makes a second call harmless, which the destructor relies on after an
    // explicit close or a move.
    void FileView::Close() noexcept
    {
        if (data_) {
            munmap(const_cast<std::byte*>(data_), size_);
        }
        data_ = nullptr;
        size_ = 0;
    }

    FileView::Status FileView::Open(const std::filesystem::path& path)
    {
        // Lets go of the previous view first, so every failure below leaves the object empty
        // rather than showing the old file.
        Close();
        // Without O_NONBLOCK a FIFO would wait here for a writer.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) {
            return errno == ENOENT || errno == ENOTDIR ? Status::missing : Status::cannotOpen;
        }
        struct stat info{};
        // Asks about the open descriptor, not the path, so the answer concerns the very file that
        // gets mapped even if the path is replaced meanwhile.
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return Status::cannotOpen;
        }
        if (info.st_size <= 0) {  // like Windows, an empty file has no mapping
            ::close(fd);
            return Status::cannotMap;
        }
        // The mapping keeps its own hold on the file, so the descriptor can be closed right after.
        void* view = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (view == MAP_FAILED) {
            return Status::cannotMap;
        }
        data_ = static_cast<const std::byte*>(view);
        size_ = static_cast<std::size_t>(info.st_size);
        return Status::ok;
    }

    void* OpenLibrary(const std::filesystem::path& path)
    {
        // RTLD_NOW resolves undefined functions at load, so a missing one fails here instead of at
        // its first call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded
        // later.
        return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }

    const void* LibrarySymbol(void* library, const char* name)
    {
        // glibc takes a null handle as RTLD_DEFAULT and would search the global scope, so null is
        // answered here.
        return library ? dlsym(library, name) : nullptr;
    }

    std::string LastLibraryError()
    {
        // dlerror clears the error as it reports it, so a second call without a new failure gives
        // the fallback text.
        const char* error = dlerror();
        return error ? error : "unknown error";
    }

    std::filesystem::path ExecutablePath()
    {
        std::error_code error;
        // The overload with an error code gives an empty path on failure instead of throwing.
        return std::filesystem::read_symlink("/proc/self/exe", error);
    }

    void SetEnvironment(const char* name, const std::string& value)
    {
        if (value.empty()) {
            unsetenv(name);
        } else {
            setenv(name, value.c_str(), 1);
        }
    }

    bool RedirectDocumentsFolder(const std::filesystem::path& folder)
    {
        // Later DocumentsFolder calls in this process see the change, and so do programs started
        // by RunProgram, which inherit the environment.
        return setenv("XDG_DOCUMENTS_DIR", folder.c_str(), 1) == 0;
    }

    bool QueryMemoryRegion(std::uintptr_t address, MemoryRegion& region, std::uint32_t& error)
    {
        const auto mappings = Mappings();
        if (mappings.empty()) {
            error = static_cast<std::uint32_t>(errno ? errno : ENOENT);
            return false;
        }
        // The walk needs the mappings in address order. With 0x1000-0x3000 and 0x5000-0x6000
        // mapped, address 0x4000 passes the first, moves gapStart to 0x3000, and gets the free
        // region at 0x3000 of size 0x2000.
        std::uintptr_t gapStart = 0;
        for (const auto& mapping : mappings) {
            if (address < mapping.start) {
                region = { gapStart, mapping.start - gapStart, true };
                return true;
            }
            if (address < mapping.end) {
                region = { mapping.start, mapping.end - mapping.start, false };
                return true;
            }
            gapStart = mapping.end;
        }
        // Past the last mapping, up to the top of the user address space.
        constexpr std::uintptr_t top = std::uintptr_t{ 1 } << 47;
        // When the last mapping ends at or above the top, the region is empty and not free, which
        // also keeps the subtraction from wrapping.
        region = { gapStart, gapStart < top ? top - gapStart : 0, gapStart < top };
        return true;
    }

    void* AllocateExecutableAt(std::uintptr_t address, std::size_t size, std::uint32_t& error)
    {
        return MapAt(address, size, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, error);
    }

    void ReleaseExecutable(void* block, std::size_t size)
    {
        if (block) {
            munmap(block, size);
        }
    }

    // mmap can place a block at any page boundary, so the step is one page.
    std::size_t AllocationGranularity() { return PageSize(); }

    WriteOutcome ProtectedWrite(void* address, const void* bytes, std::size_t size, std::uint32_t& error)
    {
        if (size == 0) {
            return WriteOutcome::written;
        }
        const auto start = reinterpret_cast<std::uintptr_t>(address);
        // mprotect works on whole pages. With 4096-byte pages, 4 bytes at 0x1FFE give first 0x1000
        // and last 0x3000, so both pages that the write straddles are opened.
        const auto first = start & ~(PageSize() - 1);
        const auto last = (start + size + PageSize() - 1) & ~(PageSize() - 1);

        // The previous protection of each mapping the pages touch.
        std::vector<Mapping> previous;
        // Must run before the mprotect below, which overwrites the protections recorded here. Each
        // entry is clipped to the pages being opened, so restoring leaves the rest of a larger
        // mapping alone.
        for (const auto& mapping : Mappings()) {
            if (mapping.end > first && mapping.start < last) {
                previous.push_back({ std::max(mapping.start, first), std::min(mapping.end, last), mapping.protection });
            }
        }
        const auto restore = [&previous] {
            int failure = 0;
            // Goes on after a failure so that as many pages as possible get their protection back;
            // the first error is the one returned.
            for (const auto& mapping : previous) {
                if (mprotect(reinterpret_cast<void*>(mapping.start), mapping.end - mapping.start,
                        mapping.protection) != 0 &&
                    failure == 0) {
                    failure = errno;
                }
            }
            return failure;
        };
        // PROT_EXEC stays on during the write, so code on these pages can still be executed
        // meanwhile.
        if (mprotect(reinterpret_cast<void*>(first), last - first, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
            // Saved before restore(), whose own mprotect calls can change errno.
            error = static_cast<std::uint32_t>(errno);
            // A refusal can come after the mappings before it were changed.
            restore();
            return WriteOutcome::notOpened;
        }
        std::memcpy(address, bytes, size);
        if (const int failure = restore(); failure != 0) {
            error = static_cast<std::uint32_t>(failure);
            return WriteOutcome::notRestored;
        }
        return WriteOutcome::written;
    }

    void* MapUnwritableAt(std::uintptr_t address, const void* bytes, std::size_t size, std::uint32_t& error)
    {
        // Written through one descriptor, mapped through another that is
        // opened for reading only: a shared mapping of it never becomes writable.
        const int file = memfd_create("quietpaw-unwritable", MFD_CLOEXEC);
        if (file < 0) {
            error = static_cast<std::uint32_t>(errno);
            return nullptr;
        }
        const std::string path = "/proc/self/fd/" + std::to_string(file);
        // Opening the descriptor's /proc entry makes a separate open file with its own access
        // mode; dup would share the writable one.
        const int         reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool        filled = reader >= 0 && ftruncate(file, static_cast<off_t>(size)) == 0 &&
                            pwrite(file, bytes, size, 0) == static_cast<ssize_t>(size);
        // Read before the descriptors are closed, since close can change errno. From here on MapAt
        // alone may set it again.
        error = filled ? 0 : static_cast<std::uint32_t>(errno);
        ::close(file);
        if (!filled) {
            if (reader >= 0) {
                ::close(reader);
            }
            return nullptr;
        }
        void* view = MapAt(address, size, PROT_READ | PROT_EXEC, MAP_SHARED, reader, error);
        ::close(reader);
        return view;
    }

    void UnmapUnwritable(void* view, std::size_t size) { ReleaseExecutable(view, size); }

    // The program is started directly by path, with no shell and no PATH search, so arguments
    // reach it unsplit and unexpanded.
    int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments)
    {
        std::vector<char*> argv;
        std::string        name = program.string();
        argv.push_back(name.data());
        // execv wants pointers to non-const characters, so the arguments are copied. `copies` must
        // not be resized afterwards, as argv points into its strings.
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // Puts this process's buffered text ahead of whatever the program writes to the same
        // outputs.
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t child = fork();
        if (child < 0) {
            return -1;
        }
        if (child == 0) {
            execv(name.c_str(), argv.data());
            _exit(127);
        }
        int status = 0;
        // A signal handled in this process can interrupt the wait with EINTR; the child is still
        // running then, so the wait is resumed.
        while (waitpid(child, &status, 0) < 0) {
            if (errno != EINTR) {
                return -1;
            }
        }
        // The exit code exists only after a normal exit; a child ended by a signal gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The kernel's thread ID, not the pthread_t handle; in the main thread it equals the process
    // ID.
    std::uint32_t CurrentThreadId() noexcept { return static_cast<std::uint32_t>(gettid()); }

    void YieldThread() noexcept { sched_yield(); }
}
