/*
 * Backs the test helpers: a per-test home made with mkdtemp under the system temp directory and
 * entered as the current directory, file helpers that resolve names inside it, an event pump with
 * a deadline, and a guard that restores TZ.
 */
#include "TestHome.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace korvane::test {

TestHome::TestHome() {
    previousDir_ = fs::current_path().string();
    std::string templ = (fs::temp_directory_path() / "korvane-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it gets a writable, NUL-terminated copy of the
    // template.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    char* made = ::mkdtemp(buf.data());
    path_ = std::string(made ? made : "/tmp") + "/";
    fs::current_path(path_);
}

TestHome::~TestHome() {
    std::error_code ec;
    // The old directory is restored before removal, and the error_code forms keep the destructor
    // from throwing.
    fs::current_path(previousDir_, ec);
    fs::remove_all(path_, ec);
}

void TestHome::Write(const std::string& relative, std::string_view bytes) const {
    fs::path p = fs::path(path_) / relative;
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // Binary and trunc make the file exactly the given bytes, replacing any earlier content.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TestHome::Read(const std::string& relative) const {
    std::ifstream in(fs::path(path_) / relative, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TestHome::Exists(const std::string& relative) const {
    std::error_code ec;
    return fs::exists(fs::path(path_) / relative, ec);
}

std::vector<std::string> TestHome::Files(const std::string& relativeDir) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::path(path_) / relativeDir, ec)) {
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    }
    // Directory order is unspecified, hence the sort; a missing directory sets ec and leaves the
    // list empty.
    std::sort(names.begin(), names.end());
    return names;
}

bool PumpUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (done()) return true;  // asked once per round: done() may take something (an accept)
        if (clock.elapsed() >= ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

ZoneGuard::ZoneGuard() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) saved_ = tz;
}

// Restores the TZ seen at construction, or removes it if there was none, then calls tzset so time
// conversions use it again.
ZoneGuard::~ZoneGuard() {
    if (had_) {
        ::setenv("TZ", saved_.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

void ZoneGuard::Set(const char* zone, bool apply) {
    ::setenv("TZ", zone, 1);
    if (apply) ::tzset();
}

}  // namespace korvane::test
