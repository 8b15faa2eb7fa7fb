#include "fixing/FixChoice.hxx"

#include "checking/ErrorClass.hxx"

namespace quillproof
{
bool FixChoice::takes(FoundError const& error) const
{
    // Two suggestions are a question for the writer, not a fix.
    if (error.suggestions.size() != 1 || error.length <= 0)
        return false;
    return allSingle || rules.contains(error.rule) || classify(error) == ErrorClass::Typography;
}
} // namespace quillproof
