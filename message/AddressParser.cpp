/*
 * Turns an address field value into the entry list of an IMAP ENVELOPE. Tokenize first splits the
 * value into atoms, quoted strings, domain literals and single special characters. It sets
 * comments aside, each with the number of tokens made before it. Parser then walks the tokens with
 * one cursor, at_: List skips separators, reads a phrase, and tells a group (a phrase followed by
 * ":") from a mailbox. Mailbox picks the angle, addr-spec or bare-word form by the token after the
 * phrase. A step that consumes nothing is followed by skipping one token, so the walk always ends.
 */
#include "message/AddressParser.h"

#include "base/Strings.h"

namespace korvane::mime {

namespace {

struct Token {
    enum class Kind { kAtom, kQuoted, kSpecial, kDomainLiteral } kind;
    std::string text;
};

bool IsSpecial(char c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case ';':
        case '@':
        case ',':
            return true;
        default:
            return false;
    }
}

// The tokens of the value; comments are kept apart (the last one may stand for a name).
std::vector<Token> Tokenize(std::string_view v,
                            std::vector<std::pair<std::size_t, std::string>>& comments) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < v.size()) {
        char c = v[i];
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F) {
            ++i;  // blanks, and control characters no address may hold
        } else if (c == '(') {
            // Nested parentheses are counted and only the outermost pair is left out, a backslash
            // keeps the next character, and CR and LF are dropped: "(Joe (Jr))" gives "Joe (Jr)".
            int depth = 0;
            std::string text;
            while (i < v.size()) {
                char d = v[i++];
                if (d == '\\' && i < v.size()) {
                    text += v[i++];
                    continue;
                }
                if (d == '(' && depth++ == 0) continue;
                if (d == ')' && --depth == 0) break;
                if (d != '\r' && d != '\n') text += d;
            }
            // The position is the count of tokens made so far, which CommentBetween compares with
            // token indexes.
            comments.emplace_back(out.size(), std::move(text));
        } else if (c == '"') {
            std::string text;
            ++i;
            while (i < v.size() && v[i] != '"') {
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                if (v[i] != '\r' && v[i] != '\n') text += v[i];
                ++i;
            }
            // Steps over the closing quote; for an unclosed string this moves past the end, which
            // ends the outer loop.
            ++i;
            out.push_back({Token::Kind::kQuoted, std::move(text)});
        } else if (c == '[') {
            std::size_t close = v.find(']', i);
            // An unclosed "[" runs to the end of the value; the brackets stay in the token text.
            std::size_t end = close == std::string_view::npos ? v.size() : close + 1;
            out.push_back({Token::Kind::kDomainLiteral, std::string(v.substr(i, end - i))});
            i = end;
        } else if (IsSpecial(c)) {
            out.push_back({Token::Kind::kSpecial, std::string(1, c)});
            ++i;
        } else {
            std::size_t from = i;
            // A "." is not special, so "john.doe" and "example.com" are each a single atom.
            while (i < v.size() && !IsSpecial(v[i]) && static_cast<unsigned char>(v[i]) > ' ' &&
                   v[i] != 0x7F && v[i] != '(' && v[i] != '"' && v[i] != '[')
                ++i;
            out.push_back({Token::Kind::kAtom, std::string(v.substr(from, i - from))});
        }
    }
    return out;
}

class Parser {
  public:
    Parser(std::string_view value, std::size_t max) : max_(max) {
        tokens_ = Tokenize(value, comments_);
    }

    std::vector<MailAddress> List() {
        while (at_ < tokens_.size() && out_.size() < max_) {
            if (IsSpecialToken(",") || IsSpecialToken(";") || IsSpecialToken(">")) {
                ++at_;
                continue;
            }
            std::size_t from = at_;
            std::string phrase = Phrase();
            // A phrase followed by ":" opens a group: its entry has the phrase as mailbox and no
            // host, its members follow up to ";", and an entry with every field empty closes it.
            if (IsSpecialToken(":")) {
                ++at_;
                out_.push_back({std::nullopt, std::nullopt, phrase, std::nullopt});
                while (at_ < tokens_.size() && !IsSpecialToken(";") && out_.size() < max_) {
                    if (IsSpecialToken(",")) {
                        ++at_;
                        continue;
                    }
                    std::size_t before = at_;
                    Mailbox(Phrase(), at_);
                    // A member that consumed nothing is skipped over so the group loop advances.
                    if (at_ == before) ++at_;
                }
                if (IsSpecialToken(";")) ++at_;
                out_.push_back({});
            } else {
                Mailbox(std::move(phrase), from);
                if (at_ == from) ++at_;
            }
        }
        // out_ is moved out, so a Parser yields its list once.
        return std::move(out_);
    }

  private:
    bool IsSpecialToken(const char* s) const {
        return at_ < tokens_.size() && tokens_[at_].kind == Token::Kind::kSpecial &&
               tokens_[at_].text == s;
    }
    bool IsWord() const {
        return at_ < tokens_.size() && (tokens_[at_].kind == Token::Kind::kAtom ||
                                        tokens_[at_].kind == Token::Kind::kQuoted);
    }
    // Words up to a special, joined by one space.
    std::string Phrase() {
        std::string out;
        while (IsWord()) {
            if (!out.empty()) out += ' ';
            out += tokens_[at_++].text;
        }
        return out;
    }
    // The comment inside [from, to) of the tokens, when there is one.
    std::optional<std::string> CommentBetween(std::size_t from, std::size_t to) const {
        std::optional<std::string> found;
        for (const auto& [at, text] : comments_) {
            if (at > from && at <= to && !text.empty()) found = text;
        }
        return found;
    }
    std::string Domain() {
        std::string out;
        // Atoms and domain literals are joined with nothing between them, as the dots already sit
        // inside the atoms.
        while (at_ < tokens_.size() && (tokens_[at_].kind == Token::Kind::kAtom ||
                                        tokens_[at_].kind == Token::Kind::kDomainLiteral))
            out += tokens_[at_++].text;
        return out;
    }
    // local-part as written: words (a quoted one keeps its quotes) joined.
    std::string LocalPart(std::size_t from, std::size_t to) const {
        std::string out;
        for (std::size_t i = from; i < to; ++i) {
            const Token& t = tokens_[i];
            // A quoted word gets its quotes back, with a backslash before any quote or backslash
            // inside it. Words are joined without spaces.
            if (t.kind == Token::Kind::kQuoted) {
                out += '"';
                for (char c : t.text) {
                    if (c == '"' || c == '\\') out += '\\';
                    out += c;
                }
                out += '"';
            } else {
                out += t.text;
            }
        }
        return out;
    }

    // A mailbox whose phrase was read from `from`; the next token decides its form.
    void Mailbox(std::string phrase, std::size_t from) {
        MailAddress a;
        if (IsSpecialToken("<")) {
            ++at_;
            if (!phrase.empty()) a.name = std::move(phrase);
            std::string route;
            // An obsolete route "@a,@b:" is gathered as "@a", then "," and "@b"; a "," continues
            // it only once something has been gathered, and the closing ":" is consumed.
            while (IsSpecialToken("@") || (IsSpecialToken(",") && !route.empty())) {
                route += tokens_[at_++].text;
                route += Domain();
            }
            if (!route.empty()) {
                if (IsSpecialToken(":")) ++at_;
                a.route = std::move(route);
            }
            std::size_t local = at_;
            while (IsWord()) ++at_;
            std::string mailbox = LocalPart(local, at_);
            std::string host;
            if (IsSpecialToken("@")) {
                ++at_;
                host = Domain();
            }
            // Whatever is left before ">", "," or ";" is passed over; only a ">" is consumed.
            while (at_ < tokens_.size() && !IsSpecialToken(">") && !IsSpecialToken(",") &&
                   !IsSpecialToken(";"))
                ++at_;
            if (IsSpecialToken(">")) ++at_;
            // Missing parts get the placeholders, so an angle address without local part or host
            // still reads as a mailbox rather than a group.
            a.mailbox = mailbox.empty() ? text::kImapMissingMailbox : mailbox;
            a.host = host.empty() ? text::kImapMissingDomain : host;
        } else if (IsSpecialToken("@")) {
            // addr-spec: the phrase was its local part.
            std::string mailbox = LocalPart(from, at_);
            ++at_;
            std::string host = Domain();
            a.mailbox = mailbox.empty() ? text::kImapMissingMailbox : mailbox;
            a.host = host.empty() ? text::kImapMissingDomain : host;
            a.name = CommentBetween(from, at_);
            while (at_ < tokens_.size() && !IsSpecialToken(",") && !IsSpecialToken(";")) ++at_;
        } else if (!phrase.empty()) {
            // Words with neither "<" nor "@" after them become a mailbox without a host, named by
            // a comment among them if any.
            a.mailbox = LocalPart(from, at_);
            a.host = text::kImapMissingDomain;
            a.name = CommentBetween(from, at_);
        } else {
            // Nothing readable here: no entry is made, and the caller advances past the token.
            return;
        }
        out_.push_back(std::move(a));
    }

    std::vector<Token> tokens_;
    std::vector<std::pair<std::size_t, std::string>> comments_;
    std::size_t at_ = 0;
    std::size_t max_;
    std::vector<MailAddress> out_;
};

}  // namespace

std::vector<MailAddress> ParseAddressList(std::string_view value, std::size_t maxAddresses) {
    return Parser(value, maxAddresses).List();
}

}  // namespace korvane::mime
