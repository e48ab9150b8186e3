#pragma once
// Sorting a long vector by a 64-bit key (a hash) in a few passes over it, without a
// comparison: the million hashes of a record's keys sort several times faster so.
// Stable; it takes a second vector of the same size while it works.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

template <typename T, typename Key> void SortByKey(std::vector<T>& items, Key key)
{
    // Below this a sort by comparisons is as fast and needs no second vector.
    constexpr size_t kShortest = size_t(1) << 12;
    if (items.size() < kShortest) {
        std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
        return;
    }
    constexpr int kDigitBits = 11;
    constexpr int kPasses = (64 + kDigitBits - 1) / kDigitBits;
    constexpr size_t kBuckets = size_t(1) << kDigitBits;
    constexpr std::uint64_t kDigitMask = kBuckets - 1;
    std::vector<std::array<size_t, kBuckets>> counts(kPasses);
    for (const T& item : items) {
        const std::uint64_t value = key(item);
        for (int pass = 0; pass < kPasses; ++pass)
            ++counts[size_t(pass)][(value >> (pass * kDigitBits)) & kDigitMask];
    }
    std::vector<T> sorted(items.size());
    for (int pass = 0; pass < kPasses; ++pass) {
        std::array<size_t, kBuckets>& count = counts[size_t(pass)];
        // A digit that all items share orders nothing.
        if (std::find(count.begin(), count.end(), items.size()) != count.end())
            continue;
        size_t next = 0;
        for (size_t& bucket : count)
            next += std::exchange(bucket, next);
        for (const T& item : items)
            sorted[count[(key(item) >> (pass * kDigitBits)) & kDigitMask]++] = item;
        items.swap(sorted);
    }
}
