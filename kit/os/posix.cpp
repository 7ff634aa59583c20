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
#include <unistd.h>

#include <fstream>
#include <utility>
#include <vector>

namespace kit::os
{
    namespace
    {
        struct ModuleSearch
        {
            std::string_view            name;
            std::optional<LoadedModule> found;
        };

        int VisitModule(dl_phdr_info* info, std::size_t, void* data)
        {
            auto* search = static_cast<ModuleSearch*>(data);
            if (!info->dlpi_name || !*info->dlpi_name) {
                return 0;
            }
            std::filesystem::path path{ info->dlpi_name };
            if (path.filename() != search->name) {
                return 0;
            }
            search->found = LoadedModule{ static_cast<std::uintptr_t>(info->dlpi_addr), path };
            return 1;
        }

        // The module that holds this function's code.
        std::optional<Dl_info> OwnModule()
        {
            Dl_info info{};
            if (dladdr(reinterpret_cast<void*>(&OwnModule), &info) == 0 || !info.dli_fname) {
                return std::nullopt;
            }
            return info;
        }

        // The file version lives in an ELF note owned by "FileVersion", type 1,
        // whose payload is two 32-bit words as on Windows: major << 16 | minor,
        // then patch << 16 | build.
        constexpr std::string_view versionNoteOwner{ "FileVersion" };
        constexpr std::uint32_t    versionNoteType = 1;

        std::optional<std::array<std::uint16_t, 4>> VersionFromNotes(const std::vector<char>& notes)
        {
            std::size_t at = 0;
            auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{ 3 }; };
            while (notes.size() - at >= sizeof(Elf64_Nhdr)) {
                Elf64_Nhdr header;
                std::memcpy(&header, notes.data() + at, sizeof header);
                at += sizeof header;
                const std::size_t nameSize = align4(header.n_namesz);
                const std::size_t descSize = align4(header.n_descsz);
                if (nameSize > notes.size() - at || descSize > notes.size() - at - nameSize) {
                    return std::nullopt;
                }
                const std::string_view owner{ notes.data() + at, header.n_namesz ? header.n_namesz - 1 : 0 };
                if (header.n_type == versionNoteType && owner == versionNoteOwner && header.n_descsz == 8) {
                    std::uint32_t words[2];
                    std::memcpy(words, notes.data() + at + nameSize, sizeof words);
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

    std::optional<LoadedModule> FindModule(std::string_view fileName)
    {
        ModuleSearch search{ fileName, std::nullopt };
        dl_iterate_phdr(&VisitModule, &search);
        return search.found;
    }

    std::optional<std::array<std::uint16_t, 4>> FileVersion(const std::filesystem::path& image)
    {
        std::ifstream file{ image, std::ios::binary };
        Elf64_Ehdr    header{};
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
            if (segment.p_type != PT_NOTE || segment.p_filesz > (1u << 20)) {
                continue;
            }
            std::vector<char> notes(segment.p_filesz);
            file.seekg(static_cast<std::streamoff>(segment.p_offset));
            if (!file.read(notes.data(), static_cast<std::streamsize>(notes.size()))) {
                return std::nullopt;
            }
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
        if (!handle) {
            handle = dlopen(nullptr, RTLD_NOW);
        }
        if (!handle) {
            return nullptr;
        }
        const void* symbol = dlsym(handle, name);
        dlclose(handle);
        return symbol;
    }

    std::optional<std::filesystem::path> DocumentsFolder()
    {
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
            std::fprintf(stderr, "%.*s: ", static_cast<int>(caption.size()), caption.data());
        }
        std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
        std::fflush(stderr);
    }

    void EndProcess(int exitCode)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(exitCode);
    }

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
        Close();
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return Status::cannotOpen;
        }
        struct stat info{};
        if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return S_ISDIR(info.st_mode) ? Status::cannotOpen : Status::cannotMap;
        }
        if (info.st_size <= 0) {  // like Windows, an empty file has no mapping
            ::close(fd);
            return Status::cannotMap;
        }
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
        return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }

    const void* LibrarySymbol(void* library, const char* name)
    {
        return library ? dlsym(library, name) : nullptr;
    }

    std::string LastLibraryError()
    {
        const char* error = dlerror();
        return error ? error : "unknown error";
    }

    std::filesystem::path ExecutablePath()
    {
        std::error_code error;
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
        return setenv("XDG_DOCUMENTS_DIR", folder.c_str(), 1) == 0;
    }
}
