// quillproof: proofreads French text files through the Grammalecte component,
// loaded and driven the way the office suite drives it.
#include "CheckCommand.hxx"
#include "CommandLine.hxx"
#include "LspMain.hxx"
#include "server/Signals.hxx"

#include <ios>
#include <string_view>

int main(int argc, char** argv)
{
    quillproof::signals::start();
    if (argc > 1 && std::string_view(argv[1]) == "lsp")
    {
        int const status = quillproof::lsp::run(argc - 1, argv + 1);
        quillproof::signals::stop();
        return status;
    }
    auto parsed = quillproof::parseCommandLine(argc, argv);
    int status = parsed.exitCode;
    if (parsed.commandLine)
    {
        try
        {
            status = quillproof::runCheck(std::move(*parsed.commandLine));
        }
        catch (std::ios_base::failure const&)
        {
            // The output went away (a closed pipe); nobody is left to tell.
            status = quillproof::FAILURE;
        }
    }
    quillproof::signals::stop();
    return status;
}
