/*
 * Wraps a libpsl context in a shared, immutable list. The factories build the context, and
 * OrganizationalDomain normalizes a name before asking libpsl for its registrable part.
 */
#include "mailauth/PublicSuffixList.h"

#include <libpsl.h>

#include <cstdio>

#include "mailauth/DnsExchange.h"

namespace korvane::mailauth {

struct PublicSuffixList::Context {
    const psl_ctx_t* psl = nullptr;
    psl_ctx_t* owned = nullptr;  // freed with the list; the built-in list is never freed
    ~Context() { psl_free(owned); }
};

PublicSuffixList::~PublicSuffixList() = default;

std::shared_ptr<const PublicSuffixList> PublicSuffixList::Latest() {
    std::shared_ptr<PublicSuffixList> list(new PublicSuffixList());
    list->context_ = std::make_unique<Context>();
    list->context_->owned = psl_latest(nullptr);
    // When no newer list loads, the built-in context is used but left out of owned, so the
    // destructor never frees it.
    list->context_->psl = list->context_->owned ? list->context_->owned : psl_builtin();
    return list;
}

std::shared_ptr<const PublicSuffixList> PublicSuffixList::FromRules(std::string_view rules) {
    // The rules are copied because fmemopen takes a writable buffer, which must stay alive until
    // fclose, after psl_load_fp has read the stream.
    std::string copy(rules);
    FILE* in = fmemopen(copy.data(), copy.size(), "r");
    if (!in) return nullptr;
    psl_ctx_t* psl = psl_load_fp(in);
    std::fclose(in);
    if (!psl) return nullptr;
    std::shared_ptr<PublicSuffixList> list(new PublicSuffixList());
    list->context_ = std::make_unique<Context>();
    list->context_->owned = psl;
    list->context_->psl = psl;
    return list;
}

std::string PublicSuffixList::OrganizationalDomain(std::string_view domain) const {
    std::string name = Lower(domain);
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || !context_->psl) return name;
    const char* registrable = psl_registrable_domain(context_->psl, name.c_str());
    // A null from libpsl, as for a name that is itself a public suffix, yields the normalized
    // name. With a co.uk rule, "Mail.Example.co.uk." gives "example.co.uk".
    return registrable ? std::string(registrable) : name;
}

}  // namespace korvane::mailauth
