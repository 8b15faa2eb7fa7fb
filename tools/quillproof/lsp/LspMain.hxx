// `quillproof lsp`: the language server over standard input and output.
//
//   int main(int argc, char** argv) {
//       if (argc > 1 && std::string_view(argv[1]) == "lsp")
//           return quillproof::lsp::run(argc - 1, argv + 1);
//       ...
//   }
//
// Takes the settings flags of a check (flags/SettingsFlags.hxx: --config,
// --server, --option, --ignore-rule, the spelling flags, -j, -v, ...), not
// files and not the check's output flags (LspCommandLine.hxx). Three threads besides the
// checks: one reads and frames the editor's messages (and notes
// cancellations at once), the calling thread handles them in order, one
// starts the checks when their debounce time is over and hears the
// checker's "proofread again". Ends on `exit`, at the end of input and when
// the output breaks, stopping the local server: no process is left behind.
// Exit status: 0 after shutdown and exit, 1 when the editor went away
// without them, 2 when the checker could not be set up.
#pragma once

namespace quillproof::lsp
{
int run(int argc, char** argv);
} // namespace quillproof::lsp
