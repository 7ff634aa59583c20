// The CSV of VR: a header line "<rows>,<major>.<minor>.<patch>.<build>",
// then one "<decimal id>,<hex offset>" row per line.

#include "index.h"
#include "readers.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace kit
{
    namespace
    {
        // Whole-text unsigned numbers; false on anything else or overflow.
        bool ParseDecimal(std::string_view text, std::uint64_t& value) noexcept
        {
            // Empty text has to fail here, because the loop would pass over nothing and report it
            // as 0.
            if (text.empty()) {
                return false;
            }
            value = 0;
            for (const char c : text) {
                if (c < '0' || c > '9') {
                    return false;
                }
                const auto digit = static_cast<std::uint64_t>(c - '0');
                // Tested before multiplying, since unsigned arithmetic wraps silently. The largest
                // value is 18446744073709551615: after 1844674407370955161 a digit of 5 still
                // fits, but for 6 the quotient drops to 1844674407370955160 and the text is
                // refused.
                if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                    return false;
                }
                value = value * 10 + digit;
            }
            return true;
        }

        // The hex counterpart of ParseDecimal, with an optional 0x or 0X and digits in either
        // case. After a false return `value` may hold a partial number, so it is to be used only
        // after true.
        bool ParseHex(std::string_view text, std::uint64_t& value) noexcept
        {
            if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
                text.remove_prefix(2);
            }
            // Sixteen digits fill 64 bits exactly, so this length test replaces an overflow check
            // in the loop. Leading zeros count towards the sixteen, and a bare 0x is empty by now
            // and fails.
            if (text.empty() || text.size() > 16) {
                return false;
            }
            value = 0;
            for (const char c : text) {
                unsigned digit = 0;
                if (c >= '0' && c <= '9') {
                    digit = static_cast<unsigned>(c - '0');
                } else if (c >= 'a' && c <= 'f') {
                    digit = static_cast<unsigned>(c - 'a' + 10);
                } else if (c >= 'A' && c <= 'F') {
                    digit = static_cast<unsigned>(c - 'A' + 10);
                } else {
                    return false;
                }
                // The shift binds tighter than the or: for "1A" the value goes from 1 to 0x10 |
                // 10, which is 0x1A.
                value = value << 4 | digit;
            }
            return true;
        }

        // Splits `text` at its first `separator`; false when there is none.
        bool SplitAt(std::string_view text, char separator, std::string_view& head, std::string_view& tail) noexcept
        {
            const auto at = text.find(separator);
            if (at == std::string_view::npos) {
                return false;
            }
            // `text` is a copy of the view, so a caller may pass one variable as both source and
            // tail, as ReadCsv does with `rest`.
            head = text.substr(0, at);
            tail = text.substr(at + 1);
            return true;
        }

        // The header as the message shows it: at most 64 characters, each one
        // printable.
        std::string HeaderDetail(std::string_view line)
        {
            std::string shown{ line.substr(0, 64) };
            for (char& c : shown) {
                // Where char is signed, bytes from 0x80 up are negative and fail the first test;
                // where it is unsigned, the second one catches them.
                if (c < 0x20 || c > 0x7E) {
                    c = '?';
                }
            }
            return shown;
        }

        bool IsBlank(std::string_view line) noexcept
        {
            return line.find_first_not_of(" \t") == std::string_view::npos;
        }

        // Line by line over the text; the line end (LF, or CRLF) is dropped.
        class Lines
        {
        public:
            explicit Lines(std::string_view text) noexcept : rest_(text) {}

            bool Next(std::string_view& line) noexcept
            {
                // A final line end gives no extra empty line after it, as nothing is left by then.
                if (rest_.empty()) {
                    return false;
                }
                const auto end = rest_.find('\n');
                // With no LF left, `end` is npos and substr takes the whole remainder, so a last
                // line without a line end is still read.
                line = rest_.substr(0, end);
                rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.remove_suffix(1);
                }
                return true;
            }

            std::size_t remaining() const noexcept { return rest_.size(); }

        private:
            std::string_view rest_;
        };

        // The rows after the header, one by one: blank lines and lines that
        // are not rows are passed over, and no more than `count` rows are read.
        class Rows
        {
        public:
            // The position is copied, so reading rows does not advance the caller's own Lines.
            Rows(Lines lines, std::uint64_t count) noexcept : lines_(lines), count_(count) {}

            bool Next(DatabaseEntry& entry) noexcept
            {
                std::string_view line;
                while (!beyond_ && lines_.Next(line)) {
                    std::string_view idText;
                    std::string_view offsetText;
                    std::uint64_t    id = 0;
                    std::uint64_t    offset = 0;
                    if (IsBlank(line) || !SplitAt(line, ',', idText, offsetText) || !ParseDecimal(idText, id) ||
                        !ParseHex(offsetText, offset)) {
                        continue;  // not a row: left out of the count
                    }
                    // Tested only once a line has parsed as a row, so blank or malformed lines
                    // after the last counted row do no harm. With a count of 2, the third valid
                    // row sets beyond_ and is not handed out, and the flag keeps later calls at
                    // false.
                    if (rows_ == count_) {
                        beyond_ = true;
                        break;
                    }
                    ++rows_;
                    entry = { id, offset };
                    return true;
                }
                return false;
            }

            std::uint64_t rows() const noexcept { return rows_; }
            bool          beyond() const noexcept { return beyond_; }  // a row after the count's last

        private:
            Lines         lines_;
            std::uint64_t count_;
            std::uint64_t rows_ = 0;
            bool          beyond_ = false;
        };

        // Adds the two counts to a plain failure, because AddressDatabase::Load prints them in its
        // messages about row counts.
        AddressDatabase::Result RowCountFailure(DatabaseError error, std::string detail, std::uint64_t loaded,
            std::uint64_t expected)
        {
            AddressDatabase::Result result = DecodeFailure(error, std::move(detail));
            result.expected = expected;
            result.loaded = loaded;
            return result;
        }
    }

    AddressDatabase::Result ReadCsv(std::span<const std::byte> bytes, const VersionQuad& expected,
        AddressIndex& index)
    {
        Lines lines{ std::string_view{ reinterpret_cast<const char*>(bytes.data()), bytes.size() } };

        std::string_view header;
        // The result can be ignored: empty input leaves `header` empty, SplitAt then finds no
        // comma, and the file is reported as an unsupported format.
        lines.Next(header);
        std::uint64_t    count = 0;
        std::uint64_t    version[4] = {};
        std::string_view countText;
        std::string_view rest;
        bool             parsed = SplitAt(header, ',', countText, rest) && ParseDecimal(countText, count);
        for (int part = 0; parsed && part < 4; ++part) {
            std::string_view partText = rest;
            if (part < 3) {
                // The first three parts end at a dot and the fourth takes all that is left. A
                // header with three parts fails here for want of a dot, and one with five fails in
                // ParseDecimal, which refuses the dot left in the last part.
                parsed = SplitAt(rest, '.', partText, rest);
            }
            parsed = parsed && ParseDecimal(partText, version[part]);
        }
        if (!parsed) {
            return DecodeFailure(DatabaseError::unsupportedFormat, HeaderDetail(header));
        }
        if (version[0] != expected.major || version[1] != expected.minor || version[2] != expected.patch ||
            version[3] != expected.build) {
            return VersionMismatch(version, expected);
        }

        // The count is not trusted for memory: a row takes three bytes, and
        // all but the last a line end as well.
        const auto   room = static_cast<std::size_t>(std::min<std::uint64_t>(count, lines.remaining() / 4 + 1));
        // Seven bytes left, as in "1,2", LF, "3,4", give room for 7 / 4 + 1 = 2 rows, however
        // large the header's count is.
        IndexBuilder builder{ room };
        Rows         rows{ lines, count };
        builder.Take(rows);
        // Both checks read what `rows` tallied while the builder drew from it, so they must come
        // after Take.
        if (rows.beyond()) {
            return RowCountFailure(DatabaseError::tooManyRows, std::to_string(count), count, count);
        }
        if (rows.rows() < count) {
            return RowCountFailure(DatabaseError::tooFewRows,
                std::to_string(rows.rows()) + " of " + std::to_string(count), rows.rows(), count);
        }

        // Assigned only once every check has passed, so a failure leaves the caller's index as it
        // was. The count is of rows, not of distinct ids: a repeated id counts each time.
        index = builder.Finish();
        AddressDatabase::Result result;
        result.expected = count;
        result.loaded = count;
        return result;
    }
}
