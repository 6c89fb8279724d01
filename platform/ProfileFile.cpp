#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "platform/AtomicFile.h"
#include "platform/FileCache.h"
#include "platform/LoopTurn.h"
#include "platform/TextCase.h"

namespace korvane::platform {

namespace {

constexpr off_t kMaxFileSize = 64L * 1024 * 1024;

// One reading of the file. Lines are kept as stored (without their line ends, but with
// anything after a NUL), so a rewrite gives back every line it did not change byte for byte.
// Hash and equality of names without regard to case, for looking a name up as it is asked.
struct NoCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const {
        std::size_t h = 14695981039346656037ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(LowerAscii(c))) * 1099511628211ull;
        return h;
    }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return EqualsNoCase(a, b); }
};
template <typename T>
using NoCaseMap = std::unordered_map<std::string, T, NoCaseHash, NoCaseEqual>;

struct Parsed {
    bool exists = false;    // a regular file is there
    bool readable = false;  // and it was read completely
    int error = 0;          // or why not (errno)
    std::vector<std::string> lines;
    // Each section's first header line and, within that section, each key's first line, so a
    // look-up finds what a scan from the top would find.
    struct Section {
        std::size_t header = 0;
        NoCaseMap<std::size_t> keys;
    };
    NoCaseMap<Section> sections;
};

// The text of a stored line: a NUL ends it, as it ends a C string, and so does a stray CR, as
// it ends a value written (what follows it would not survive the next write).
std::string_view TextOf(const std::string& line) {
    std::string_view t(line);
    std::size_t end = t.find_first_of(std::string_view("\0\r", 2));
    return end == std::string_view::npos ? t : t.substr(0, end);
}

bool IsSectionLine(std::string_view line, std::string_view* name) {
    std::string_view t = TrimBlanks(line);
    if (t.empty() || t.front() != '[') return false;
    t.remove_prefix(1);
    std::size_t close = t.find(']');
    if (close != std::string_view::npos) t = t.substr(0, close);
    *name = TrimBlanks(t);
    return true;
}

bool IsSectionLine(std::string_view line) {
    std::string_view name;
    return IsSectionLine(line, &name);
}

// Splits a key line; false for lines that hold no "=" (they are keys without a value).
bool SplitKeyLine(std::string_view line, std::string_view* key, std::string_view* value) {
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
        *key = TrimBlanks(line);
        *value = {};
        return false;
    }
    *key = TrimBlanks(line.substr(0, eq));
    *value = TrimBlanks(line.substr(eq + 1));
    return true;
}

std::string_view KeyOf(std::string_view line) {
    std::string_view key, value;
    SplitKeyLine(line, &key, &value);
    return key;
}

std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t nl = content.find('\n', start);
        std::size_t end = nl == std::string::npos ? content.size() : nl;
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

// The file's bytes, read afresh: whether a regular file is there, and whether it was read whole.
struct Bytes {
    bool exists = false;
    bool readable = false;
    int error = 0;  // a file that is there but could not be read: why (errno)
    std::string content;
};

Bytes ReadBytes(const std::string& path) {
    Bytes b;
    // Not blocking: a pipe put in the file's place must not hang the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A regular file closed to this reader is there: it is neither empty nor replaced.
        const int error = errno;
        struct stat st {};
        if (error != ENOENT && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            b.exists = true;
            b.error = error;
        }
        return b;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return b;
    }
    b.exists = true;
    // No settings file is this large; reading one would only exhaust the memory.
    if (st.st_size > kMaxFileSize) {
        ::close(fd);
        b.error = EFBIG;
        return b;
    }
    b.content.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            b.readable = got == 0;
            if (got < 0) b.error = errno;
            break;
        }
        if (b.content.size() + static_cast<std::size_t>(got) >
            static_cast<std::size_t>(kMaxFileSize)) {
            b.error = EFBIG;
            break;
        }
        b.content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (!b.readable) b.content.clear();
    return b;
}

Parsed Parse(const Bytes& b) {
    Parsed p;
    p.exists = b.exists;
    p.readable = b.readable;
    p.error = b.error;
    if (b.readable) p.lines = SplitLines(b.content);
    return p;
}

// Reads the file afresh. No cache: a file edited by hand within one tick of the file
// system's clock looks unchanged to a stat, and a stale copy would be written back over it.
Parsed Load(const std::string& path) {
    return Parse(ReadBytes(path));
}
}  // namespace

struct ProfileFile::Cache {
    explicit Cache(LoopTurn* t) : turns(t) {}
    LoopTurn* const turns;  // null: every use looks at the file
    std::mutex mutex;
    bool valid = false;
    std::uint64_t turn = 0;  // the loop turn in which parsed was last checked
    FileStamp version;
    std::shared_ptr<const Parsed> parsed;
    std::string bytes;  // what parsed was made from
};

namespace {

void Index(Parsed& p);

// The file as it is now, for reading: the last reading while the file is unchanged.
std::shared_ptr<const Parsed> LoadForReading(const std::string& path, ProfileFile::Cache* kept) {
    // Checked already in this turn of the loop: no second look.
    const std::uint64_t turn = kept != nullptr ? LoopTurn::Current(kept->turns) : 0;
    if (turn != 0) {
        std::lock_guard<std::mutex> lock(kept->mutex);
        if (kept->turn == turn && kept->parsed) return kept->parsed;
    }
    struct stat st {};
    if (kept == nullptr || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        Parsed fresh = Load(path);
        Index(fresh);
        return std::make_shared<const Parsed>(std::move(fresh));
    }
    ProfileFile::Cache& cache = *kept;
    const FileStamp now = FileStamp::Of(st);
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (cache.valid && cache.version == now) {
        cache.turn = turn;
        return cache.parsed;
    }
    // Changed, or changed too recently to trust a stat: read afresh. Bytes that are the same
    // as last time (the file was just written, or touched) need no parsing again.
    Bytes bytes = ReadBytes(path);
    cache.valid = bytes.readable && now.Settled(FileStamp::Now());
    cache.version = now;
    cache.turn = bytes.readable ? turn : 0;
    if (bytes.readable && cache.parsed && cache.parsed->readable && bytes.content == cache.bytes)
        return cache.parsed;
    Parsed fresh = Parse(bytes);
    Index(fresh);
    auto parsed = std::make_shared<const Parsed>(std::move(fresh));
    cache.parsed = parsed;
    cache.bytes = bytes.readable ? std::move(bytes.content) : std::string();
    return parsed;
}

// Index of the first line of the section's header, or npos.
std::size_t FindSection(const std::vector<std::string>& lines, std::string_view section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (IsSectionLine(TextOf(lines[i]), &name) && EqualsNoCase(name, TrimBlanks(section)))
            return i;
    }
    return std::string::npos;
}

// One past the last line belonging to the section that starts at header.
std::size_t SectionEnd(const std::vector<std::string>& lines, std::size_t header) {
    std::size_t i = header + 1;
    while (i < lines.size() && !IsSectionLine(TextOf(lines[i]))) ++i;
    return i;
}

std::size_t FindKey(const std::vector<std::string>& lines, std::size_t header,
                    std::string_view key) {
    std::size_t end = SectionEnd(lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        std::string_view t = TrimBlanks(TextOf(lines[i]));
        if (t.empty() || t.front() == ';') continue;
        if (EqualsNoCase(KeyOf(TextOf(lines[i])), TrimBlanks(key))) return i;
    }
    return std::string::npos;
}

// Fills the look-up tables of a reading: the first section of each name, the first line of
// each key within it (comment and empty lines are no keys), as FindSection and FindKey scan.
void Index(Parsed& p) {
    Parsed::Section* current = nullptr;  // the section being indexed; null inside a later twin
    for (std::size_t i = 0; i < p.lines.size(); ++i) {
        std::string_view text = TextOf(p.lines[i]);
        std::string_view name;
        if (IsSectionLine(text, &name)) {
            auto [at, added] = p.sections.try_emplace(std::string(name));
            if (added) at->second.header = i;
            current = added ? &at->second : nullptr;
            continue;
        }
        if (current == nullptr) continue;
        std::string_view t = TrimBlanks(text);
        if (t.empty() || t.front() == ';') continue;
        current->keys.try_emplace(std::string(KeyOf(text)), i);
    }
}

// The line of the key in the first section of that name, or npos.
std::size_t Locate(const Parsed& p, std::string_view section, std::string_view key) {
    auto s = p.sections.find(TrimBlanks(section));
    if (s == p.sections.end()) return std::string::npos;
    auto k = s->second.keys.find(TrimBlanks(key));
    return k == s->second.keys.end() ? std::string::npos : k->second;
}

bool HasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names that would not read back as the same section or key, or would break the file's lines.
bool UsableSection(std::string_view section) {
    return !HasLineBreakOrNul(section) && section.find(']') == std::string_view::npos;
}

bool UsableKey(std::string_view key) {
    std::string_view t = TrimBlanks(key);
    return !t.empty() && !HasLineBreakOrNul(key) && key.find('=') == std::string_view::npos &&
           t.front() != '[' && t.front() != ';';
}

// A value is one line: it ends at the first line break or NUL. One that would not read back
// as itself (blanks at an end are trimmed, a pair of quotes around it removed) is stored in
// quotes.
std::string StoredValue(std::string_view value) {
    std::size_t end = value.find_first_of(std::string_view("\r\n\0", 3));
    std::string v(end == std::string_view::npos ? value : value.substr(0, end));
    bool blankEnd = !v.empty() && TrimBlanks(v).size() != v.size();
    bool quoted = v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front();
    return blankEnd || quoted ? "\"" + v + "\"" : v;
}

bool Save(const std::string& path, const std::vector<std::string>& lines, bool durable,
          LoopTurn* turns) {
    std::string content;
    for (const std::string& l : lines) {
        content += l;
        content += "\r\n";
    }
    return AtomicFile::Replace(path, content, durable, 0666, turns);
}

}  // namespace

ProfileFile::ProfileFile(std::string path, bool durable, LoopTurn* turns)
    : path_(std::move(path)), durable_(durable), cache_(std::make_shared<Cache>(turns)) {}

namespace {
int ReadErrorOf(const Parsed& p) {
    return p.exists && !p.readable ? (p.error != 0 ? p.error : EIO) : 0;
}
}  // namespace

int ProfileFile::ReadError() const {
    return ReadErrorOf(*LoadForReading(path_, cache_.get()));
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key,
                                   std::string_view def, std::size_t maxLength,
                                   int* readError) const {
    const std::shared_ptr<const Parsed> held = LoadForReading(path_, cache_.get());
    const Parsed& p = *held;
    if (readError) *readError = ReadErrorOf(p);
    std::string result(def);
    std::size_t at = Locate(p, section, key);
    if (at != std::string::npos) {
        std::string_view k, v;
        if (SplitKeyLine(TextOf(p.lines[at]), &k, &v)) {
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
                v = v.substr(1, v.size() - 2);
            }
            result.assign(v);
        }
    }
    if (result.size() > maxLength) result.resize(maxLength);
    return result;
}

bool ProfileFile::HasKey(std::string_view section, std::string_view key) const {
    const std::shared_ptr<const Parsed> held = LoadForReading(path_, cache_.get());
    const Parsed& p = *held;
    std::size_t at = Locate(p, section, key);
    if (at == std::string::npos) return false;
    std::string_view k, v;
    return SplitKeyLine(TextOf(p.lines[at]), &k, &v);
}

std::vector<std::string> ProfileFile::GetKeys(std::string_view section) const {
    const std::shared_ptr<const Parsed> held = LoadForReading(path_, cache_.get());
    const Parsed& p = *held;
    std::vector<std::string> keys;
    std::size_t header = FindSection(p.lines, section);
    if (header == std::string::npos) return keys;
    std::size_t end = SectionEnd(p.lines, header);
    for (std::size_t i = header + 1; i < end; ++i) {
        std::string_view t = TrimBlanks(TextOf(p.lines[i]));
        if (t.empty() || t.front() == ';') continue;
        std::string_view k, v;
        if (SplitKeyLine(TextOf(p.lines[i]), &k, &v) && !k.empty()) keys.emplace_back(k);
    }
    return keys;
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    if (!UsableSection(section) || !UsableKey(key)) return false;
    // Names are stored as they are read back: without surrounding blanks.
    section = TrimBlanks(section);
    key = TrimBlanks(key);
    Parsed p = Load(path_);
    if (p.exists && !p.readable) return false;  // never replace a file we could not read
    std::vector<std::string>& lines = p.lines;
    const std::string line = StoredValue(value);
    std::size_t header = FindSection(lines, section);
    if (header == std::string::npos) {
        if (!lines.empty() && !TrimBlanks(TextOf(lines.back())).empty()) lines.emplace_back();
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(std::string(key) + "=" + line);
    } else {
        std::size_t at = FindKey(lines, header, key);
        if (at != std::string::npos) {
            std::string replaced = std::string(KeyOf(TextOf(lines[at]))) + "=" + line;
            if (lines[at] == replaced) return true;  // unchanged: leave the file alone
            lines[at] = std::move(replaced);
        } else {
            // After the last non-empty line of the section.
            std::size_t insertAt = SectionEnd(lines, header);
            while (insertAt > header + 1 && TrimBlanks(TextOf(lines[insertAt - 1])).empty())
                --insertAt;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                         std::string(key) + "=" + line);
        }
    }
    return Save(path_, lines, durable_, cache_->turns);
}

bool ProfileFile::RemoveKey(std::string_view section, std::string_view key) {
    Parsed p = Load(path_);
    if (!p.exists) return true;
    if (!p.readable) return false;
    std::size_t header = FindSection(p.lines, section);
    if (header == std::string::npos) return true;
    std::size_t at = FindKey(p.lines, header, key);
    if (at == std::string::npos) return true;
    p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(at));
    return Save(path_, p.lines, durable_, cache_->turns);
}

bool ProfileFile::RemoveSection(std::string_view section) {
    Parsed p = Load(path_);
    if (!p.exists) return true;
    if (!p.readable) return false;
    // A hand-edited file may hold the section more than once: every copy goes.
    bool removed = false;
    for (std::size_t header = FindSection(p.lines, section); header != std::string::npos;
         header = FindSection(p.lines, section)) {
        std::size_t end = SectionEnd(p.lines, header);
        p.lines.erase(p.lines.begin() + static_cast<std::ptrdiff_t>(header),
                      p.lines.begin() + static_cast<std::ptrdiff_t>(end));
        removed = true;
    }
    return !removed || Save(path_, p.lines, durable_, cache_->turns);
}

}  // namespace korvane::platform
