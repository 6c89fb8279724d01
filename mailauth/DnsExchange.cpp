/*
 * Case-insensitive text helpers, plus the answer store and needs list every check shares. Normal
 * gives each question one key, so Put and Find agree however a name is spelled, and DnsNeeds
 * gathers a pass's unanswered questions without repeats.
 */
#include "mailauth/DnsExchange.h"

#include <algorithm>

namespace korvane::mailauth {

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

DnsQuestion DnsAnswers::Normal(DnsQuery type, std::string_view name) {
    // PTR questions keep a final dot. Any other name loses one final dot, and Lower folds ASCII
    // letters, so "Example.COM." and "example.com" share one key.
    if (!name.empty() && name.back() == '.' && type != DnsQuery::kPtr) name.remove_suffix(1);
    return {type, Lower(name)};
}

void DnsAnswers::Put(const DnsQuestion& question, DnsReply reply) {
    // A later answer to the same key replaces the earlier one.
    answers_[Normal(question.type, question.name)] = std::move(reply);
}

const DnsReply* DnsAnswers::Find(const DnsQuestion& question) const {
    auto it = answers_.find(Normal(question.type, question.name));
    return it == answers_.end() ? nullptr : &it->second;
}

void DnsNeeds::Add(const DnsQuestion& question) {
    if (std::find(list_.begin(), list_.end(), question) == list_.end()) list_.push_back(question);
}

}  // namespace korvane::mailauth
