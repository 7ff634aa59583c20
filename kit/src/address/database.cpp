// The database of the running game: where its file lies, loading it, and
// the messages of every way that can fail. The readers are in
// binary_reader.cpp and csv_reader.cpp, the lookup in index.cpp.

#include "kit/address/database.h"

#include "kit/address/module.h"
#include "kit/log/fatal.h"
#include "os/os.h"
#include "readers.h"

namespace kit
{
    namespace
    {
        // Takes 64-bit parts because those found in a file can be any number that ParseDecimal
        // accepts.
        std::string VersionText(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::uint64_t build)
        {
            return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + "." +
                   std::to_string(build);
        }

        // Being noreturn, it can end a case in Load without a break.
        [[noreturn]] void ReportCannotOpen(const std::string& path) noexcept
        {
            FatalReport("Failed to locate an appropriate address library with the path: {}\nThis means you are "
                        "missing the address library for this specific version of the game. Please continue to "
                        "the mod page for address library to download an appropriate version. If one is not "
                        "available, then it is likely that address library has not yet added support for this "
                        "version of the game.",
                path);
        }
    }

    // Shared by the readers for failures that need only an error and a text; RowCountFailure adds
    // the counts on top.
    AddressDatabase::Result DecodeFailure(DatabaseError error, std::string detail)
    {
        AddressDatabase::Result result;
        result.error = error;
        result.detail = std::move(detail);
        return result;
    }

    AddressDatabase::Result VersionMismatch(const std::uint64_t (&found)[4], const VersionQuad& expected)
    {
        return DecodeFailure(DatabaseError::versionMismatch,
            VersionText(found[0], found[1], found[2], found[3]) + " (expected " +
                VersionText(expected.major, expected.minor, expected.patch, expected.build) + ")");
    }

    AddressDatabase::Result AddressDatabase::DecodeBinary(std::span<const std::byte> bytes, const VersionQuad& expected)
    {
        // Emptied first, so that entries of an earlier decode are not carried into this one.
        index_ = {};
        return ReadBinary(bytes, expected, index_);
    }

    AddressDatabase::Result AddressDatabase::DecodeCsv(std::span<const std::byte> bytes, const VersionQuad& expected)
    {
        // ReadCsv assigns the index only on success, so without this reset a failed decode would
        // leave the entries of an earlier one in place to be found.
        index_ = {};
        return ReadCsv(bytes, expected, index_);
    }

    std::filesystem::path AddressDatabase::PathFor(Runtime runtime, const VersionQuad& version)
    {
        const std::string quad = std::to_string(version.major) + "-" + std::to_string(version.minor) + "-" +
                                 std::to_string(version.patch) + "-" + std::to_string(version.build);
        std::string name;
        switch (runtime) {
        case Runtime::AE:
            name = "versionlib-" + quad + ".bin";
            break;
        case Runtime::VR:
            name = "version-" + quad + ".csv";
            break;
        // SE shares its branch with any value outside the enumeration, so `name` is never left
        // empty.
        case Runtime::SE:
        default:
            name = "version-" + quad + ".bin";
            break;
        }
        // Forward slashes on every build, as the path appears in messages.
        return std::filesystem::path{ "Data/SKSE/Plugins/" + name };
    }

    // Returns only when the database has been decoded in full. Each failure, whether from opening
    // the file or from the decoder, ends in a fatal report, so callers have no result to check.
    void AddressDatabase::Load(const std::filesystem::path& path, Runtime runtime, const VersionQuad& version)
    {
        // Chooses both the decoder and the wording for a missing file, so the two agree on the
        // format.
        const bool        vr = runtime == Runtime::VR;
        const std::string shown = os::ToNarrow(path);

        os::FileView file;
        // Every case but `ok` ends in a report that does not return, which is why the cases have
        // no break and `bytes` is formed only from an open file.
        switch (file.Open(path)) {
        case os::FileView::Status::missing:
            if (vr) {
                FatalReport("Required VR Address Library file {} does not exist", shown);
            }
            ReportCannotOpen(shown);
        case os::FileView::Status::cannotOpen:
            ReportCannotOpen(shown);
        case os::FileView::Status::cannotMap:
            FatalReport("failed to create shared mapping");
        case os::FileView::Status::ok:
            break;
        }

        // A view into `file`, not a copy: `file` has to stay open until decoding is done, which
        // its scope ensures.
        const std::span<const std::byte> bytes{ file.data(), file.size() };
        const Result                     result = vr ? DecodeCsv(bytes, version) : DecodeBinary(bytes, version);
        // There is no default case, so a value without a case of its own drops to the report after
        // the switch.
        switch (result.error) {
        case DatabaseError::none:
            return;
        case DatabaseError::cannotOpen:
            ReportCannotOpen(shown);
        case DatabaseError::unsupportedFormat:
            FatalReport("Unsupported address library format: {}\nThis means this script extender plugin is "
                        "incompatible with the address library available for this version of the game, and thus "
                        "does not support it.",
                result.detail);
        case DatabaseError::versionMismatch:
            FatalReport("version mismatch");
        case DatabaseError::cannotMap:
            FatalReport("failed to create shared mapping");
        case DatabaseError::unhandledType:
            FatalReport("unhandled type");
        case DatabaseError::truncated:
            FatalReport("Address library {} is truncated. Please redownload.", shown);
        // For a header count of 3 and a file with four valid rows, `expected` is 3, the number
        // this message prints.
        case DatabaseError::tooManyRows:
            FatalReport("VR Address Library {} tried to exceed {} allocated entries.", shown, result.expected);
        case DatabaseError::tooFewRows:
            FatalReport("VR Address Library {} loaded only {} entries but expected {}. Please redownload.", shown,
                result.loaded, result.expected);
        }
        FatalReport("unhandled type");  // not an error this reader knows
    }

    // The one instance that GameAddressId::Address searches, built on the first call; the language
    // makes that first construction thread-safe. Load has to fill it before any nonzero id is
    // resolved, since an id that is not found is fatal.
    AddressDatabase& AddressDatabase::Get() noexcept
    {
        static AddressDatabase database;
        return database;
    }
}
