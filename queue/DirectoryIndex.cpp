/*
 * Caches, for each directory, which numbered names are taken and which lock files exist, kept
 * current through a platform directory watch. Each query goes through Prepare, which drains
 * pending changes with ApplyChanges and, when needed, starts a watch and discards listing-derived
 * state. NumbersFor and HasLock then list the directory lazily, once per prefix/extension key or
 * once for locks. Reservations sit in the same Numbers record but Invalidate never clears them, so
 * names still on their way in stay held across relistings.
 */
#include "queue/DirectoryIndex.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/DirectoryWatch.h"
#include "platform/TextCase.h"

namespace korvane {

namespace {

bool IsLockName(std::string_view name) {
    return name.size() >= 4 && EqualsNoCase(name.substr(name.size() - 4), ".lck");
}

// Calls f(name) for every entry of dir.
template <typename F>
void ForEachName(const std::string& dir, F f) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string& path = it->path().native();
        std::size_t slash = path.rfind('/');
        f(slash == std::string::npos ? path : path.substr(slash + 1));
    }
}

}  // namespace

DirectoryIndex::DirectoryIndex() : watch_(std::make_unique<platform::DirectoryWatch>()) {}

DirectoryIndex::~DirectoryIndex() = default;

DirectoryIndex& DirectoryIndex::Shared() {
    static DirectoryIndex index;
    return index;
}

long DirectoryIndex::NumberIn(const std::string& name, const std::string& prefix,
                              const std::string& extension) {
    // Prefix and extension must leave room for at least four digits.
    if (name.size() < prefix.size() + extension.size() + 4) return -1;
    if (name.compare(0, prefix.size(), prefix) != 0) return -1;
    if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) return -1;
    std::size_t count = name.size() - prefix.size() - extension.size();
    // At most nine digits, so the value (up to 999,999,999) fits in a long.
    if (count > 9) return -1;
    long n = 0;
    for (std::size_t i = 0; i < count; ++i) {
        char c = name[prefix.size() + i];
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    // "%04d" writes at least four digits and no other leading zeros.
    if (count > 4 && name[prefix.size()] == '0') return -1;
    return n;
}

namespace {

// Forgets what a listing told; reservations are ours and stay.
template <typename DirT>
void Invalidate(DirT& d) {
    // Clearing listed makes the next NumbersFor list again; lowest returns to 0 because a
    // relisting may show freed numbers below it.
    d.exact = false;
    d.locksListed = false;
    d.locks.clear();
    d.listed.clear();
    for (auto& [key, numbers] : d.numbers) {
        numbers.used.clear();
        numbers.lowest = 0;
    }
}

}  // namespace

void DirectoryIndex::ApplyChanges() {
    std::vector<platform::DirectoryWatch::Change> changes;
    std::vector<int> ended;
    // Changes were lost, so every directory lists afresh; after this, exact is false and the
    // changes below are skipped.
    if (!watch_->Drain(changes, ended)) {
        for (auto& [path, d] : dirs_) Invalidate(d);
    }
    if (changes.empty() && ended.empty()) return;
    for (auto& [path, d] : dirs_) {
        if (d.watch < 0) continue;
        for (int id : ended) {
            if (id == d.watch) {
                // The watch is gone; the next Prepare watches and lists again.
                d.watch = -1;
                Invalidate(d);
            }
        }
        // Unlisted state is not patched, since the next Prepare replaces it anyway.
        if (d.watch < 0 || !d.exact) continue;
        for (const auto& change : changes) {
            if (change.watch != d.watch) continue;
            // Lock changes are applied only once HasLock has listed; before that the next HasLock
            // lists.
            if (d.locksListed && IsLockName(change.name)) {
                if (change.removed) {
                    d.locks.erase(ToLowerAscii(change.name));
                } else {
                    d.locks.insert(ToLowerAscii(change.name));
                }
            }
            // Only keys already listed are updated; a key not yet listed reads the directory on
            // first use.
            for (const auto& key : d.listed) {
                long n = NumberIn(change.name, key.first, key.second);
                if (n < 0) continue;
                Numbers& numbers = d.numbers[key];
                if (change.removed) {
                    numbers.used.erase(n);
                    // lowest 12 and KV0005.MSG removed gives lowest 5, so LowestFree scans from 5
                    // again.
                    if (n < numbers.lowest) numbers.lowest = n;
                } else {
                    numbers.used.insert(n);
                }
            }
        }
    }
}

DirectoryIndex::Dir& DirectoryIndex::Prepare(const std::string& dir) {
    ApplyChanges();
    Dir& d = dirs_[dir];
    if (d.watch < 0) {
        // The watch starts before the listing, so nothing between the two is missed.
        d.watch = watch_->Add(dir);
        Invalidate(d);
    }
    // Add failed with -1; invalidating on every call makes each question list the directory.
    if (d.watch < 0) {
        Invalidate(d);  // unwatched: every question lists afresh
    } else if (!d.exact) {
        Invalidate(d);
        d.exact = true;
    }
    return d;
}

DirectoryIndex::Numbers& DirectoryIndex::NumbersFor(Dir& d, const std::string& dir,
                                                    const std::string& prefix,
                                                    const std::string& extension) {
    auto key = std::make_pair(prefix, extension);
    Numbers& numbers = d.numbers[key];
    if (d.listed.count(key) == 0) {
        numbers.used.clear();
        numbers.lowest = 0;
        ForEachName(dir, [&](const std::string& name) {
            long n = NumberIn(name, prefix, extension);
            if (n >= 0) numbers.used.insert(n);
        });
        d.listed.insert(key);
    }
    return numbers;
}

long DirectoryIndex::LowestFree(const std::string& dir, const std::string& prefix,
                                const std::string& extension) {
    Dir& d = Prepare(dir);
    Numbers& numbers = NumbersFor(d, dir, prefix, extension);
    // used {0,1,3} and reserved {2}, starting from 0, gives 4.
    while (numbers.used.count(numbers.lowest) != 0 || numbers.reserved.count(numbers.lowest) != 0)
        ++numbers.lowest;
    return numbers.lowest;
}

void DirectoryIndex::MarkUsed(const std::string& dir, const std::string& prefix,
                              const std::string& extension, long number) {
    Dir& d = Prepare(dir);
    // lowest is left as is; LowestFree's scan steps over the new number.
    NumbersFor(d, dir, prefix, extension).used.insert(number);
}

void DirectoryIndex::Reserve(const std::string& dir, const std::string& prefix,
                             const std::string& extension, long number) {
    // No Prepare here; a multiset, so a number reserved twice needs two Release calls.
    dirs_[dir].numbers[std::make_pair(prefix, extension)].reserved.insert(number);
}

void DirectoryIndex::Release(const std::string& dir, const std::string& prefix,
                             const std::string& extension, long number) {
    Numbers& numbers = dirs_[dir].numbers[std::make_pair(prefix, extension)];
    auto it = numbers.reserved.find(number);
    if (it == numbers.reserved.end()) return;
    numbers.reserved.erase(it);
    // The freed number becomes the start of the next scan when it lies below lowest.
    if (number < numbers.lowest) numbers.lowest = number;
}

bool DirectoryIndex::HasLock(const std::string& dir, const std::string& lockName) {
    Dir& d = Prepare(dir);
    if (!d.locksListed) {
        d.locks.clear();
        ForEachName(dir, [&](const std::string& name) {
            if (IsLockName(name)) d.locks.insert(ToLowerAscii(name));
        });
        d.locksListed = true;
    }
    // Both sides lower-cased, so "KV0007.LCK" matches a listed "kv0007.lck".
    return d.locks.count(ToLowerAscii(lockName)) != 0;
}

}  // namespace korvane
