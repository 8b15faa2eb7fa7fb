// The spelling check of whole texts, through the nuspell library loaded as
// quillproof loads it: the first check of a text (every suggestion computed)
// and a check again (suggestions from the cache, words only), for a technical
// text full of unknown words and for plain prose; and how often the first
// suggestion is the right word, on a list of real misspellings, in the
// dictionary's own order and in quillproof's.
#include "BenchSupport.hxx"

#include "components/SpellingComponent.hxx"
#include "spelling/SpellingChecker.hxx"
#include "spelling/SuggestionRanker.hxx"

#include <algorithm>
#include <chrono>
#include <optional>
#include <sstream>
#include <vector>

namespace
{
// The fixture's non-empty lines: one paragraph each.
std::vector<OUString> paragraphsOf(std::string_view name)
{
    std::vector<OUString> paragraphs;
    std::istringstream lines(quillbench::fixture(name));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            paragraphs.push_back(OUString::fromUtf8(line));
    return paragraphs;
}

quillproof::SpellingComponent& component()
{
    static quillproof::SpellingComponent loaded =
        quillproof::SpellingComponent::load(NUSPELL_LIBRARY);
    return loaded;
}

std::size_t checkAll(quillproof::SpellingChecker& checker, std::vector<OUString> const& paragraphs)
{
    std::size_t errors = 0;
    for (OUString const& paragraph : paragraphs)
        errors += checker.check(paragraph, quillbench::french()).size();
    return errors;
}

char const* fixtureName(std::int64_t arg)
{
    return arg == 0 ? "technical.txt" : "large.txt";
}

// A fresh checker each time: every distinct unknown word's suggestions computed.
void BM_SpellingFirstCheck(benchmark::State& state)
{
    auto const paragraphs = paragraphsOf(fixtureName(state.range(0)));
    std::size_t errors = 0;
    for (auto _ : state)
    {
        quillproof::SpellingChecker checker(component().speller(), nullptr);
        errors = checkAll(checker, paragraphs);
    }
    state.counters["errors"] = static_cast<double>(errors);
    state.counters["paragraphs"] = static_cast<double>(paragraphs.size());
}
BENCHMARK(BM_SpellingFirstCheck)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// One checker checking again: the words only, the suggestions from the cache.
void BM_SpellingCheckAgain(benchmark::State& state)
{
    auto const paragraphs = paragraphsOf(fixtureName(state.range(0)));
    quillproof::SpellingChecker checker(component().speller(), nullptr);
    checkAll(checker, paragraphs);
    std::size_t errors = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(errors = checkAll(checker, paragraphs));
    state.counters["errors"] = static_cast<double>(errors);
}
BENCHMARK(BM_SpellingCheckAgain)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The misspellings of the fixture, each with its correction.
std::vector<std::pair<std::u16string, std::u16string>> misspellings()
{
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    std::istringstream lines(quillbench::fixture("misspellings.tsv"));
    for (std::string line; std::getline(lines, line);)
        if (auto const tab = line.find('\t'); !line.starts_with('#') && tab != std::string::npos)
            pairs.emplace_back(OUString::fromUtf8(line.substr(0, tab)).view(),
                               OUString::fromUtf8(line.substr(tab + 1)).view());
    return pairs;
}

// Where `right` is among `suggestions`: 0 for first, suggestions.size() when absent.
std::size_t placeOf(std::vector<std::u16string> const& suggestions, std::u16string const& right)
{
    return static_cast<std::size_t>(std::find(suggestions.begin(), suggestions.end(), right) -
                                    suggestions.begin());
}

// The ranking's quality as counters: the first suggestion right, the right
// word within the first three, in the dictionary's order (nuspell's, as
// hunspell orders them) and in ours. The label names our misses.
void BM_SpellingRanking(benchmark::State& state)
{
    auto const& speller = component().speller();
    auto const locale = quillbench::french();
    auto const pairs = misspellings();
    std::size_t theirsFirst = 0, theirsThree = 0, oursFirst = 0, oursThree = 0;
    std::string missed;
    std::chrono::steady_clock::duration dictionary{}, ranking{};
    for (auto _ : state)
    {
        theirsFirst = theirsThree = oursFirst = oursThree = 0;
        dictionary = ranking = {};
        missed.clear();
        for (auto const& [wrong, right] : pairs)
        {
            auto const asked = std::chrono::steady_clock::now();
            std::vector<std::u16string> theirs;
            for (OUString const& suggestion : speller->suggest(OUString(wrong), locale))
                theirs.emplace_back(suggestion.view());
            auto const suggested = std::chrono::steady_clock::now();
            auto const ours = quillproof::rankSuggestions(
                wrong, theirs,
                [&](std::u16string_view word) { return speller->isValid(OUString(word), locale); },
                10);
            dictionary += suggested - asked;
            ranking += std::chrono::steady_clock::now() - suggested;
            std::size_t const theirPlace = placeOf(theirs, right), ourPlace = placeOf(ours, right);
            theirsFirst += theirPlace == 0;
            theirsThree += theirPlace < 3;
            oursFirst += ourPlace == 0;
            oursThree += ourPlace < 3;
            if (ourPlace != 0)
                missed += OUString(wrong).toStdUtf8() + "→" +
                          (ours.empty() ? std::string("-") : OUString(ours[0]).toStdUtf8()) + " ";
        }
    }
    state.counters["cases"] = static_cast<double>(pairs.size());
    state.counters["theirs_first"] = static_cast<double>(theirsFirst);
    state.counters["theirs_three"] = static_cast<double>(theirsThree);
    state.counters["ours_first"] = static_cast<double>(oursFirst);
    state.counters["ours_three"] = static_cast<double>(oursThree);
    auto const perWord = [&](std::chrono::steady_clock::duration total)
    {
        return std::chrono::duration<double, std::milli>(total).count() /
               static_cast<double>(std::max<std::size_t>(pairs.size(), 1));
    };
    state.counters["dictionary_ms_per_word"] = perWord(dictionary);
    state.counters["ranking_ms_per_word"] = perWord(ranking);
    state.SetLabel(missed);
}
BENCHMARK(BM_SpellingRanking)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace
