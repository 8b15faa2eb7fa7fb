// One check of a list of inputs: paragraphs are read as a stream, sent to the
// checker's doProofreading on several threads, and printed in document order.
//
//   Proofreader proofreader(component.proofreader(), settings, output);
//   CheckSummary summary = proofreader.check({"a.txt", "-"});
//
// The threads are the host's threads in the suite's sense: each calls
// doProofreading with start position 0 for one whole paragraph. When a
// request fails, no further paragraphs are sent (the service would answer
// them with no errors) and the summary says that the server failed.
#pragma once

#include "CheckedParagraph.hxx"
#include "Output.hxx"
#include "SpellingChecker.hxx"
#include "TextInput.hxx"

#include <korvel/lang/Locale.hxx>
#include <korvel/linguistic2/Proofreading.hxx>

#include <map>
#include <string>
#include <vector>

namespace quillproof
{
struct ProofreaderSettings
{
    unsigned jobs = 1;
    bool keepLineBreaks = false;
    korvel::lang::Locale locale;
    SpellingChecker* spelling = nullptr; // not owned; null: no spelling
};

struct CheckSummary
{
    std::size_t errors = 0;
    std::size_t paragraphs = 0;
    std::size_t paragraphsWithoutErrors = 0;
    std::size_t files = 0;
    bool inputFailed = false;  // an input could not be read (reported on stderr)
    bool serverFailed = false; // a request failed (the log says why)
};

class Proofreader
{
public:
    Proofreader(korvel::model::Reference<korvel::linguistic2::XProofreader> checker,
                ProofreaderSettings settings, Output& output);

    // "-" is standard input. `paragraphCounts` (from scanFile) lets the
    // progress bar show how far it is; inputs missing from it count as unknown.
    CheckSummary check(std::vector<std::string> const& inputs,
                       std::map<std::string, std::size_t> const& paragraphCounts = {});

    // The paragraph's errors, copied out of the component's records, sorted by position.
    CheckedParagraph checkParagraph(Paragraph const& paragraph) const;

private:
    // A paragraph whose grammar errors are in and whose spelling may still be coming.
    struct Checking
    {
        CheckedParagraph checked;
        PendingSpelling spelling;
    };
    Checking startChecking(Paragraph const& paragraph) const;
    static CheckedParagraph finishChecking(Checking& checking);

    korvel::model::Reference<korvel::linguistic2::XProofreader> m_checker;
    ProofreaderSettings m_settings;
    Output& m_output;
};

// The name an input is shown with.
std::string displayName(std::string const& input);
} // namespace quillproof
