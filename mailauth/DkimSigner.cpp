#include "mailauth/DkimSigner.h"

#include "mailauth/Crypto.h"
#include "mailauth/DkimSignature.h"
#include "mailauth/DnsExchange.h"

namespace korvane::mailauth {

namespace {

// Every line of the field stays below 78 characters.
constexpr std::size_t kLineMax = 77;

// Builds a folded field: pieces are added on the current line while they fit, else after a
// fold (CR LF and a tab).
class FoldedField {
  public:
    explicit FoldedField(std::string_view name) : text_(name), line_(name.size()) {}

    // A new tag, separated from what precedes by a blank or a fold.
    void Tag(std::string_view piece) {
        if (line_ + 1 + piece.size() <= kLineMax) {
            text_ += ' ';
            line_ += 1;
        } else {
            Fold();
        }
        Append(piece);
    }
    // A piece of a value that may be folded before it, joined without a blank otherwise.
    void Continue(std::string_view piece) {
        if (line_ + piece.size() > kLineMax) Fold();
        Append(piece);
    }
    // A value that may be folded anywhere (Base64): fills each line.
    void Breakable(std::string_view value) {
        while (!value.empty()) {
            if (line_ >= kLineMax) Fold();
            std::size_t n = std::min(value.size(), kLineMax - line_);
            Append(value.substr(0, n));
            value.remove_prefix(n);
        }
    }
    const std::string& Text() const { return text_; }

  private:
    void Fold() {
        text_ += "\r\n\t";
        line_ = 1;
    }
    void Append(std::string_view piece) {
        text_ += piece;
        line_ += piece.size();
    }
    std::string text_;
    std::size_t line_;
};

}  // namespace

DkimSigner::DkimSigner(std::shared_ptr<const DkimPrivateKey> key, std::string domain,
                       std::string selector)
    : key_(std::move(key)), domain_(Lower(domain)), selector_(Lower(selector)) {}

const std::vector<std::string_view>& DkimSigner::SignedFieldNames() {
    static const std::vector<std::string_view> kNames = {
        "From",         "To",
        "Cc",           "Subject",
        "Date",         "Message-ID",
        "Reply-To",     "In-Reply-To",
        "References",   "MIME-Version",
        "Content-Type", "Content-Transfer-Encoding",
        "List-Id",      "List-Unsubscribe",
        "List-Post"};
    return kNames;
}

std::string DkimSigner::Sign(std::string_view headerBlock, std::string_view bodyDigest,
                             std::int64_t now) const {
    if (!key_) return {};
    const std::vector<HeaderField> fields = SplitHeaderFields(headerBlock);
    // Each field signed as often as it occurs; From once more, so that none can be added.
    std::vector<std::string> names;
    for (std::string_view name : SignedFieldNames()) {
        std::size_t count = 0;
        for (const HeaderField& f : fields) count += SameText(f.name, name) ? 1 : 0;
        if (SameText(name, "From")) count += 1;
        for (std::size_t i = 0; i < count; ++i) names.emplace_back(name);
    }

    FoldedField field("DKIM-Signature:");
    field.Tag("v=1;");
    field.Tag("a=" + std::string(AlgorithmName(key_->Algorithm())) + ";");
    field.Tag("c=relaxed/relaxed;");
    field.Tag("d=" + domain_ + ";");
    field.Tag("s=" + selector_ + ";");
    field.Tag("t=" + std::to_string(now) + ";");
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string piece = names[i] + (i + 1 < names.size() ? ":" : ";");
        if (i == 0) {
            field.Tag("h=" + piece);
        } else {
            field.Continue(piece);
        }
    }
    field.Tag("bh=");
    field.Breakable(Base64Encode(bodyDigest) + ";");
    field.Tag("b=");

    HeaderField unsigned_{"DKIM-Signature", field.Text()};
    const std::string covered =
        SignedHeaderText(fields, names, unsigned_, Canonicalization::kRelaxed);
    const std::string signature = key_->Sign(covered);
    if (signature.empty()) return {};
    field.Breakable(Base64Encode(signature));
    return field.Text() + "\r\n";
}

std::string DkimSigner::SignMessage(std::string_view headerBlock, std::string_view body,
                                    std::int64_t now) const {
    BodyHasher hash = NewBodyHash();
    hash.Feed(body);
    return Sign(headerBlock, hash.Finish(), now);
}

}  // namespace korvane::mailauth
