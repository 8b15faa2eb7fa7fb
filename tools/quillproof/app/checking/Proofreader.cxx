#include "checking/Proofreader.hxx"

#include "checking/ParagraphSplitter.hxx"
#include "checking/Scheduler.hxx"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <unordered_map>

using korvel::beans::PropertyValue;

namespace quillproof
{
namespace
{
// Jobs held between reading and printing, per thread: enough to keep every
// thread busy while an earlier, slower paragraph holds up the printing.
constexpr std::size_t WINDOW_PER_JOB = 2;
// Paragraphs whose grammar is done while their spelling suggestions are still computed.
constexpr std::size_t SPELLING_READ_AHEAD = 256;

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
                         ProofreaderSettings settings, ProofreaderCallbacks callbacks)
    : m_checker(std::move(checker)), m_settings(std::move(settings)),
      m_callbacks(std::move(callbacks))
{
    if (m_settings.requestSlots)
        m_requestSlots = m_settings.requestSlots;
    else if (m_settings.requestsAtOnce > 0 && m_settings.requestsAtOnce < m_settings.jobs)
        m_requestSlots = std::make_shared<RequestSlots>(m_settings.requestsAtOnce);
}

void Proofreader::inputError(std::string const& message) const
{
    if (m_callbacks.inputError)
        m_callbacks.inputError(message);
}

bool Proofreader::fromMemory(Checking& checking) const
{
    if (!m_settings.memory)
        return false;
    Paragraph const& paragraph = checking.checked.paragraph;
    checking.memory = &m_settings.memory->of(paragraph.file);
    checking.key = paragraphKey(paragraph.text.view());
    checking.epoch = checking.memory->epoch();
    auto const known = checking.memory->find(checking.key);
    if (!known)
        return false;
    checking.checked.errors = *known;
    checking.remembered = true;
    return true;
}

Proofreader::Checking Proofreader::lookUp(Paragraph paragraph) const
{
    Checking checking;
    checking.checked.paragraph = std::move(paragraph);
    if (fromMemory(checking))
        return checking;
    grammarFromStore(checking);
    // One to be sent anyway has its spelling asked for on its job thread.
    if (m_settings.spelling && checking.grammarStored == Stored::Found)
        spellingFromStore(checking);
    return checking;
}

bool Proofreader::isKnown(Checking const& checking) const
{
    return checking.remembered ||
           (checking.grammarStored == Stored::Found &&
            (!m_settings.spelling || checking.spellingStored == Stored::Found));
}

void Proofreader::complete(Checking& checking) const
{
    // The copy's answer may have come in since: everything is asked again.
    if (checking.copyOnItsWay)
    {
        checking.grammarStored = checking.spellingStored = Stored::NotAsked;
        fromMemory(checking);
    }
    if (checking.remembered)
        return;
    Paragraph const& paragraph = checking.checked.paragraph;
    if (m_settings.spelling)
    {
        if (checking.spellingStored == Stored::NotAsked)
            spellingFromStore(checking);
        // The words are checked now and their suggestions computed while the
        // grammar server works on this paragraph and the ones after it.
        if (checking.spellingStored == Stored::Missing)
            checking.spelling = m_settings.spelling->start(paragraph.text, m_settings.locale);
    }
    if (checking.grammarStored == Stored::NotAsked)
        grammarFromStore(checking);
    if (checking.grammarStored == Stored::Missing)
        checking.checked.errors = grammarFromServer(paragraph);
}

void Proofreader::grammarFromStore(Checking& checking) const
{
    checking.grammarStored = Stored::Missing;
    auto const& remembered = m_settings.remembered;
    if (!remembered)
        return;
    auto found =
        remembered->store->find(remembered->context, checking.checked.paragraph.text.view());
    if (!found)
        return;
    checking.checked.errors = std::move(*found);
    checking.grammarStored = Stored::Found;
}

void Proofreader::spellingFromStore(Checking& checking) const
{
    checking.spellingStored = Stored::Missing;
    if (!m_settings.remembered)
        return;
    SpellingChecker& spelling = *m_settings.spelling;
    std::u16string_view const text = checking.checked.paragraph.text.view();
    checking.spellingContext = spelling.storeContext(m_settings.locale);
    if (checking.spellingContext.empty())
        return;
    auto found = m_settings.remembered->store->find(checking.spellingContext, text);
    if (!found)
        return;
    checking.spelling = spelling.fromStore(text, m_settings.locale, std::move(*found));
    checking.spellingContext.clear(); // stored already
    checking.spellingStored = Stored::Found;
}

void Proofreader::rememberSpelling(Checking const& checking,
                                   std::vector<FoundError> const& errors) const
{
    // Not served: the dictionary could not be read, which a later run should tell again.
    if (checking.spellingContext.empty() || !checking.spelling.complete() ||
        !m_settings.spelling->serves(m_settings.locale))
        return;
    // A word added or other dictionaries since the start: these errors may
    // be of either list, so they are kept under neither.
    if (m_settings.spelling->storeContext(m_settings.locale) != checking.spellingContext)
        return;
    m_settings.remembered->store->remember(checking.spellingContext,
                                           checking.checked.paragraph.text.view(), errors);
}

std::vector<FoundError> Proofreader::grammarFromServer(Paragraph const& paragraph) const
{
    if (m_settings.serverNeeded && !m_settings.serverNeeded())
        return {};
    auto [errors, allWithErrors] = askServer(paragraph);
    auto const& remembered = m_settings.remembered;
    if (remembered &&
        (allWithErrors || !remembered->answersTrusted || remembered->answersTrusted()))
        remembered->store->remember(remembered->context, paragraph.text.view(), errors);
    return std::move(errors);
}

std::pair<std::vector<FoundError>, bool> Proofreader::askServer(Paragraph const& paragraph) const
{
    std::vector<FoundError> errors;
    bool allWithErrors = true;
    OUString const documentId = OUString::fromUtf8(paragraph.file);
    for (ParagraphPiece const& piece : splitParagraph(paragraph.text.view(), MAX_PIECE_BYTES))
    {
        std::int32_t const length = piece.sendEnd - piece.sendStart;
        if (length == 0)
            continue;
        bool const whole = length == paragraph.text.getLength();
        OUString const text =
            whole ? paragraph.text
                  : OUString(paragraph.text.view().substr(static_cast<std::size_t>(piece.sendStart),
                                                          static_cast<std::size_t>(length)));
        auto const result = [&]
        {
            // Only the request to the grammar server waits for a place.
            RequestSlot const slot(m_requestSlots.get());
            return m_checker->doProofreading(documentId, text, m_settings.locale, 0, length, {});
        }();
        allWithErrors = allWithErrors && result.aErrors.getLength() > 0;
        for (auto const& error : result.aErrors)
        {
            FoundError found = copyError(error);
            found.start += piece.sendStart;
            if (whole || piece.owns(found.start))
                errors.push_back(std::move(found));
        }
    }
    return {std::move(errors), allWithErrors};
}

// The one merge of grammar and spelling, for both front ends.
CheckedParagraph Proofreader::finishChecking(Checking& checking, bool byPlace) const
{
    std::vector<FoundError>& errors = checking.checked.errors;
    std::vector<FoundError> spellingErrors = checking.spelling.take();
    // Before the markup and the ignored rules, as the grammar errors are kept.
    rememberSpelling(checking, spellingErrors);
    // A word the grammar reports already, as it is ("Ecole": accentuez les
    // majuscules; "tou·te·s"), is not reported twice.
    std::set<std::pair<std::int32_t, std::int32_t>> grammarSpans;
    for (FoundError const& error : errors)
        grammarSpans.emplace(error.start, error.length);
    for (FoundError& error : spellingErrors)
        if (!grammarSpans.contains({error.start, error.length}))
            errors.push_back(std::move(error));
    // One list in text order; at one position the grammar error comes first.
    std::stable_sort(errors.begin(), errors.end(),
                     [](FoundError const& a, FoundError const& b)
                     { return std::pair(a.start, a.length) < std::pair(b.start, b.length); });
    // Once a request failed, a clean answer may be none: not remembered.
    if (checking.memory && !checking.remembered && !shouldStop())
        checking.memory->remember(checking.key, std::make_shared<FileMemory::Errors>(errors),
                                  checking.epoch);
    // After the memory: what the document did not cause depends on more than the text.
    if (byPlace)
        dropMarkupErrors(checking.checked);
    if (m_settings.ignoredRules)
        m_settings.ignoredRules->apply(checking.checked);
    return std::move(checking.checked);
}

CheckedParagraph Proofreader::checkParagraph(Paragraph const& paragraph) const
{
    Checking checking = lookUp(paragraph);
    complete(checking);
    return finishChecking(checking);
}

CheckedParagraph Proofreader::checkParagraphText(Paragraph const& paragraph) const
{
    Checking checking = lookUp(paragraph);
    complete(checking);
    return finishChecking(checking, false);
}

CheckSummary Proofreader::check(std::vector<std::string> const& inputs,
                                std::map<std::string, std::size_t> const& paragraphCounts)
{
    std::optional<std::size_t> total = 0;
    for (std::string const& input : inputs)
    {
        auto const count = paragraphCounts.find(input);
        if (count == paragraphCounts.end())
            total.reset();
        else if (total)
            *total += count->second;
    }
    return run(inputs, total, std::nullopt);
}

CheckSummary Proofreader::checkText(std::string_view text, std::string const& input)
{
    return run({input}, std::nullopt, text);
}

CheckSummary Proofreader::run(std::vector<std::string> const& inputs,
                              std::optional<std::size_t> total,
                              std::optional<std::string_view> held)
{
    CheckSummary summary;

    // The texts sent to job threads and not delivered yet, by how many
    // paragraphs: a copy of one of them asks again on its job thread.
    std::unordered_map<ParagraphKey, std::size_t, ParagraphKeyHash> onTheirWay;
    bool const findable = m_settings.memory || m_settings.remembered;

    auto const deliver = [&](Checking& checking)
    {
        if (checking.sent)
            if (auto const sent = onTheirWay.find(checking.key); --sent->second == 0)
                onTheirWay.erase(sent);
        CheckedParagraph checked = finishChecking(checking);
        ++summary.paragraphs;
        summary.errors += checked.errors.size();
        if (checked.errors.empty())
            ++summary.paragraphsWithoutErrors;
        if (m_callbacks.deliver)
            m_callbacks.deliver(checked);
        if (m_callbacks.progress)
            m_callbacks.progress(summary.paragraphs, total);
    };

    // With spelling, the paragraphs read ahead keep the suggestion threads busy
    // while the grammar goes on; their suggestions are waited for at delivery.
    std::size_t const window =
        m_settings.jobs * WINDOW_PER_JOB + (m_settings.spelling ? SPELLING_READ_AHEAD : 0);
    Scheduler<Checking> scheduler(m_settings.jobs, window,
                                  [this](Checking& checking) { complete(checking); });

    for (std::string const& input : inputs)
    {
        if ((summary.stopped = shouldStop()))
            break;
        std::string const name = displayName(input);
        // What the file's check before did not use goes.
        if (m_settings.memory)
            m_settings.memory->of(name).keepUsed();
        std::ifstream file;
        std::istringstream heldText;
        std::istream* in = &std::cin;
        if (held)
        {
            heldText.str(std::string(*held));
            in = &heldText;
        }
        else if (input != "-")
        {
            file.open(input, std::ios::binary);
            if (!file)
            {
                inputError(name + ": cannot be read");
                summary.inputFailed = true;
                continue;
            }
            in = &file;
        }
        auto const reader = openParagraphs(*in, name, inputFormatFor(input, m_settings.inputFormat),
                                           m_settings.keepLineBreaks);
        try
        {
            auto const tellWarnings = [&]
            {
                for (ReaderWarning const& warning : reader->takeWarnings())
                    if (m_callbacks.inputWarning)
                        m_callbacks.inputWarning(name + ":" + std::to_string(warning.line) + ": " +
                                                 warning.message);
            };
            while (auto paragraph = reader->next())
            {
                tellWarnings();
                if ((summary.stopped = shouldStop()))
                    break;
                if (m_settings.skipPatterns && !m_settings.skipPatterns->apply(*paragraph))
                    continue;
                // Known already: handing it to a job thread and back would
                // cost more than the look-up (a remembered book is mostly such).
                // Else its job thread goes on from what was found.
                Checking checking = lookUp(std::move(*paragraph));
                if (isKnown(checking))
                {
                    scheduler.submitDone(std::move(checking), deliver);
                    continue;
                }
                if (findable)
                {
                    if (!m_settings.memory)
                        checking.key = paragraphKey(checking.checked.paragraph.text.view());
                    checking.sent = true;
                    checking.copyOnItsWay = onTheirWay[checking.key]++ > 0;
                }
                scheduler.submit(std::move(checking), deliver);
            }
            tellWarnings();
        }
        catch (InputError const& error)
        {
            // What was read before the bad bytes is still checked and delivered.
            scheduler.drain(deliver);
            inputError(error.what());
            summary.inputFailed = true;
        }
    }
    scheduler.drain(deliver);
    return summary;
}
} // namespace quillproof
