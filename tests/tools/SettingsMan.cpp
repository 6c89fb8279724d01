// Writes the SETTINGS section of the manual page from the table of settings, or checks that
// the page holds it as the table would write it (CI runs the check, `make man` the writing).
//   settings_man PAGE           replaces the section in PAGE
//   settings_man --check PAGE   exit 1 when the section differs from the table
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "config/Settings.h"

namespace {

// The page with its SETTINGS section (from its ".SH SETTINGS" line to the next ".SH" line)
// replaced by the table's; empty when the page has no such section.
std::string WithTable(const std::string& page) {
    const std::size_t start = page.find("\n.SH SETTINGS\n");
    if (start == std::string::npos) return {};
    std::size_t end = page.find("\n.SH ", start + 1);
    if (end == std::string::npos) end = page.size() - 1;
    return page.substr(0, start + 1) + korvane::SettingsManPage() + page.substr(end + 1);
}

}  // namespace

int main(int argc, char** argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != (check ? 3 : 2)) {
        std::fputs("usage: settings_man [--check] PAGE\n", stderr);
        return 2;
    }
    const std::string path = argv[argc - 1];
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) {
        std::cerr << "settings_man: cannot read " << path << "\n";
        return 2;
    }
    const std::string page = text.str();
    const std::string updated = WithTable(page);
    if (updated.empty()) {
        std::cerr << "settings_man: " << path << " has no .SH SETTINGS section\n";
        return 2;
    }
    if (check) {
        if (updated == page) return 0;
        std::cerr << "settings_man: the SETTINGS section of " << path
                  << " is not the table of settings (config/Settings.h): run make man\n";
        return 1;
    }
    if (updated == page) return 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << updated;
    return out ? 0 : 1;
}
