#include "Proofreader.hxx"

#include "ComponentLog.hxx"
#include "Scheduler.hxx"
#include "Terminal.hxx"

#include <algorithm>
#include <fstream>
#include <iostream>

using korvel::beans::PropertyValue;

namespace quillproof
{
namespace
{
// Jobs held between reading and printing, per thread: enough to keep every
// thread busy while an earlier, slower paragraph holds up the printing.
constexpr std::size_t WINDOW_PER_JOB = 2;
// Paragraphs whose grammar is done while their spelling suggestions are still computed.
constexpr std::size_t SPELLING_READ_AHEAD = 32;

FoundError copyError(korvel::linguistic2::SingleProofreadingError const& error)
{
    FoundError found;
    found.start = error.nErrorStart;
    found.length = error.nErrorLength;
    found.rule = error.aRuleIdentifier.toStdUtf8();
    found.message = error.aShortComment.isEmpty() ? error.aFullComment.toStdUtf8()
                                                  : error.aShortComment.toStdUtf8();
    for (OUString const& suggestion : error.aSuggestions)
        found.suggestions.push_back(suggestion.toStdUtf8());
    for (PropertyValue const& property : error.aProperties)
    {
        if (property.Name == std::u16string_view(u"LineColor"))
            found.lineColor = property.Value.tryGet<std::int32_t>();
        else if (property.Name == std::u16string_view(u"FullCommentURL"))
            if (auto const url = property.Value.tryGet<OUString>())
                found.url = url->toStdUtf8();
    }
    return found;
}
} // namespace

std::string displayName(std::string const& input)
{
    return input == "-" ? "<stdin>" : input;
}

Proofreader::Proofreader(korvel::model::Reference<korvel::linguistic2::XProofreader> checker,
                         ProofreaderSettings settings, Output& output)
    : m_checker(std::move(checker)), m_settings(std::move(settings)), m_output(output)
{
}

Proofreader::Checking Proofreader::startChecking(Paragraph const& paragraph) const
{
    Checking checking{CheckedParagraph{paragraph, {}}, {}};
    // The words are checked now and their suggestions computed while the
    // grammar server works on this paragraph and the ones after it.
    if (m_settings.spelling)
        checking.spelling = m_settings.spelling->start(paragraph.text, m_settings.locale);
    auto const result =
        m_checker->doProofreading(OUString::fromUtf8(paragraph.file), paragraph.text,
                                  m_settings.locale, 0, paragraph.text.getLength(), {});
    for (auto const& error : result.aErrors)
        checking.checked.errors.push_back(copyError(error));
    return checking;
}

CheckedParagraph Proofreader::finishChecking(Checking& checking)
{
    std::vector<FoundError>& errors = checking.checked.errors;
    for (FoundError& error : checking.spelling.take())
        errors.push_back(std::move(error));
    // One list in text order; at one position the grammar error comes first.
    std::stable_sort(errors.begin(), errors.end(),
                     [](FoundError const& a, FoundError const& b)
                     { return std::pair(a.start, a.length) < std::pair(b.start, b.length); });
    return std::move(checking.checked);
}

CheckedParagraph Proofreader::checkParagraph(Paragraph const& paragraph) const
{
    Checking checking = startChecking(paragraph);
    return finishChecking(checking);
}

CheckSummary Proofreader::check(std::vector<std::string> const& inputs,
                                std::map<std::string, std::size_t> const& paragraphCounts)
{
    CheckSummary summary;
    ProgressBar progress;
    std::optional<std::size_t> total = 0;
    for (std::string const& input : inputs)
    {
        auto const count = paragraphCounts.find(input);
        if (count == paragraphCounts.end())
            total.reset();
        else if (total)
            *total += count->second;
    }

    auto const deliver = [&](Paragraph const&, Checking& checking)
    {
        CheckedParagraph const checked = finishChecking(checking);
        ++summary.paragraphs;
        summary.errors += checked.errors.size();
        if (checked.errors.empty())
            ++summary.paragraphsWithoutErrors;
        if (!checked.errors.empty())
        {
            progress.clear();
            m_output.write(checked);
        }
        progress.update(summary.paragraphs, total);
    };

    // With spelling, the paragraphs read ahead keep the suggestion threads busy
    // while the grammar goes on; their suggestions are waited for at printing.
    std::size_t const window =
        m_settings.jobs * WINDOW_PER_JOB + (m_settings.spelling ? SPELLING_READ_AHEAD : 0);
    Scheduler<Paragraph, Checking> scheduler(m_settings.jobs, window,
                                             [this](Paragraph const& paragraph)
                                             { return startChecking(paragraph); });

    for (std::string const& input : inputs)
    {
        if (componentlog::requestFailed())
            break;
        std::string const name = displayName(input);
        std::ifstream file;
        std::istream* in = &std::cin;
        if (input != "-")
        {
            file.open(input, std::ios::binary);
            if (!file)
            {
                progress.clear();
                std::cerr << "quillproof: " << name << ": cannot be read\n";
                summary.inputFailed = true;
                continue;
            }
            in = &file;
        }
        ++summary.files;
        ParagraphReader reader(*in, name, m_settings.keepLineBreaks);
        try
        {
            while (auto paragraph = reader.next())
            {
                // Once a request failed, the service answers the others with no errors.
                if (componentlog::requestFailed())
                    break;
                scheduler.submit(std::move(*paragraph), deliver);
            }
        }
        catch (InputError const& error)
        {
            // What was read before the bad bytes is still checked and printed.
            scheduler.drain(deliver);
            progress.clear();
            std::cerr << "quillproof: " << error.what() << '\n';
            summary.inputFailed = true;
        }
    }
    scheduler.drain(deliver);
    progress.clear();
    summary.serverFailed = componentlog::requestFailed();
    return summary;
}
} // namespace quillproof
