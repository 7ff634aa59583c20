#include "index.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

namespace kit
{
    namespace
    {
        // Ids no wider apart than this on average get the bitmap, which then
        // costs at most 3 bytes per id beside the offset.
        constexpr std::uint64_t kDenseSpread = 16;

        // Entries per bucket of the sparse index, on average.
        constexpr std::uint64_t kBucketEntries = 2;

        constexpr std::size_t kMaxPosition = std::numeric_limits<std::uint32_t>::max() - 64;

        // Offsets past the room that the stream may write before it tests
        // the room again, at the next word.
        constexpr std::size_t kWordSlack = 64;

        template <class T>
        detail::Block<T> Allocate(std::size_t count)
        {
            if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
                throw std::bad_alloc{};
            }
            void* memory = std::malloc(std::max<std::size_t>(count, 1) * sizeof(T));
            if (!memory) {
                throw std::bad_alloc{};
            }
            return detail::Block<T>{ static_cast<T*>(memory) };
        }

        // Gives back what lies past the first `count` elements; the block
        // stays where it is, so nothing is copied or touched.
        template <class T>
        void Shrink(detail::Block<T>& block, std::size_t count)
        {
            if (void* smaller = std::realloc(block.get(), std::max<std::size_t>(count, 1) * sizeof(T))) {
                static_cast<void>(block.release());
                block.reset(static_cast<T*>(smaller));
            }
        }

        // The set bits of a word, in shifts and masks: std::popcount would
        // be a library call on the baseline x86-64 target.
        constexpr unsigned BitCount(std::uint64_t word) noexcept
        {
            word -= (word >> 1) & 0x5555'5555'5555'5555u;
            word = (word & 0x3333'3333'3333'3333u) + ((word >> 2) & 0x3333'3333'3333'3333u);
            word = (word + (word >> 4)) & 0x0F0F'0F0F'0F0F'0F0Fu;
            return static_cast<unsigned>((word * 0x0101'0101'0101'0101u) >> 56);
        }
        static_assert(BitCount(0) == 0 && BitCount(~std::uint64_t{ 0 }) == 64 && BitCount(0x8000'0000'0000'0001u) == 2);

        // The record of `key` among the `count` records from `first`, in a
        // search of `steps` halvings whatever the count (at most 2^steps):
        // its one loop branch is foreseen, so lookups that follow each other
        // overlap. Reads first[0] even when the count is 0, which the
        // record after the last makes safe.
        template <class Record>
        std::optional<std::uint64_t> FindRecord(const Record* first, std::uint32_t count, std::uint32_t steps,
            std::uint64_t key) noexcept
        {
            using Key = decltype(first->key);
            const auto wanted = static_cast<Key>(key);
            for (std::uint32_t step = 0; step < steps; ++step) {
                const std::uint32_t half = count / 2;
                first = first[half].key <= wanted ? first + half : first;
                count -= half;
            }
            if (count == 0 || first->key != wanted) {
                return std::nullopt;
            }
            return first->offset;
        }
    }

    namespace detail
    {
        void FreeBlock::operator()(void* block) const noexcept { std::free(block); }
    }

    std::optional<std::uint64_t> AddressIndex::Find(std::uint64_t id) const noexcept
    {
        switch (kind_) {
        case Kind::dense: {
            if (id >= limit_) {
                return std::nullopt;
            }
            const auto          at = static_cast<std::size_t>(id / 64);
            const std::uint64_t word = words_[at];
            const unsigned      bit = static_cast<unsigned>(id % 64);
            if ((word >> bit & 1) == 0) {
                return std::nullopt;
            }
            const std::size_t position = ranks_[at] + BitCount(word & ((std::uint64_t{ 1 } << bit) - 1));
            return wide_ ? offsets64_[position] : offsets32_[position];
        }
        case Kind::sparse: {
            if (id < base_) {
                return std::nullopt;
            }
            const std::uint64_t key = id - base_;
            const std::uint64_t bucket = key >> shift_;
            if (bucket >= limit_) {
                return std::nullopt;
            }
            const std::uint32_t from = starts_[bucket];
            const std::uint32_t count = starts_[bucket + 1] - from;
            return wide_ ? FindRecord(records64_.get() + from, count, steps_, key)
                         : FindRecord(records32_.get() + from, count, steps_, key);
        }
        case Kind::empty:
            break;
        }
        return std::nullopt;
    }

    std::optional<std::uint64_t> AddressDatabase::Offset(std::uint64_t id) const noexcept { return index_.Find(id); }

    IndexBuilder::IndexBuilder(std::size_t room) :
        room_(room), streaming_(room <= kMaxPosition)
    {
        if (!streaming_) {
            return;
        }
        // A dense index's last id is below kDenseSpread * (room + 1).
        wordRoom_ = room / (64 / kDenseSpread) + 1;
        words_ = Allocate<std::uint64_t>(wordRoom_);
        ranks_ = Allocate<std::uint32_t>(wordRoom_);
        offsets32_ = Allocate<std::uint32_t>(room + kWordSlack);
        ranks_[0] = 0;
    }

    // One entry, as the stream would take it; false when it cannot.
    bool IndexBuilder::Append(const DatabaseEntry& entry)
    {
        ListedEntries one{ &entry, &entry + 1 };
        DatabaseEntry held{};
        return (wide_ ? Stream<std::uint64_t>(one, held) : Stream<std::uint32_t>(one, held)) == Stop::done;
    }

    // Writes the word being filled, the empty ones after it, and the count
    // before the id's word.
    void IndexBuilder::CloseWords(std::uint64_t wordAt, std::uint64_t word, std::uint64_t wordOfId,
        std::uint32_t before)
    {
        words_[wordAt] = word;
        while (++wordAt < wordOfId) {
            words_[wordAt] = 0;
            ranks_[wordAt] = before;
        }
        ranks_[wordOfId] = before;
    }

    void IndexBuilder::Widen()
    {
        offsets64_ = Allocate<std::uint64_t>(room_ + kWordSlack);
        std::copy(offsets32_.get(), offsets32_.get() + size_, offsets64_.get());
        offsets32_.reset();
        wide_ = true;
    }

    // Turns what was streamed into the list, and keeps the list from here on.
    void IndexBuilder::Spill()
    {
        entries_.reserve(room_);
        std::size_t position = 0;
        for (std::uint64_t w = 0; position < size_; ++w) {
            for (std::uint64_t word = w == wordAt_ ? word_ : words_[w]; word != 0; word &= word - 1) {
                const std::uint64_t id = w * 64 + static_cast<unsigned>(std::countr_zero(word));
                entries_.push_back({ id, wide_ ? offsets64_[position] : offsets32_[position] });
                ++position;
            }
        }
        streaming_ = false;
        words_.reset();
        ranks_.reset();
        offsets32_.reset();
        offsets64_.reset();
    }

    void IndexBuilder::Collect(const DatabaseEntry& entry)
    {
        ascending_ = ascending_ && (entries_.empty() || entry.id >= entries_.back().id);
        entries_.push_back(entry);
    }

    AddressIndex IndexBuilder::Finish()
    {
        AddressIndex index;
        if (streaming_ && size_ != 0 && (least_ - 1) / kDenseSpread > size_) {
            Spill();  // ascending, but too far apart for the bitmap
        }
        if (streaming_) {
            if (size_ == 0) {
                return index;
            }
            words_[wordAt_] = word_;
            const auto words = static_cast<std::size_t>(wordAt_ + 1);
            Shrink(words_, words);
            Shrink(ranks_, words);
            if (wide_) {
                Shrink(offsets64_, size_);
            } else {
                Shrink(offsets32_, size_);
            }
            index.kind_ = AddressIndex::Kind::dense;
            index.wide_ = wide_;
            index.size_ = size_;
            index.limit_ = words * 64;
            index.words_ = std::move(words_);
            index.ranks_ = std::move(ranks_);
            index.offsets32_ = std::move(offsets32_);
            index.offsets64_ = std::move(offsets64_);
            return index;
        }

        // Sorted, stably: of repeated ids the first in the file comes first
        // and is the one kept.
        if (!ascending_) {
            std::stable_sort(entries_.begin(), entries_.end(),
                [](const DatabaseEntry& a, const DatabaseEntry& b) { return a.id < b.id; });
        }
        entries_.erase(std::unique(entries_.begin(), entries_.end(),
                           [](const DatabaseEntry& a, const DatabaseEntry& b) { return a.id == b.id; }),
            entries_.end());
        const std::size_t count = entries_.size();
        if (count > kMaxPosition) {
            throw std::bad_alloc{};  // positions are 32-bit
        }
        if (count == 0) {
            return index;
        }

        const std::uint64_t base = entries_.front().id;
        const std::uint64_t span = entries_.back().id - base;
        if (entries_.back().id / kDenseSpread <= count) {
            IndexBuilder  dense{ count };
            ListedEntries listed{ entries_.data(), entries_.data() + count };
            dense.Take(listed);
            return dense.Finish();
        }

        // Sparse: as many buckets as make about kBucketEntries entries each.
        const std::uint64_t buckets = std::max<std::uint64_t>(count / kBucketEntries, 1);
        std::uint32_t       shift = 0;
        while (shift < 63 && (span >> shift) >= buckets) {
            ++shift;
        }
        const std::uint64_t used = (span >> shift) + 1;
        const bool          wide = shift > 32 || std::any_of(entries_.begin(), entries_.end(), [](const DatabaseEntry& e) {
            return e.offset > std::numeric_limits<std::uint32_t>::max();
        });

        index.starts_ = Allocate<std::uint32_t>(static_cast<std::size_t>(used + 1));
        std::size_t   position = 0;
        std::uint32_t largest = 0;  // bucket
        for (std::uint64_t bucket = 0; bucket <= used; ++bucket) {
            const std::size_t from = position;
            while (position < count && (entries_[position].id - base) >> shift < bucket) {
                ++position;
            }
            largest = std::max(largest, static_cast<std::uint32_t>(position - from));
            index.starts_[bucket] = static_cast<std::uint32_t>(position);
        }
        // One record more, never found (its bucket is past the last), for
        // the search's read at an empty last bucket.
        if (wide) {
            index.records64_ = Allocate<detail::Record<std::uint64_t>>(count + 1);
            for (std::size_t i = 0; i < count; ++i) {
                index.records64_[i] = { entries_[i].id - base, entries_[i].offset };
            }
            index.records64_[count] = {};
        } else {
            index.records32_ = Allocate<detail::Record<std::uint32_t>>(count + 1);
            for (std::size_t i = 0; i < count; ++i) {
                index.records32_[i] = { static_cast<std::uint32_t>(entries_[i].id - base),
                    static_cast<std::uint32_t>(entries_[i].offset) };
            }
            index.records32_[count] = {};
        }
        index.steps_ = static_cast<std::uint32_t>(std::bit_width(largest - (largest != 0)));
        index.kind_ = AddressIndex::Kind::sparse;
        index.wide_ = wide;
        index.shift_ = shift;
        index.size_ = count;
        index.limit_ = used;
        index.base_ = base;
        return index;
    }
}
