#pragma once
// The one place where the kit meets the operating system. Everything outside
// this folder is the same source on every build.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kit::os
{
    // A module (executable or library) loaded in this process.
    struct LoadedModule
    {
        std::uintptr_t        base = 0;  // where its image starts
        std::filesystem::path path;      // the file it was loaded from
    };

    // The loaded module whose file name is `fileName`, if any.
    std::optional<LoadedModule> FindModule(std::string_view fileName);

    // The file of the loaded module whose image holds `address`, if any.
    std::optional<std::filesystem::path> ModuleFileAt(std::uintptr_t address);

    // The file version stamped into an executable image: major, minor, patch, build.
    std::optional<std::array<std::uint16_t, 4>> FileVersion(const std::filesystem::path& image);

    // The file of the module that holds the kit's own code (the plugin library).
    std::optional<std::filesystem::path> OwnModulePath();

    // An export of the module that holds the kit's own code, looked up by name.
    const void* OwnExport(const char* name);

    // The user's Documents folder.
    std::optional<std::filesystem::path> DocumentsFolder();

    // A path as narrow text in the system's active code page.
    std::string ToNarrow(const std::filesystem::path& path);

    // A modal box with an OK button and no owner window; an empty caption
    // leaves the system's default caption.
    void ShowMessageBox(std::string_view text, std::string_view caption);

    // Ends the process at once with the exit code; nothing after it runs.
    [[noreturn]] void EndProcess(int exitCode);

    // A read-only view of a whole regular file.
    class FileView
    {
    public:
        enum class Status
        {
            ok,
            missing,     // no file, or no folder on the way to it
            cannotOpen,  // there, but not a regular file, or not opened for reading
            cannotMap,   // opened, but not mapped into memory (an empty file, say)
        };

        FileView() = default;
        FileView(const FileView&) = delete;
        FileView& operator=(const FileView&) = delete;
        FileView(FileView&& other) noexcept;
        FileView& operator=(FileView&& other) noexcept;
        ~FileView();

        Status Open(const std::filesystem::path& path);

        const std::byte* data() const noexcept { return data_; }
        std::size_t      size() const noexcept { return size_; }

    private:
        void Close() noexcept;

        const std::byte* data_ = nullptr;
        std::size_t      size_ = 0;
    };

    // The address space, for blocks near the game's code.
    struct MemoryRegion
    {
        std::uintptr_t base = 0;
        std::size_t    size = 0;
        bool           free = false;  // neither reserved nor mapped
    };

    // The region that holds `address`; false, with the system's error code,
    // when the query fails.
    bool QueryMemoryRegion(std::uintptr_t address, MemoryRegion& region, std::uint32_t& error);

    // Readable, writable and executable memory of `size` bytes exactly at
    // `address` (a multiple of the allocation granularity); null, with the
    // system's error code, when refused.
    void* AllocateExecutableAt(std::uintptr_t address, std::size_t size, std::uint32_t& error);
    void  ReleaseExecutable(void* block, std::size_t size);

    // The step at which blocks can start.
    std::size_t AllocationGranularity();

    // What a protected write did.
    enum class WriteOutcome
    {
        written,      // the bytes are in and the pages have their previous protection back
        notOpened,    // a page could not be opened for writing: nothing written, nothing changed
        notRestored,  // the bytes are in, but a page keeps the opened protection
    };

    // Copies the bytes over `address` with the pages opened for reading,
    // writing and executing, and puts their previous protection back;
    // `error` gets the system's error code when the outcome is not `written`.
    WriteOutcome ProtectedWrite(void* address, const void* bytes, std::size_t size, std::uint32_t& error);

    // For tests, never called by the plugin: a copy of the `size` bytes
    // (whole pages) at `bytes`, readable and executable, in a read-only view
    // of a file, so that their protection cannot be opened for writing.
    // Exactly at `address` (a multiple of the allocation granularity), or
    // anywhere when it is 0; null, with the system's error code, when refused.
    void* MapUnwritableAt(std::uintptr_t address, const void* bytes, std::size_t size, std::uint32_t& error);
    void  UnmapUnwritable(void* view, std::size_t size);

    // The calling thread's system ID (as the game's locks record it).
    std::uint32_t CurrentThreadId() noexcept;

    // Lets other threads run while this one waits.
    void YieldThread() noexcept;

    // Loading libraries, for the host and the tools that stand around the plugin.
    void*       OpenLibrary(const std::filesystem::path& path);
    const void* LibrarySymbol(void* library, const char* name);
    std::string LastLibraryError();

    // Runs a program with its arguments and waits for it; its exit code, or
    // -1 when it cannot be started.
    int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments);

    // The running executable's own file.
    std::filesystem::path ExecutablePath();

    // Sets an environment variable of this process (an empty value removes it).
    void SetEnvironment(const char* name, const std::string& value);

    // Points this process's Documents folder at `folder`, where the system
    // lets a process choose it (on Linux it follows $XDG_DOCUMENTS_DIR). On
    // Windows it is the user's setting, left alone: false.
    bool RedirectDocumentsFolder(const std::filesystem::path& folder);
}
