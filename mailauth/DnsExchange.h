#pragma once

// The checks of this folder never resolve a name. Each one says which look-ups it needs
// (Questions) and takes the answers (Answer) in any order, as the server's resolver or a test
// table gives them, until it has its result. Answers are kept in a DnsAnswers store; a check
// runs its evaluation again over the store whenever an answer arrives, and stops at the first
// answer it still lacks, so an evaluation is a plain function of the answers it has seen.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/DnsName.h"

namespace korvane::mailauth {

enum class DnsQuery { kTxt, kA, kAaaa, kMx, kPtr };

// One look-up: a record type and a name (for kPtr the address text, not the reverse name).
struct DnsQuestion {
    DnsQuery type = DnsQuery::kTxt;
    std::string name;
    bool operator==(const DnsQuestion&) const = default;
    bool operator<(const DnsQuestion& o) const {
        return type != o.type ? type < o.type : name < o.name;
    }
};

enum class DnsOutcome {
    kRecords,   // records of the type asked for
    kNoDomain,  // the name does not exist
    kNoData,    // the name exists but has no record of that type
    kTempFail,  // no answer now (time-out, server failure)
};

// The answer to one question. Records are text: a TXT record's strings joined, an address, an
// MX exchange (empty for a null MX) or a PTR name.
struct DnsReply {
    DnsOutcome outcome = DnsOutcome::kTempFail;
    std::vector<std::string> records;

    static DnsReply Records(std::vector<std::string> records) {
        if (records.empty()) return {DnsOutcome::kNoData, {}};
        return {DnsOutcome::kRecords, std::move(records)};
    }
};

// The answers a check has received. Names are compared without regard to case and a final
// dot. The store is bounded: a check never asks for more than a few dozen names.
class DnsAnswers {
  public:
    // The question as it is asked and kept: the name in lower case without its final dot.
    static DnsQuestion Normal(DnsQuery type, std::string_view name);

    void Put(const DnsQuestion& question, DnsReply reply);
    // Null when the question has no answer yet.
    const DnsReply* Find(const DnsQuestion& question) const;
    std::size_t Size() const { return answers_.size(); }

  private:
    std::map<DnsQuestion, DnsReply> answers_;
};

// The questions a pass of an evaluation found unanswered, each once and in the order met.
class DnsNeeds {
  public:
    void Add(const DnsQuestion& question);
    const std::vector<DnsQuestion>& List() const { return list_; }
    bool Empty() const { return list_.empty(); }
    void Clear() { list_.clear(); }

  private:
    std::vector<DnsQuestion> list_;
};

// Lower case over ASCII letters.
std::string Lower(std::string_view text);
bool SameText(std::string_view a, std::string_view b);

}  // namespace korvane::mailauth
