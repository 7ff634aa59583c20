#pragma once
// Building the lookup index of a database from its entries, as a reader
// decodes them.

#include "kit/address/database.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace kit
{
    // The entries of a list, as a source for IndexBuilder::Take.
    struct ListedEntries
    {
        const DatabaseEntry* at;
        const DatabaseEntry* end;

        bool Next(DatabaseEntry& entry) noexcept
        {
            if (at == end) {
                return false;
            }
            entry = *at++;
            return true;
        }
    };

    // Takes the entries in file order. While their ids come ascending and
    // dense, it writes the final index as they arrive: the bitmap word by
    // word, the counts, and the offsets in 32 bits until one needs more.
    // Ascending ids too far apart for the bitmap go straight into the sparse
    // index's 32-bit records, while each is at most 2^31 past the one
    // before and its offset fits; the buckets are counted at the end. Any
    // other input is kept as a list, sorted and indexed at the end.
    class IndexBuilder
    {
    public:
        // No more than `room` entries will come: the storage for that many is
        // taken at once, but only the part that is written is ever touched.
        explicit IndexBuilder(std::size_t room);

        // Takes every entry of `source`, a small copyable value whose
        // `bool Next(DatabaseEntry&)` gives the entries one by one and false
        // after the last. The loop that writes the index holds a copy of it,
        // so a Next inlined into it keeps the reader's state in registers;
        // `source` is left where the entries ended.
        template <class Source>
        void Take(Source& source);

        AddressIndex Finish();

    private:
        enum class Mode
        {
            dense,    // the bitmap, its counts and the offsets
            records,  // the sparse index's records, ascending
            list,
        };

        // Why a stream stopped.
        enum class Stop
        {
            done,   // at the end of the source
            widen,  // at an offset beyond 32 bits
            far,    // at an id too far on for the bitmap
            spill,  // at anything else that only the list takes
        };

        // Functions of their own, so that each loop has the registers to itself.
        template <class Offset, class Source>
        [[gnu::noinline]] Stop Stream(Source& source, DatabaseEntry& held);
        template <class Source>
        [[gnu::noinline]] Stop StreamRecords(Source& source, DatabaseEntry& held);
        template <class Source, class Put>
        Stop Walk(Source& source, DatabaseEntry& held, Put put);
        bool Append(const DatabaseEntry& entry);
        void CloseWords(std::uint64_t wordAt, std::uint64_t word, std::uint64_t wordOfId, std::uint32_t before);
        void Widen();
        bool ToRecords(const DatabaseEntry& next);
        void ToList();
        void Collect(const DatabaseEntry& entry)
        {
            ascending_ = ascending_ && (entries_.empty() || entry.id >= entries_.back().id);
            entries_.push_back(entry);
        }
        AddressIndex                FinishDense();
        std::optional<AddressIndex> FinishRecords();
        AddressIndex                FinishList();
        static void SetBuckets(AddressIndex& index, std::uint32_t shift, std::uint64_t used, std::uint32_t largest,
            std::size_t count, std::uint64_t base) noexcept;

        std::size_t room_;
        Mode        mode_;
        bool        wide_ = false;

        // While streaming: the next id must be at least least_. Dense: the
        // words before wordAt_ are written, word_ is the one being filled.
        std::size_t                  size_ = 0;
        std::uint64_t                least_ = 0;
        std::uint64_t                wordAt_ = 0;
        std::uint64_t                word_ = 0;
        std::uint64_t                wordRoom_ = 0;
        detail::Block<std::uint64_t> words_;
        detail::Block<std::uint32_t> ranks_;
        detail::Block<std::uint32_t> offsets32_;
        detail::Block<std::uint64_t> offsets64_;

        // The records: size_ of them, ids less base_.
        std::uint64_t                                base_ = 0;
        detail::Block<detail::Record<std::uint32_t>> records_;

        // Otherwise.
        std::vector<DatabaseEntry> entries_;
        bool                       ascending_ = true;
    };

    template <class Source>
    void IndexBuilder::Take(Source& source)
    {
        DatabaseEntry held{};
        while (mode_ != Mode::list) {
            Stop stop = Stop::done;
            if (mode_ == Mode::records) {
                stop = StreamRecords(source, held);
            } else {
                stop = wide_ ? Stream<std::uint64_t>(source, held) : Stream<std::uint32_t>(source, held);
            }
            if (stop == Stop::done) {
                return;
            }
            if (stop == Stop::widen) {
                Widen();
            }
            if ((stop == Stop::widen || (stop == Stop::far && ToRecords(held))) && Append(held)) {
                continue;
            }
            ToList();
            Collect(held);
        }
        DatabaseEntry entry{};
        while (source.Next(entry)) {
            Collect(entry);
        }
    }

    // The loop of both streams, on a copy of `source` in local variables:
    // a repeat is passed over (the first in the file stays), an id below the
    // last one stops it, and `put(entry, least)` takes each other entry or
    // says why not. It stops at that entry and leaves it in `held`.
    template <class Source, class Put>
    [[gnu::always_inline]] inline IndexBuilder::Stop IndexBuilder::Walk(Source& source, DatabaseEntry& held, Put put)
    {
        Source        from = source;
        std::uint64_t least = least_;
        Stop          stop = Stop::done;
        DatabaseEntry entry{};
        while (from.Next(entry)) {
            if (entry.id < least) {
                if (entry.id + 1 == least) {
                    continue;
                }
                stop = Stop::spill;
                break;
            }
            stop = put(entry, least);
            if (stop != Stop::done) {
                break;
            }
            least = entry.id + 1;  // no wrap: neither stream takes the largest id
        }
        source = from;
        held = entry;
        least_ = least;
        return stop;
    }

    // Appends to the dense index, with its state in local variables.
    template <class Offset, class Source>
    IndexBuilder::Stop IndexBuilder::Stream(Source& source, DatabaseEntry& held)
    {
        Offset* offsets = nullptr;
        if constexpr (std::is_same_v<Offset, std::uint64_t>) {
            offsets = offsets64_.get();
        } else {
            offsets = offsets32_.get();
        }
        Offset*       out = offsets + size_;
        std::uint64_t wordEnd = (wordAt_ + 1) * 64;  // the first id past the word being filled
        std::uint64_t word = word_;

        const Stop stop = Walk(source, held, [&](const DatabaseEntry& entry, std::uint64_t) {
            if (entry.id >= wordEnd) {
                // The room is tested here, once a word: the offsets have a
                // word's worth of spare places.
                const std::uint64_t wordOfId = entry.id / 64;
                const auto          before = static_cast<std::size_t>(out - offsets);
                if (wordOfId >= wordRoom_) {
                    return Stop::far;
                }
                if (before >= room_) {
                    return Stop::spill;
                }
                CloseWords(wordEnd / 64 - 1, word, wordOfId, static_cast<std::uint32_t>(before));
                wordEnd = (wordOfId + 1) * 64;
                word = 0;
            }
            if (entry.offset > std::numeric_limits<Offset>::max()) {
                return Stop::widen;
            }
            *out++ = static_cast<Offset>(entry.offset);
            word |= std::uint64_t{ 1 } << (entry.id % 64);
            return Stop::done;
        });

        size_ = static_cast<std::size_t>(out - offsets);
        wordAt_ = wordEnd / 64 - 1;
        word_ = word;
        return stop;
    }

    // Appends to the records, with their state in local variables.
    template <class Source>
    IndexBuilder::Stop IndexBuilder::StreamRecords(Source& source, DatabaseEntry& held)
    {
        using Record = detail::Record<std::uint32_t>;
        constexpr std::uint64_t kNarrow = std::numeric_limits<std::uint32_t>::max();
        constexpr std::uint64_t kStep = std::uint64_t{ 1 } << 31;
        constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

        Record* const records = records_.get();
        Record*       out = records + size_;
        Record* const full = records + room_;
        const auto    base = base_;

        const Stop stop = Walk(source, held, [&](const DatabaseEntry& entry, std::uint64_t least) {
            // At most 2^31 past the last id (least - 1) keeps the ids' low 32
            // bits enough to tell them apart, and to rebuild them. The
            // largest id is left to the list: the least after it would wrap.
            if (out == full || entry.id - least >= kStep || entry.offset > kNarrow || entry.id == kLargest) {
                return Stop::spill;
            }
            *out++ = { static_cast<std::uint32_t>(entry.id - base), static_cast<std::uint32_t>(entry.offset) };
            return Stop::done;
        });

        size_ = static_cast<std::size_t>(out - records);
        return stop;
    }
}
