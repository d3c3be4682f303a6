#pragma once

// An ordered set of dots, walked in dot order (device text, then seq) like std::set<Dot>.
// The queue's removed set only grows, by one dot per removal, and a tree of dots would cost a
// cache miss for every level and every device text it compares. Here the dots are grouped by
// device, and each device's seqs are kept in sorted runs of at most a few hundred numbers, so
// an insertion or a lookup touches a small index and one run.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/dot.hpp"

namespace sync_model {

// Sorted distinct u64 values in runs.
class SeqSet {
public:
    bool contains(std::uint64_t seq) const;
    // False when the value was there already.
    bool insert(std::uint64_t seq);
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Position of a value: run index and index inside the run.
    struct Position {
        std::size_t run = 0;
        std::size_t index = 0;
    };
    std::size_t run_count() const { return runs_.size(); }
    const std::vector<std::uint64_t>& run(std::size_t i) const { return runs_[i]; }
    // The position of `seq`, or {run_count(), 0} when absent.
    Position find(std::uint64_t seq) const;

    // Equal values, however they are split into runs.
    friend bool operator==(const SeqSet& a, const SeqSet& b);

private:
    static constexpr std::size_t max_run = 256;
    std::vector<std::vector<std::uint64_t>> runs_; // each sorted and non-empty; runs in order
    std::vector<std::uint64_t> last_;              // last_[i] == runs_[i].back()
    std::size_t size_ = 0;
};

class DotSet {
    using Devices = std::map<std::string, SeqSet, std::less<>>;

public:
    using key_type = Dot;
    using value_type = Dot;
    using size_type = std::size_t;

    // Yields dots by value: a dot is made from its device's text and a stored seq.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Dot;
        using difference_type = std::ptrdiff_t;
        using reference = Dot;
        using pointer = void;

        const_iterator() = default;
        Dot operator*() const { return Dot{device_->first, device_->second.run(run_)[index_]}; }
        struct Arrow {
            Dot dot;
            const Dot* operator->() const { return &dot; }
        };
        Arrow operator->() const { return Arrow{**this}; }
        const_iterator& operator++();
        const_iterator operator++(int) {
            auto old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.device_ == b.device_ && a.run_ == b.run_ && a.index_ == b.index_;
        }

    private:
        friend class DotSet;
        const_iterator(Devices::const_iterator device, Devices::const_iterator end, std::size_t run, std::size_t index)
            : device_(device), end_(end), run_(run), index_(index) {}
        Devices::const_iterator device_, end_;
        std::size_t run_ = 0, index_ = 0;
    };
    using iterator = const_iterator;

    DotSet() = default;
    DotSet(std::initializer_list<Dot> dots) { insert(dots.begin(), dots.end()); }
    template <class It>
    DotSet(It first, It last) {
        insert(first, last);
    }
    DotSet(const std::set<Dot>& dots) { insert(dots.begin(), dots.end()); }
    DotSet& operator=(const std::set<Dot>& dots) {
        clear();
        insert(dots.begin(), dots.end());
        return *this;
    }

    const_iterator begin() const { return devices_.empty() ? end() : const_iterator(devices_.begin(), devices_.end(), 0, 0); }
    const_iterator end() const { return const_iterator(devices_.end(), devices_.end(), 0, 0); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

    size_type size() const { return size_; }
    bool empty() const { return size_ == 0; }

    bool contains(const Dot& dot) const;
    size_type count(const Dot& dot) const { return contains(dot) ? 1 : 0; }
    const_iterator find(const Dot& dot) const;

    std::pair<const_iterator, bool> insert(const Dot& dot);
    template <class It>
    void insert(It first, It last) {
        for (; first != last; ++first) add(*first);
    }
    void insert(std::initializer_list<Dot> dots) { insert(dots.begin(), dots.end()); }
    template <class... Args>
    std::pair<const_iterator, bool> emplace(Args&&... args) {
        return insert(Dot{std::forward<Args>(args)...});
    }
    // Adds a dot; false when it was there already. Cheaper than insert (no iterator).
    bool add(const Dot& dot);
    void clear() {
        devices_.clear();
        size_ = 0;
    }

    friend bool operator==(const DotSet& a, const DotSet& b) { return a.size_ == b.size_ && a.devices_ == b.devices_; }

private:
    Devices devices_; // no device holds an empty SeqSet
    size_type size_ = 0;
};

} // namespace sync_model
