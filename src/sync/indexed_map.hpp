/*
 * Pairs a sorted map, which owns the entries, with a hash set of iterators to them. Exact lookups
 * probe the hash set and hand back the stored map iterator, while walks and range searches use the
 * map alone. An insertion changes the map first and then indexes the new entry; an erasure drops
 * the index entry first, because hashing and comparing an index entry reads the key inside the map
 * node. Where the whole content is copied or replaced by a plain map, the index is built again
 * from the map.
 */
#pragma once

// An ordered map with a hash index beside it. It is walked, compared and ordered exactly like
// std::map (ascending key order), but finding a key costs one hash probe instead of a walk down
// a tree of long text keys: with ten thousand episodes keyed by two URL-like texts each, the
// tree walk's string compares and cache misses were most of the time spent applying a
// checkpoint. The index holds iterators into the map; every structural change goes through the
// members below, which keep both in step, and values can be changed through any iterator.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace sync_model {

namespace detail {
// True for a hash that declares is_transparent. The lookups by other key types below exist just
// for such a hash, so a plain hash is not handed a type it was not written for.
template <class Hash>
concept transparent_hash = requires { typename Hash::is_transparent; };
} // namespace detail

// Hash hashes a Key; when it is transparent (names is_transparent), lookups also take any type
// it hashes that compares with Key, such as a std::string_view for a std::string key.
template <class Key, class Value, class Hash, class Compare = std::less<Key>>
class IndexedMap {
    using Map = std::map<Key, Value, Compare>;

public:
    using key_type = Key;
    using mapped_type = Value;
    using value_type = typename Map::value_type;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using key_compare = typename Map::key_compare;
    using reference = value_type&;
    using const_reference = const value_type&;
    using iterator = typename Map::iterator;
    using const_iterator = typename Map::const_iterator;
    using reverse_iterator = typename Map::reverse_iterator;
    using const_reverse_iterator = typename Map::const_reverse_iterator;

    IndexedMap() = default;
    // As in std::map, the first of several entries with an equal key stays. The index is built
    // from what the map kept, not from the list.
    IndexedMap(std::initializer_list<value_type> init) : map_(init) { rebuild(); }
    template <class It>
    IndexedMap(It first, It last) : map_(first, last) {
        rebuild();
    }
    // From a plain ordered map of the same entries.
    IndexedMap(Map map) : map_(std::move(map)) { rebuild(); }
    // Takes the map by value, so the caller chooses between copying and moving. The index is
    // emptied before the old nodes go away, so it holds no iterators to destroyed entries in
    // between.
    IndexedMap& operator=(Map map) {
        index_.clear();
        map_ = std::move(map);
        rebuild();
        return *this;
    }
    // The other map's index cannot be copied: its iterators point at the other map's nodes. A new
    // one is built over the copied entries.
    IndexedMap(const IndexedMap& other) : map_(other.map_) { rebuild(); }
    // Moving a std::map keeps its nodes, so the moved index still points at the right entries.
    IndexedMap(IndexedMap&& other) noexcept : map_(std::move(other.map_)), index_(std::move(other.index_)) {
        // The standard leaves moved-from containers in an unspecified state. Clearing both makes
        // the source an empty map that can be used again, with an index that agrees.
        other.map_.clear();
        other.index_.clear();
    }
    IndexedMap& operator=(const IndexedMap& other) {
        if (this != &other) {
            map_ = other.map_;
            rebuild();
        }
        return *this;
    }
    IndexedMap& operator=(IndexedMap&& other) noexcept {
        // Without this test, moving a map onto itself would clear its own index first and its
        // entries afterwards.
        if (this != &other) {
            index_.clear();
            map_ = std::move(other.map_);
            index_ = std::move(other.index_);
            other.map_.clear();
            other.index_.clear();
        }
        return *this;
    }
    IndexedMap& operator=(std::initializer_list<value_type> init) {
        map_ = init;
        rebuild();
        return *this;
    }

    // Handing out mutable iterators does not endanger the index: the key in a map entry is const,
    // so its hash cannot change, and the value takes no part in hashing.
    iterator begin() noexcept { return map_.begin(); }
    const_iterator begin() const noexcept { return map_.begin(); }
    const_iterator cbegin() const noexcept { return map_.cbegin(); }
    iterator end() noexcept { return map_.end(); }
    const_iterator end() const noexcept { return map_.end(); }
    const_iterator cend() const noexcept { return map_.cend(); }
    reverse_iterator rbegin() noexcept { return map_.rbegin(); }
    const_reverse_iterator rbegin() const noexcept { return map_.rbegin(); }
    reverse_iterator rend() noexcept { return map_.rend(); }
    const_reverse_iterator rend() const noexcept { return map_.rend(); }

    bool empty() const noexcept { return map_.empty(); }
    size_type size() const noexcept { return map_.size(); }
    key_compare key_comp() const { return map_.key_comp(); }
    // The entries as a plain ordered map, for reading.
    const Map& ordered() const noexcept { return map_; }

    // Dereferencing the hit gives the stored map iterator. A miss becomes the map's end(), so
    // callers compare with end() and never see an index iterator.
    iterator find(const Key& key) {
        auto hit = index_.find(key);
        return hit == index_.end() ? map_.end() : *hit;
    }
    const_iterator find(const Key& key) const {
        auto hit = index_.find(key);
        return hit == index_.end() ? map_.end() : const_iterator(*hit);
    }
    bool contains(const Key& key) const { return index_.find(key) != index_.end(); }
    size_type count(const Key& key) const { return contains(key) ? 1 : 0; }

    // Key itself is excluded so that it goes to the plain overloads, which work with any Hash.
    // Other types are hashed as they are, without building a Key first, so they must hash to the
    // same number as an equal Key.
    template <class K>
        requires(detail::transparent_hash<Hash> && !std::is_same_v<K, Key>)
    iterator find(const K& key) {
        auto hit = index_.find(key);
        return hit == index_.end() ? map_.end() : *hit;
    }
    template <class K>
        requires(detail::transparent_hash<Hash> && !std::is_same_v<K, Key>)
    const_iterator find(const K& key) const {
        auto hit = index_.find(key);
        return hit == index_.end() ? map_.end() : const_iterator(*hit);
    }
    template <class K>
        requires(detail::transparent_hash<Hash> && !std::is_same_v<K, Key>)
    bool contains(const K& key) const {
        return index_.find(key) != index_.end();
    }

    Value& at(const Key& key) {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("IndexedMap::at");
        return it->second;
    }
    const Value& at(const Key& key) const {
        auto it = find(key);
        if (it == end()) throw std::out_of_range("IndexedMap::at");
        return it->second;
    }
    // A missing key is added with a value-initialized Value, so reading through this operator can
    // grow the map. Use find or at when that is not wanted.
    Value& operator[](const Key& key) { return try_emplace(key).first->second; }
    Value& operator[](Key&& key) { return try_emplace(std::move(key)).first->second; }

    // A hash index knows no order, so the range searches walk the tree and cost what they cost in
    // a std::map.
    template <class K>
    iterator lower_bound(const K& key) {
        return map_.lower_bound(key);
    }
    template <class K>
    const_iterator lower_bound(const K& key) const {
        return map_.lower_bound(key);
    }
    iterator upper_bound(const Key& key) { return map_.upper_bound(key); }
    const_iterator upper_bound(const Key& key) const { return map_.upper_bound(key); }
    std::pair<iterator, iterator> equal_range(const Key& key) { return map_.equal_range(key); }
    std::pair<const_iterator, const_iterator> equal_range(const Key& key) const { return map_.equal_range(key); }

    // The probe comes first, so a key that is present costs no tree walk and leaves the arguments
    // unused. A new key pays for both the probe and the tree insertion.
    template <class... Args>
    std::pair<iterator, bool> try_emplace(const Key& key, Args&&... args) {
        if (auto it = find(key); it != end()) return {it, false};
        return added(map_.try_emplace(key, std::forward<Args>(args)...));
    }
    template <class... Args>
    std::pair<iterator, bool> try_emplace(Key&& key, Args&&... args) {
        // The key is moved from below this line, so a caller whose key was already present still
        // has it intact.
        if (auto it = find(key); it != end()) return {it, false};
        return added(map_.try_emplace(std::move(key), std::forward<Args>(args)...));
    }
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args) {
        // The key is not known until the entry is built from the arguments, so there is no probe
        // beforehand; the map itself detects a duplicate.
        return added(map_.emplace(std::forward<Args>(args)...));
    }
    template <class... Args>
    iterator emplace_hint(const_iterator hint, Args&&... args) {
        // std::map::emplace_hint returns just an iterator and does not tell whether it added
        // anything. A changed size does: going from 5 to 6 means a new entry to index, staying at
        // 5 means the key was there.
        const size_type before = map_.size();
        iterator it = map_.emplace_hint(hint, std::forward<Args>(args)...);
        if (map_.size() != before) index_.insert(it);
        return it;
    }
    std::pair<iterator, bool> insert(const value_type& value) { return added(map_.insert(value)); }
    std::pair<iterator, bool> insert(value_type&& value) { return added(map_.insert(std::move(value))); }
    iterator insert(const_iterator hint, const value_type& value) { return emplace_hint(hint, value); }
    iterator insert(const_iterator hint, value_type&& value) { return emplace_hint(hint, std::move(value)); }
    template <class It>
    void insert(It first, It last) {
        // Entries go in one at a time through the single insert, so each new one is indexed and an
        // entry already present keeps its value.
        for (; first != last; ++first) insert(*first);
    }
    void insert(std::initializer_list<value_type> init) { insert(init.begin(), init.end()); }
    template <class V>
    std::pair<iterator, bool> insert_or_assign(const Key& key, V&& value) {
        if (auto it = find(key); it != end()) {
            // The value is replaced in its node. The iterator in the index stays right and needs
            // no update.
            it->second = std::forward<V>(value);
            return {it, false};
        }
        return added(map_.try_emplace(key, std::forward<V>(value)));
    }
    template <class V>
    std::pair<iterator, bool> insert_or_assign(Key&& key, V&& value) {
        if (auto it = find(key); it != end()) {
            it->second = std::forward<V>(value);
            return {it, false};
        }
        return added(map_.try_emplace(std::move(key), std::forward<V>(value)));
    }

    iterator erase(iterator pos) {
        // Must come before the map erasure: finding the index entry compares keys through the
        // stored iterator, and that needs a living node.
        unindex(pos->first);
        return map_.erase(pos);
    }
    iterator erase(const_iterator pos) {
        unindex(pos->first);
        return map_.erase(pos);
    }
    iterator erase(const_iterator first, const_iterator last) {
        // The whole range leaves the index before any node is destroyed, for the same reason as in
        // the single erasure.
        for (auto it = first; it != last; ++it) unindex(it->first);
        return map_.erase(first, last);
    }
    size_type erase(const Key& key) {
        auto it = find(key);
        if (it == end()) return 0;
        // The key may be a reference into the very entry being erased, so it is not read after
        // this call.
        erase(it);
        return 1;
    }
    void clear() noexcept {
        index_.clear();
        map_.clear();
    }
    void swap(IndexedMap& other) noexcept {
        // Swapping maps keeps their nodes and the iterators to them, so each index simply travels
        // with its entries.
        map_.swap(other.map_);
        index_.swap(other.index_);
    }
    friend void swap(IndexedMap& a, IndexedMap& b) noexcept { a.swap(b); }

    // The index is derived from the map and adds nothing to compare.
    friend bool operator==(const IndexedMap& a, const IndexedMap& b) { return a.map_ == b.map_; }

private:
    // The index is a set of map iterators, hashed and compared by the key they point at, and
    // searched with a bare key.
    struct IndexHash {
        using is_transparent = void;
        // An iterator is hashed by its key, so a stored iterator and a bare key meet in the same
        // bucket.
        std::size_t operator()(const iterator& it) const { return Hash{}(it->first); }
        template <class K>
        std::size_t operator()(const K& key) const {
            return Hash{}(key);
        }
    };
    struct IndexEqual {
        using is_transparent = void;
        bool operator()(const iterator& a, const iterator& b) const { return a->first == b->first; }
        template <class K>
        bool operator()(const iterator& a, const K& b) const {
            return a->first == b;
        }
        template <class K>
        bool operator()(const K& a, const iterator& b) const {
            return a == b->first;
        }
    };

    // The flag tells whether the map took the entry. A refused duplicate must not be indexed
    // again, since its iterator is already there.
    std::pair<iterator, bool> added(std::pair<iterator, bool> result) {
        if (result.second) index_.insert(result.first);
        return result;
    }
    void unindex(const Key& key) {
        auto hit = index_.find(key);
        if (hit != index_.end()) index_.erase(hit);
    }
    void rebuild() {
        index_.clear();
        // Room for all entries is made at once, which avoids rehashing while they are added. Call
        // this after map_ has its final content.
        index_.reserve(map_.size());
        for (auto it = map_.begin(); it != map_.end(); ++it) index_.insert(it);
    }

    Map map_;
    // Holds one iterator for each entry of map_. Inserting or erasing other entries leaves
    // std::map iterators valid, so an index entry needs attention just when its own entry comes or
    // goes.
    std::unordered_set<iterator, IndexHash, IndexEqual> index_;
};

} // namespace sync_model
