// LinguConfig: the linguistic settings that assign locales to services.
//
// Each service set ("GrammarCheckers", ...) holds, per implementation name, a
// list of BCP 47 language tags, stored in the configuration at
// "/org.quillwork.Office.Linguistic/ServiceManager/<set>/<implementation name>".
#pragma once

#include <korvel/hostapi.hxx>
#include <korvel/model/Sequence.hxx>
#include <korvel/ustring.hxx>

class KORVEL_HOST_API LinguConfig
{
public:
    // Fills `locales` with the tags configured for `implementationName` in
    // `setName`, in configuration order. False (and `locales` untouched) when
    // nothing is configured there. In fuzzing mode nothing is read.
    bool GetLocaleListFor(OUString const& setName, OUString const& implementationName,
                          korvel::model::Sequence<OUString>& locales) const;
};
