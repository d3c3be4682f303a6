/*
 * Keeps dots as one sorted set of numbers per device and walks them in order. An insertion or
 * lookup first finds the device in the map, then searches last_ for the one run that matters, then
 * searches inside that run. last_ must follow each change to a run, because both searches choose
 * the run by it. The iterator steps through index, run and device in turn, and relies on there
 * being no empty run and no empty device.
 */
#include "sync/dot_set.hpp"

#include <algorithm>

namespace sync_model {

SeqSet::Position SeqSet::find(std::uint64_t seq) const {
    // The first run whose last value is not below seq is the only one that can hold it.
    auto r = std::lower_bound(last_.begin(), last_.end(), seq);
    if (r == last_.end()) return {runs_.size(), 0};
    std::size_t run = static_cast<std::size_t>(r - last_.begin());
    const auto& values = runs_[run];
    auto v = std::lower_bound(values.begin(), values.end(), seq);
    if (v == values.end() || *v != seq) return {runs_.size(), 0};
    return {run, static_cast<std::size_t>(v - values.begin())};
}

bool SeqSet::contains(std::uint64_t seq) const { return find(seq).run != runs_.size(); }

bool SeqSet::insert(std::uint64_t seq) {
    if (runs_.empty()) {
        runs_.push_back({seq});
        last_.push_back(seq);
        size_ = 1;
        return true;
    }
    // A seq that falls between two runs goes to the front of the later one: with runs ending at 10
    // and 20, 15 joins the second.
    auto r = std::lower_bound(last_.begin(), last_.end(), seq);
    // Past every run's end: it joins the last run, the common case of a recent seq.
    std::size_t run = r == last_.end() ? runs_.size() - 1 : static_cast<std::size_t>(r - last_.begin());
    auto& values = runs_[run];
    auto v = std::lower_bound(values.begin(), values.end(), seq);
    if (v != values.end() && *v == seq) return false;
    values.insert(v, seq);
    last_[run] = values.back();
    ++size_;
    // At 257 values the run is split: the lower 128 stay and the upper 129 become the next run.
    // upper.back() is read before upper is moved away.
    if (values.size() > max_run) {
        std::vector<std::uint64_t> upper(values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
        values.resize(values.size() / 2);
        last_[run] = values.back();
        last_.insert(last_.begin() + static_cast<std::ptrdiff_t>(run + 1), upper.back());
        runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(run + 1), std::move(upper));
    }
    return true;
}

bool operator==(const SeqSet& a, const SeqSet& b) {
    if (a.size_ != b.size_) return false;
    // Walk both in order; their runs may be split at different places.
    std::size_t ar = 0, ai = 0, br = 0, bi = 0;
    while (ar < a.runs_.size() && br < b.runs_.size()) {
        if (a.runs_[ar][ai] != b.runs_[br][bi]) return false;
        if (++ai == a.runs_[ar].size()) ++ar, ai = 0;
        if (++bi == b.runs_[br].size()) ++br, bi = 0;
    }
    return ar == a.runs_.size() && br == b.runs_.size();
}

DotSet::const_iterator& DotSet::const_iterator::operator++() {
    const SeqSet& seqs = device_->second;
    if (++index_ < seqs.run(run_).size()) return *this;
    index_ = 0;
    if (++run_ < seqs.run_count()) return *this;
    // Run and index are back at 0 here, so stepping past the last dot compares equal to end().
    run_ = 0;
    ++device_; // no device holds an empty set, so the next one starts with a value
    return *this;
}

bool DotSet::contains(const Dot& dot) const {
    auto d = devices_.find(dot.device);
    return d != devices_.end() && d->second.contains(dot.seq);
}

DotSet::const_iterator DotSet::find(const Dot& dot) const {
    auto d = devices_.find(dot.device);
    if (d == devices_.end()) return end();
    auto p = d->second.find(dot.seq);
    if (p.run == d->second.run_count()) return end();
    return const_iterator(d, devices_.end(), p.run, p.index);
}

bool DotSet::add(const Dot& dot) {
    auto d = devices_.lower_bound(dot.device);
    // The new set is empty just until the insert below, which cannot fail on an empty set, so no
    // empty device stays behind.
    if (d == devices_.end() || d->first != dot.device) d = devices_.emplace_hint(d, dot.device, SeqSet{});
    if (!d->second.insert(dot.seq)) return false;
    ++size_;
    return true;
}

std::pair<DotSet::const_iterator, bool> DotSet::insert(const Dot& dot) {
    bool added = add(dot);
    // Looked up after the insertion, since a split may have moved the dot to another run.
    return {find(dot), added};
}

} // namespace sync_model
