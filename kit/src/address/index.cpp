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

        // Offsets past the room that the dense stream may write before it
        // tests the room again, at the next word.
        constexpr std::size_t kWordSlack = 64;

        // Positions are 32-bit, the slack included.
        constexpr std::size_t kMaxPosition = std::numeric_limits<std::uint32_t>::max() - kWordSlack;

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
        room_(room), mode_(room <= kMaxPosition ? Mode::dense : Mode::list)
    {
        if (mode_ == Mode::list) {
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
        Stop          stop = Stop::done;
        if (mode_ == Mode::records) {
            stop = StreamRecords(one, held);
        } else {
            stop = wide_ ? Stream<std::uint64_t>(one, held) : Stream<std::uint32_t>(one, held);
        }
        return stop == Stop::done;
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

    // Calls `take(id, offset)` for each entry of the dense index, in order.
    template <class Take>
    void EachDense(std::size_t size, std::uint64_t wordAt, std::uint64_t lastWord, const std::uint64_t* words,
        const std::uint32_t* offsets32, const std::uint64_t* offsets64, Take take)
    {
        std::size_t position = 0;
        for (std::uint64_t w = 0; position < size; ++w) {
            for (std::uint64_t word = w == wordAt ? lastWord : words[w]; word != 0; word &= word - 1) {
                const std::uint64_t id = w * 64 + static_cast<unsigned>(std::countr_zero(word));
                take(id, offsets32 ? offsets32[position] : offsets64[position]);
                ++position;
            }
        }
    }

    // Turns the dense index into records, to go on with `next`; false when
    // its entries do not all make records.
    bool IndexBuilder::ToRecords(const DatabaseEntry& next)
    {
        if (wide_ || size_ > room_) {
            return false;
        }
        auto          records = Allocate<detail::Record<std::uint32_t>>(room_ + 1);
        std::uint64_t base = next.id;
        std::uint64_t last = 0;
        bool          fits = true;
        std::size_t   at = 0;
        EachDense(size_, wordAt_, word_, words_.get(), offsets32_.get(), nullptr,
            [&](std::uint64_t id, std::uint64_t offset) {
                if (at == 0) {
                    base = id;
                }
                fits = fits && (at == 0 || id - last <= (std::uint64_t{ 1 } << 31));
                records[at++] = { static_cast<std::uint32_t>(id - base), static_cast<std::uint32_t>(offset) };
                last = id;
            });
        if (!fits) {
            return false;
        }
        records_ = std::move(records);
        base_ = base;
        if (size_ == 0) {
            least_ = next.id;
        }
        mode_ = Mode::records;
        words_.reset();
        ranks_.reset();
        offsets32_.reset();
        return true;
    }

    // Turns what was streamed into the list, and keeps the list from here on.
    void IndexBuilder::ToList()
    {
        entries_.reserve(room_);
        if (mode_ == Mode::records) {
            // Each id is less than 2^31 past the one before: its low 32 bits
            // give the step.
            std::uint64_t id = base_;
            std::uint32_t key = 0;
            for (std::size_t at = 0; at < size_; ++at) {
                id += records_[at].key - key;
                key = records_[at].key;
                entries_.push_back({ id, records_[at].offset });
            }
        } else if (mode_ == Mode::dense) {
            EachDense(size_, wordAt_, word_, words_.get(), offsets32_.get(), offsets64_.get(),
                [this](std::uint64_t id, std::uint64_t offset) { entries_.push_back({ id, offset }); });
        }
        mode_ = Mode::list;
        words_.reset();
        ranks_.reset();
        offsets32_.reset();
        offsets64_.reset();
        records_.reset();
    }

    AddressIndex IndexBuilder::Finish()
    {
        switch (mode_) {
        case Mode::dense:
            if (size_ == 0 || (least_ - 1) / kDenseSpread <= size_) {
                return FinishDense();
            }
            break;  // ascending, but too far apart for the bitmap
        case Mode::records:
            if (auto index = FinishRecords()) {
                return std::move(*index);
            }
            break;
        case Mode::list:
            break;
        }
        ToList();
        return FinishList();
    }

    AddressIndex IndexBuilder::FinishDense()
    {
        AddressIndex index;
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

    namespace
    {
        // The shift that makes about one bucket for each kBucketEntries ids
        // of a span.
        std::uint32_t BucketShift(std::uint64_t span, std::size_t count) noexcept
        {
            const std::uint64_t buckets = std::max<std::uint64_t>(count / kBucketEntries, 1);
            std::uint32_t       shift = 0;
            while (shift < 63 && (span >> shift) >= buckets) {
                ++shift;
            }
            return shift;
        }

        // Fills starts[0..used] from the buckets of `count` entries in id
        // order, which bucketOf() gives one by one; the largest bucket's size.
        template <class BucketOf>
        std::uint32_t FillStarts(std::uint32_t* starts, std::uint64_t used, std::size_t count, BucketOf bucketOf)
        {
            std::uint32_t largest = 0;
            std::uint64_t bucket = 0;
            std::size_t   from = 0;
            starts[0] = 0;
            const auto open = [&](std::size_t at) {  // bucket + 1 starts at `at`
                starts[++bucket] = static_cast<std::uint32_t>(at);
                largest = std::max(largest, static_cast<std::uint32_t>(at - from));
                from = at;
            };
            for (std::size_t at = 0; at < count; ++at) {
                for (const std::uint64_t of = bucketOf(); bucket < of;) {
                    open(at);
                }
            }
            while (bucket < used) {
                open(count);
            }
            return largest;
        }
    }

    void IndexBuilder::SetBuckets(AddressIndex& index, std::uint32_t shift, std::uint64_t used, std::uint32_t largest,
        std::size_t count, std::uint64_t base) noexcept
    {
        index.steps_ = static_cast<std::uint32_t>(std::bit_width(largest - (largest != 0)));
        index.kind_ = AddressIndex::Kind::sparse;
        index.shift_ = shift;
        index.size_ = count;
        index.limit_ = used;
        index.base_ = base;
    }

    std::optional<AddressIndex> IndexBuilder::FinishRecords()
    {
        const std::uint64_t span = least_ - 1 - base_;
        const std::uint32_t shift = BucketShift(span, size_);
        if (shift > 32) {
            return std::nullopt;  // the low 32 bits do not tell a bucket's ids apart
        }
        AddressIndex        index;
        const std::uint64_t used = (span >> shift) + 1;
        index.starts_ = Allocate<std::uint32_t>(static_cast<std::size_t>(used + 1));
        std::uint64_t       key = 0;  // the id less base_, rebuilt step by step
        std::uint32_t       low = 0;
        std::size_t         at = 0;
        const std::uint32_t largest = FillStarts(index.starts_.get(), used, size_, [&] {
            key += records_[at].key - low;
            low = records_[at++].key;
            return key >> shift;
        });
        Shrink(records_, size_ + 1);
        records_[size_] = {};  // never found: see FindRecord
        index.records32_ = std::move(records_);
        SetBuckets(index, shift, used, largest, size_, base_);
        return index;
    }

    AddressIndex IndexBuilder::FinishList()
    {
        AddressIndex index;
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

        const std::uint32_t shift = BucketShift(span, count);
        const std::uint64_t used = (span >> shift) + 1;
        const bool          wide = shift > 32 || std::any_of(entries_.begin(), entries_.end(), [](const DatabaseEntry& e) {
            return e.offset > std::numeric_limits<std::uint32_t>::max();
        });
        index.starts_ = Allocate<std::uint32_t>(static_cast<std::size_t>(used + 1));
        std::size_t         at = 0;
        const std::uint32_t largest =
            FillStarts(index.starts_.get(), used, count, [&] { return (entries_[at++].id - base) >> shift; });
        // One record more, never found: see FindRecord.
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
        index.wide_ = wide;
        SetBuckets(index, shift, used, largest, count, base);
        return index;
    }
}
