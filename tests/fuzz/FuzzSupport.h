#pragma once

// What the libFuzzer targets share: the input as text, cut into parts at a separator line, a
// private temporary home for parsers that read files, and the stop on a broken invariant.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace korvane::fuzz {

// The bytes libFuzzer hands over, as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Where one part of a composite input ends and the next begins (a seed file stays readable:
// "template, separator line, message").
inline constexpr std::string_view kSeparator = "\n--8<--\n";

// Cuts the input into exactly n parts at the first n - 1 separators; missing parts are empty.
inline std::vector<std::string_view> SplitInput(std::string_view input, std::size_t n) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < n) {
        std::size_t at = input.find(kSeparator);
        if (at == std::string_view::npos) break;
        parts.push_back(input.substr(0, at));
        input.remove_prefix(at + kSeparator.size());
    }
    parts.push_back(input);
    parts.resize(n);
    return parts;
}

// Stops the run: libFuzzer keeps the input that broke the invariant.
[[noreturn]] inline void Broken(const std::string& what) {
    std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    __builtin_trap();
}

inline void Check(bool holds, const char* what) {
    if (!holds) Broken(what);
}

// A whole file (any path); empty when missing.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A temporary directory of this process's own, removed when the process ends normally. Its
// contents can be recorded (Keep) and brought back (Reset) so that every input meets the same
// files, whatever the one before it created, changed or deleted: a target stays
// deterministic although the parser under test writes.
class FuzzHome {
  public:
    static FuzzHome& Get() {
        static FuzzHome home;
        return home;
    }

    // Ends in "/".
    const std::string& Path() const { return path_; }
    std::string At(std::string_view relative) const { return path_ + std::string(relative); }

    // Writes bytes exactly (creating parent directories); returns the path.
    std::string Write(std::string_view relative, std::string_view bytes) const {
        std::string path = At(relative);
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::string Read(std::string_view relative) const { return ReadFile(At(relative)); }

    // Records every file and directory the home holds now.
    void Keep() {
        kept_.clear();
        keptDirs_.clear();
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string rel = it->path().string().substr(path_.size());
            if (it->is_directory(ec)) {
                keptDirs_.push_back(rel);
            } else {
                kept_[rel] = Read(rel);
            }
        }
    }

    // Back to what Keep recorded: everything else removed, the kept files rewritten as they were.
    void Reset() {
        std::error_code ec;
        std::vector<std::filesystem::path> extra;
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::string rel = it->path().string().substr(path_.size());
            bool dir = it->is_directory(ec) && !it->is_symlink(ec);
            bool known = dir ? IsKeptDir(rel) : kept_.count(rel) != 0;
            if (!known) {
                extra.push_back(it->path());
                if (dir) it.disable_recursion_pending();
            }
        }
        for (const auto& p : extra) std::filesystem::remove_all(p, ec);
        for (const std::string& d : keptDirs_) std::filesystem::create_directories(At(d), ec);
        for (const auto& [rel, bytes] : kept_) {
            if (Read(rel) != bytes) Write(rel, bytes);
        }
    }

    FuzzHome(const FuzzHome&) = delete;
    FuzzHome& operator=(const FuzzHome&) = delete;

  private:
    FuzzHome() {
        std::error_code ec;
        std::string base = std::filesystem::temp_directory_path(ec).string();
        if (ec || base.empty()) base = "/tmp";
        std::string pattern = base + "/korvane-fuzz-XXXXXX";
        if (!mkdtemp(pattern.data())) Broken("no temporary directory");
        path_ = pattern + "/";
    }
    ~FuzzHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    bool IsKeptDir(const std::string& rel) const {
        for (const std::string& d : keptDirs_) {
            if (d == rel) return true;
        }
        return false;
    }

    std::string path_;
    std::map<std::string, std::string> kept_;
    std::vector<std::string> keptDirs_;
};

}  // namespace korvane::fuzz
