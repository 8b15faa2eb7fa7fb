// GrammalecteChecker: the proofreading service bound to a Grammalecte server.
//
// The road of one paragraph (CheckerBase drives it):
//   buildRequest   text + the 35 option switches -> POST <BaseURL>/gc_text/fr,
//                  form body "text=<text>&options=<options JSON>"
//   (cache lookup, send with back-off: CheckerBase)
//   parseResponse  the server's JSON -> one SingleProofreadingError per error,
//                  code-point positions per line mapped onto UTF-16 offsets of
//                  the paragraph, decorated with line colour and comment link;
//                  nothing for an answer that cannot be read
// probe answers "IsReachable" with a GET of <BaseURL>/get_options/fr.
//
// Settings live below "/org.quillwork.Office.Linguistic/GrammarChecking/Grammalecte"
// and are read afresh on every call; the object holds no state of its own.
#pragma once

#include <remotechecker.hxx>

namespace lingucomponent::grammalecte
{
class GrammalecteChecker final : public lingucomponent::remote::CheckerBase
{
public:
    GrammalecteChecker();
    ~GrammalecteChecker() override;

    bool isEnabled() override;
    std::vector<OUString> configuredLocales() override;
    std::optional<linguistic::http::Request>
    buildRequest(OUString const& text, korvel::lang::Locale const& locale) override;
    lingucomponent::remote::ParsedAnswer parseResponse(std::string const& body,
                                                       OUString const& text,
                                                       korvel::lang::Locale const& locale) override;
    korvel::model::Sequence<korvel::beans::PropertyValue> probe() override;

    OUString getServiceDisplayName(korvel::lang::Locale const& locale) override;
    OUString getImplementationName() override;
};
} // namespace lingucomponent::grammalecte
