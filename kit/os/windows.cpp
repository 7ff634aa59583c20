// Windows side of the kit's operating-system layer.

#include "os.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace kit::os
{
    namespace
    {
        std::wstring Wide(std::string_view text)
        {
            if (text.empty()) {
                return {};
            }
            const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
            std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
            if (length > 0) {
                MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
            }
            return wide;
        }

        std::optional<std::filesystem::path> ModuleFile(HMODULE module)
        {
            std::wstring buffer(MAX_PATH, L'\0');
            for (;;) {
                const DWORD length = GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
                if (length == 0) {
                    return std::nullopt;
                }
                if (length < buffer.size()) {
                    buffer.resize(length);
                    return std::filesystem::path{ buffer };
                }
                buffer.resize(buffer.size() * 2);
            }
        }

        // The module whose image holds `address`.
        HMODULE ModuleAt(const void* address)
        {
            HMODULE module = nullptr;
            if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                    static_cast<LPCWSTR>(address), &module)) {
                return nullptr;
            }
            return module;
        }

        // The module that holds this function's code.
        HMODULE OwnModule() { return ModuleAt(reinterpret_cast<const void*>(&OwnModule)); }

        std::string SystemMessage(DWORD code)
        {
            char* text = nullptr;
            const DWORD length = FormatMessageA(
                FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
            std::string message = length && text ? std::string{ text, length } : "error " + std::to_string(code);
            LocalFree(text);
            while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
                message.pop_back();
            }
            return message;
        }
    }

    std::optional<LoadedModule> FindModule(std::string_view fileName)
    {
        HMODULE module = GetModuleHandleW(Wide(fileName).c_str());
        if (!module) {
            return std::nullopt;
        }
        auto path = ModuleFile(module);
        if (!path) {
            return std::nullopt;
        }
        return LoadedModule{ reinterpret_cast<std::uintptr_t>(module), *path };
    }

    std::optional<std::filesystem::path> ModuleFileAt(std::uintptr_t address)
    {
        HMODULE module = ModuleAt(reinterpret_cast<const void*>(address));
        return module ? ModuleFile(module) : std::nullopt;
    }

    std::optional<std::array<std::uint16_t, 4>> FileVersion(const std::filesystem::path& image)
    {
        DWORD       ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(image.c_str(), &ignored);
        if (size == 0) {
            return std::nullopt;
        }
        std::vector<std::byte> data(size);
        if (!GetFileVersionInfoW(image.c_str(), 0, size, data.data())) {
            return std::nullopt;
        }
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT              length = 0;
        if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
            length < sizeof(VS_FIXEDFILEINFO)) {
            return std::nullopt;
        }
        return std::array<std::uint16_t, 4>{ HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
            HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS) };
    }

    std::optional<std::filesystem::path> OwnModulePath()
    {
        HMODULE module = OwnModule();
        return module ? ModuleFile(module) : std::nullopt;
    }

    const void* OwnExport(const char* name)
    {
        HMODULE module = OwnModule();
        return module ? reinterpret_cast<const void*>(GetProcAddress(module, name)) : nullptr;
    }

    std::optional<std::filesystem::path> DocumentsFolder()
    {
        PWSTR path = nullptr;
        const HRESULT result = SHGetKnownFolderPath(FOLDERID_Documents, KF_FLAG_DEFAULT, nullptr, &path);
        std::optional<std::filesystem::path> folder;
        if (SUCCEEDED(result) && path && *path) {
            folder = std::filesystem::path{ path };
        }
        CoTaskMemFree(path);
        return folder;
    }

    std::string ToNarrow(const std::filesystem::path& path)
    {
        const std::wstring& wide = path.native();
        if (wide.empty()) {
            return {};
        }
        const int length = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
            nullptr, nullptr);
        std::string narrow(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
        if (length > 0) {
            WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), length, nullptr,
                nullptr);
        }
        return narrow;
    }

    void ShowMessageBox(std::string_view text, std::string_view caption)
    {
        const std::string body{ text };
        const std::string title{ caption };
        // Also on the error output, for a console that has no desktop.
        std::fprintf(stderr, "%s%s%s\n", title.c_str(), title.empty() ? "" : ": ", body.c_str());
        std::fflush(stderr);
        MessageBoxA(nullptr, body.c_str(), title.empty() ? nullptr : title.c_str(), MB_OK);
    }

    void EndProcess(int exitCode)
    {
        std::fflush(stdout);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
        // TerminateProcess does not return for the current process.
        std::_Exit(exitCode);
    }

    void FileView::Close() noexcept
    {
        if (data_) {
            UnmapViewOfFile(data_);
        }
        data_ = nullptr;
        size_ = 0;
    }

    FileView::Status FileView::Open(const std::filesystem::path& path)
    {
        Close();
        // A folder is refused here (that takes FILE_FLAG_BACKUP_SEMANTICS).
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Status::missing
                                                                                  : Status::cannotOpen;
        }
        if (GetFileType(file) != FILE_TYPE_DISK) {  // a pipe or a device
            CloseHandle(file);
            return Status::cannotOpen;
        }
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file, &size) || size.QuadPart <= 0 ||
            static_cast<unsigned long long>(size.QuadPart) > SIZE_MAX) {
            CloseHandle(file);
            return Status::cannotMap;
        }
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        CloseHandle(file);
        if (!mapping) {
            return Status::cannotMap;
        }
        const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
        CloseHandle(mapping);
        if (!view) {
            return Status::cannotMap;
        }
        data_ = static_cast<const std::byte*>(view);
        size_ = static_cast<std::size_t>(size.QuadPart);
        return Status::ok;
    }

    void* OpenLibrary(const std::filesystem::path& path)
    {
        return reinterpret_cast<void*>(LoadLibraryW(path.c_str()));
    }

    const void* LibrarySymbol(void* library, const char* name)
    {
        return library ? reinterpret_cast<const void*>(GetProcAddress(static_cast<HMODULE>(library), name)) : nullptr;
    }

    std::string LastLibraryError() { return SystemMessage(GetLastError()); }

    std::filesystem::path ExecutablePath()
    {
        auto path = ModuleFile(nullptr);
        return path ? *path : std::filesystem::path{};
    }

    void SetEnvironment(const char* name, const std::string& value)
    {
        _putenv_s(name, value.c_str());
    }

    bool RedirectDocumentsFolder(const std::filesystem::path&) { return false; }

    bool QueryMemoryRegion(std::uintptr_t address, MemoryRegion& region, std::uint32_t& error)
    {
        MEMORY_BASIC_INFORMATION information{};
        if (VirtualQuery(reinterpret_cast<LPCVOID>(address), &information, sizeof information) == 0) {
            error = GetLastError();
            return false;
        }
        region = { reinterpret_cast<std::uintptr_t>(information.BaseAddress), information.RegionSize,
            information.State == MEM_FREE };
        return true;
    }

    void* AllocateExecutableAt(std::uintptr_t address, std::size_t size, std::uint32_t& error)
    {
        void* block = VirtualAlloc(reinterpret_cast<LPVOID>(address), size, MEM_COMMIT | MEM_RESERVE,
            PAGE_EXECUTE_READWRITE);
        if (!block) {
            error = GetLastError();
        }
        return block;
    }

    void ReleaseExecutable(void* block, std::size_t)
    {
        if (block) {
            VirtualFree(block, 0, MEM_RELEASE);
        }
    }

    std::size_t AllocationGranularity()
    {
        SYSTEM_INFO information{};
        GetSystemInfo(&information);
        return information.dwAllocationGranularity;
    }

    WriteOutcome ProtectedWrite(void* address, const void* bytes, std::size_t size, std::uint32_t& error)
    {
        if (size == 0) {
            return WriteOutcome::written;
        }
        SYSTEM_INFO information{};
        GetSystemInfo(&information);
        const std::uintptr_t page = information.dwPageSize;
        const auto           start = reinterpret_cast<std::uintptr_t>(address);
        const auto           first = start & ~(page - 1);
        const auto           last = (start + size + page - 1) & ~(page - 1);

        // Page by page, so each page gets its own protection back.
        std::vector<DWORD> previous;
        const auto         restore = [&] {
            DWORD failure = 0;
            for (std::size_t i = 0; i < previous.size(); ++i) {
                DWORD ignored = 0;
                if (!VirtualProtect(reinterpret_cast<LPVOID>(first + i * page), page, previous[i], &ignored) &&
                    failure == 0) {
                    failure = GetLastError();
                }
            }
            return failure;
        };
        for (auto at = first; at < last; at += page) {
            DWORD old = 0;
            if (!VirtualProtect(reinterpret_cast<LPVOID>(at), page, PAGE_EXECUTE_READWRITE, &old)) {
                error = GetLastError();
                restore();
                return WriteOutcome::notOpened;
            }
            previous.push_back(old);
        }
        std::memcpy(address, bytes, size);
        if (const DWORD failure = restore(); failure != 0) {
            error = failure;
            return WriteOutcome::notRestored;
        }
        return WriteOutcome::written;
    }

    void* MapUnwritableAt(std::uintptr_t address, const void* bytes, std::size_t size, std::uint32_t& error)
    {
        // A temporary file, gone with its last handle; the view of an
        // execute-read section never becomes writable.
        wchar_t folder[MAX_PATH + 1];
        wchar_t name[MAX_PATH + 1];
        if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"qp", 0, name) == 0) {
            error = GetLastError();
            return nullptr;
        }
        HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE, FILE_SHARE_READ, nullptr,
            CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            DeleteFileW(name);
            return nullptr;
        }
        DWORD written = 0;
        if (size > MAXDWORD || !WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) ||
            written != size) {
            error = GetLastError();
            CloseHandle(file);
            return nullptr;
        }
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_EXECUTE_READ, 0, 0, nullptr);
        error = mapping ? 0 : GetLastError();
        CloseHandle(file);
        if (!mapping) {
            return nullptr;
        }
        void* view = MapViewOfFileEx(mapping, FILE_MAP_READ | FILE_MAP_EXECUTE, 0, 0, size,
            reinterpret_cast<LPVOID>(address));
        error = view ? 0 : GetLastError();
        CloseHandle(mapping);
        return view;
    }

    void UnmapUnwritable(void* view, std::size_t)
    {
        if (view) {
            UnmapViewOfFile(view);
        }
    }

    int RunProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments)
    {
        // Each argument quoted, as the runtime's command-line parser reads it back.
        auto quoted = [](const std::wstring& text) {
            std::wstring out = L"\"";
            std::size_t  backslashes = 0;
            for (wchar_t c : text) {
                if (c == L'\\') {
                    ++backslashes;
                    continue;
                }
                out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
                backslashes = 0;
                out.push_back(c);
            }
            out.append(backslashes * 2, L'\\');
            return out + L"\"";
        };
        std::wstring commandLine = quoted(program.native());
        for (const auto& argument : arguments) {
            commandLine += L" " + quoted(Wide(argument));
        }
        std::fflush(stdout);
        std::fflush(stderr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                &process)) {
            return -1;
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return static_cast<int>(code);
    }

    std::uint32_t CurrentThreadId() noexcept { return GetCurrentThreadId(); }

    void YieldThread() noexcept { SwitchToThread(); }
}
