#pragma once

// A configured server home for the targets whose parsers read the server's files: korvane.ini
// for the domain example.org in the process's FuzzHome, made the current directory (relative
// paths from an input land inside it) and the process-wide configuration. Made once per
// process with the target's own fixture files; Reset brings every file back before an input.
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "config/ServerContext.h"
#include "config/Setup.h"

namespace korvane::fuzz {

class FuzzServer {
  public:
    // prepare writes the target's fixture files (it runs once, on the first call).
    static FuzzServer& Get(const std::function<void(FuzzServer&)>& prepare = {}) {
        static FuzzServer server(prepare);
        return server;
    }

    FuzzHome& Home() { return home_; }
    Setup& Config() { return *setup_; }
    ServerContext Server() const { return ServerContext{home_.Path(), setup_.get(), nullptr}; }

    // Every file as it was after the fixtures were written.
    void Reset() { home_.Reset(); }

    FuzzServer(const FuzzServer&) = delete;
    FuzzServer& operator=(const FuzzServer&) = delete;

  private:
    explicit FuzzServer(const std::function<void(FuzzServer&)>& prepare) : home_(FuzzHome::Get()) {
        if (chdir(home_.Path().c_str()) != 0) Broken("cannot enter the temporary home");
        setup_ = std::make_unique<Setup>(home_.At("korvane.ini"), nullptr);
        setup_->SetDomainName("example.org");
        setup_->SetDomainIp("192.0.2.1");
        if (prepare) prepare(*this);
        home_.Keep();
    }

    FuzzHome& home_;
    std::unique_ptr<Setup> setup_;
};

// A copy of text in which no value can name a place outside the current directory: a "/"
// that begins a value (after "=", blanks and quotes) becomes "_", and every ".." becomes "._".
// For inputs that name directories the parser creates (korvane.ini, userlist.dat), so a run
// never makes or removes anything outside its temporary home.
inline std::string Confined(std::string_view text) {
    std::string out(text);
    for (std::size_t at = out.find(".."); at != std::string::npos; at = out.find("..", at)) {
        out[at + 1] = '_';
    }
    for (std::size_t eq = out.find('='); eq != std::string::npos; eq = out.find('=', eq + 1)) {
        std::size_t v = eq + 1;
        while (v < out.size() &&
               (out[v] == ' ' || out[v] == '\t' || out[v] == '"' || out[v] == '\''))
            ++v;
        if (v < out.size() && out[v] == '/') out[v] = '_';
    }
    return out;
}

// One userlist.dat record with its line end. flags: auto-decode, forwarding, POP3 access,
// remote control (Y or N each).
inline std::string Record(std::string_view mailbox, std::string_view name, std::string_view dir,
                          std::string_view pop, std::string_view password, std::string_view flags) {
    auto pad = [](std::string_view s, std::size_t n) {
        std::string r(s.substr(0, n));
        r.resize(n, ' ');
        return r;
    };
    return pad(mailbox, 30) + pad(name, 30) + pad(dir, 90) + pad(std::string(dir) + "files/", 90) +
           pad(pop, 20) + pad(password, 20) + pad(flags, 4) + std::string(16, ' ') + "\r\n";
}

}  // namespace korvane::fuzz
