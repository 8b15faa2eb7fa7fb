/*
 * Runs every input through one Fixer and turns its tally into the summary and the exit status. For
 * each input, fix() loads the text and gives it to fixText() with check() as the callback that
 * checks a text; the result is then printed or written, and report() shows the errors that remain.
 * The tally and the "trouble told" flag are shared by all inputs, so a failure on one input marks
 * the whole run without stopping the others.
 */
#include "FixCommand.hxx"

#include "CheckCommand.hxx"
#include "Output.hxx"
#include "PlaceOrder.hxx"
#include "fixing/FixRounds.hxx"
#include "fixing/InPlaceWrite.hxx"
#include "fixing/UnifiedDiff.hxx"
#include "server/Signals.hxx"
#include "text/TextInput.hxx"

#include <iostream>
#include <optional>

namespace quillproof
{
namespace
{
// Sums over all inputs. One failed input is enough to make the run end with FAILURE, whatever the
// other counts say.
struct Tally
{
    std::size_t corrections = 0;
    std::size_t files = 0; // with corrections
    std::size_t errorsLeft = 0;
    bool failed = false;
};

std::string counted(std::size_t count, std::string const& one, std::string const& many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

class Fixer
{
public:
    explicit Fixer(FixRun const& run) : m_run(run), m_choice(run.commandLine.fix.choice()) {}

    void fix(std::string const& input);
    Tally const& tally() const { return m_tally; }

private:
    std::optional<std::vector<CheckedParagraph>> check(std::string const& text,
                                                       std::string const& input);
    void report(std::vector<CheckedParagraph> const& remaining, std::ostream& out);

    // Held by reference: the FixRun must outlive the Fixer.
    FixRun const& m_run;
    FixChoice m_choice;
    Tally m_tally;
    // Server trouble is told once a run, not again for each check or file.
    bool m_troubleTold = false;
};

// Gives the checked paragraphs, or nothing unless the server answered and the whole text was read.
// An empty vector is a different answer: a whole check that delivered no paragraph. The callbacks
// write to locals of this call, so they must not run after it returns.
std::optional<std::vector<CheckedParagraph>> Fixer::check(std::string const& text,
                                                          std::string const& input)
{
    std::vector<CheckedParagraph> checked;
    bool unreadable = false;
    ProofreaderCallbacks callbacks;
    callbacks.deliver = [&](CheckedParagraph const& paragraph) { checked.push_back(paragraph); };
    callbacks.inputError = [&](std::string const& message)
    {
        m_run.say(message);
        unreadable = true;
    };
    CheckOutcome const outcome =
        m_run.session.checkText(text, input, m_run.settings, std::move(callbacks));
    if (auto const trouble = describeServerTrouble(outcome, m_run.session.serverName()))
    {
        if (!m_troubleTold)
            m_run.say(*trouble);
        m_troubleTold = true;
    }
    if (outcome.server != ServerState::Answered || outcome.summary.inputFailed || unreadable)
        return std::nullopt;
    return checked;
}

void Fixer::report(std::vector<CheckedParagraph> const& remaining, std::ostream& out)
{
    CommandLine const& commandLine = m_run.commandLine;
    // useColor() looks at standard output, so its answer is used for that stream alone: a report
    // on stderr has no colour, even with ColorMode::Always.
    Output output(commandLine.format, &out == &std::cout && useColor(commandLine.color), out);
    PlaceOrder order([&](Paragraph const& paragraph, std::span<FoundError const> errors)
                     { output.write(paragraph, errors); });
    for (CheckedParagraph const& paragraph : remaining)
    {
        m_tally.errorsLeft += paragraph.errors.size();
        order.add(paragraph);
    }
    order.flush();
}

void Fixer::fix(std::string const& input)
{
    bool const fromStdin = input == "-";
    std::string const name = displayName(input);
    std::optional<FileSnapshot> snapshot;
    std::string original;
    if (fromStdin)
    {
        try
        {
            original = readBounded(std::cin, name, MAX_DOCUMENT_BYTES);
        }
        catch (InputError const& error)
        {
            m_run.say(error.what());
            m_tally.failed = true;
            return;
        }
    }
    else
    {
        try
        {
            // Taken before the first check and kept until the write, so that writeInPlace() can
            // tell whether the file changed in between.
            snapshot = readSnapshot(input);
        }
        catch (FileWriteError const& error)
        {
            m_run.say(error.what());
            m_tally.failed = true;
            return;
        }
        original = snapshot->bytes;
    }

    FixOutcome const outcome = fixText(
        original, [&](std::string const& text) { return check(text, input); }, m_choice);
    if (!outcome.checked)
    {
        // A check cut short by the signal ending the process is its doing
        // (the local server it stopped): nothing is blamed.
        if (!signals::interrupted())
            m_run.say(name + " was not " + (fromStdin ? "corrected" : "written") +
                      ": it could not be checked whole");
        m_tally.failed = true;
        if (fromStdin && m_run.commandLine.fix.fix && !m_run.commandLine.fix.diff)
            std::cout << original << std::flush; // the text goes on down the pipe unchanged
        return;
    }

    bool const diff = m_run.commandLine.fix.diff;
    // The order of the cases matters: --diff wins over --fix when both are given, and standard
    // input is printed even with no correction, since a pipe expects its text. A file is written
    // only when there is something to correct.
    if (diff)
        std::cout << unifiedDiff(original, outcome.text, name) << std::flush;
    else if (fromStdin)
        std::cout << outcome.text << std::flush;
    else if (outcome.corrections > 0)
    {
        try
        {
            writeInPlace(*snapshot, outcome.text);
        }
        catch (FileChanged const& error)
        {
            m_run.say(error.what());
            m_tally.failed = true;
            return;
        }
        catch (FileWriteError const& error)
        {
            m_run.say(error.what());
            m_tally.failed = true;
            return;
        }
    }
    // Counted after the write: a file that could not be written returns above and adds no
    // corrections.
    if (outcome.corrections > 0)
    {
        m_tally.corrections += outcome.corrections;
        ++m_tally.files;
    }
    // Standard output holds the diff or the text: what is left goes to stderr.
    if (!diff)
        report(outcome.remaining, fromStdin ? std::cerr : std::cout);
}
} // namespace

int runFix(FixRun const& run, std::vector<std::string> const& inputs, bool inputFailed)
{
    Fixer fixer(run);
    for (std::string const& input : inputs)
    {
        fixer.fix(input);
        // Ending on a signal: no other file is begun, and no summary says
        // "nothing to correct" of a run that was cut short.
        if (signals::interrupted())
            return FAILURE;
    }
    Tally const& tally = fixer.tally();
    bool const diff = run.commandLine.fix.diff;
    if (tally.corrections == 0)
        run.say("nothing to correct");
    else
        run.say(counted(tally.corrections, "correction", "corrections") +
                (diff ? " to make in " : " made in ") + counted(tally.files, "file", "files"));
    // The count of errors left would cover only part of the input after a failure, so it is then
    // not told. The JSON and GNU formats go without it too.
    if (!diff && run.commandLine.format == Format::Human && !tally.failed && !inputFailed)
        run.say(tally.errorsLeft == 0 ? "no errors left"
                                      : counted(tally.errorsLeft, "error", "errors") + " left");
    if (tally.failed || inputFailed)
        return FAILURE;
    // With --diff, report() is not called and errorsLeft stays 0, so the status rests on the
    // corrections to make. With --fix it rests on what remains: 3 corrections and 1 error left
    // give ERRORS_FOUND, 3 and none give NO_ERRORS.
    if (diff)
        return tally.corrections > 0 ? ERRORS_FOUND : NO_ERRORS;
    return tally.errorsLeft > 0 ? ERRORS_FOUND : NO_ERRORS;
}
} // namespace quillproof
