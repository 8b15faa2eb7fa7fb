// What a watching command line remembers of the files it checks, so that
// checking a file again after a save sends only its changed paragraphs: a
// ParagraphMemory (ParagraphMemory.hxx) of each file's paragraph results.
//
//   FileMemory memory;
//   settings.memory = &memory;          // the Proofreader looks up and remembers
//   memory.forget();                    // the settings changed, or a round failed
//
// A result is the paragraph's errors as the services gave them (grammar and
// spelling, in text order), before what belongs to the paragraph's place is
// applied (stand-ins, directive comments, ignored rules), so it serves the
// same text anywhere in the file.
//
// Thread-safe.
#pragma once

#include "checking/CheckedParagraph.hxx"
#include "checking/ParagraphMemory.hxx"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quillproof
{
class FileMemory
{
public:
    using Errors = std::vector<FoundError> const;
    using Memory = ParagraphMemory<Errors>;

    // The memory of the file shown as `name`; it lives as long as this.
    Memory& of(std::string const& name)
    {
        std::lock_guard lock(m_mutex);
        return m_files.try_emplace(name).first->second;
    }

    void forget()
    {
        std::lock_guard lock(m_mutex);
        for (auto& [name, memory] : m_files)
            memory.forget();
    }

private:
    std::mutex m_mutex;
    std::map<std::string, Memory> m_files;
};
} // namespace quillproof
