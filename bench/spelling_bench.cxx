// The spelling check of whole texts, through the nuspell library loaded as
// quillproof loads it: the first check of a text (every suggestion computed)
// and a check again (suggestions from the cache, words only), for a technical
// text full of unknown words and for plain prose.
#include "BenchSupport.hxx"

#include "components/SpellingComponent.hxx"
#include "spelling/SpellingChecker.hxx"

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
} // namespace
