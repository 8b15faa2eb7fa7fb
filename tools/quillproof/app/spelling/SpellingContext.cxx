/*
 * Turns what a stored paragraph's errors depend on into one string of labelled lines.
 * describeSources() makes the part about files, which reaches spellingContext() as parts.sources
 * and is joined there with the settings.
 */
#include "spelling/SpellingContext.hxx"

#include <sys/stat.h>

namespace quillproof
{
std::string describeSources(std::vector<std::filesystem::path> const& files)
{
    std::string description;
    for (std::filesystem::path const& file : files)
    {
        description += "\nsource " + file.string();
        struct stat status
        {
        };
        if (::stat(file.c_str(), &status) != 0)
        {
            // The path stays in the text, so a file that appears later changes the key.
            description += " missing";
            continue;
        }
        long long const nanoseconds =
            static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
        description += " " + std::to_string(status.st_size) + " " + std::to_string(nanoseconds);
    }
    return description;
}

std::string spellingContext(SpellingContextParts const& parts)
{
    // Starts unlike any grammar context, which starts with the server's identity.
    std::string context = "quillproof spelling " + std::to_string(SPELLING_ALGORITHM);
    context += "\nlocale " + parts.locale;
    // No separator here: each source entry brings its own leading newline.
    context += parts.sources;
    context += "\nvariant " + parts.dictionaries.variant;
    context += "\nextra";
    // Order counts: the same extras listed differently give another key.
    for (std::string const& extra : parts.dictionaries.extras)
        context += " " + extra;
    context += "\npersonal " + parts.personal;
    return context;
}
} // namespace quillproof
