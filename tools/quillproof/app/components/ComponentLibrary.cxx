#include "components/ComponentLibrary.hxx"

#include <korvel/model/ComponentContext.hxx>
#include <korvel/model/Sequence.hxx>

#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <utility>

using korvel::model::NO_ACQUIRE;
using korvel::model::Reference;
using korvel::model::XInterface;

namespace quillproof
{
namespace
{
using Factory = XInterface* (*)(korvel::model::XComponentContext*,
                                korvel::model::Sequence<korvel::model::Any> const&);

// Where the install rules put the component libraries, from the program's
// directory: bin/quillproof and lib/quillproof/ under the same prefix.
constexpr char const INSTALLED_COMPONENT_DIR[] = "../lib/quillproof";

// The running program's own file, whatever directory it was started from.
std::optional<std::filesystem::path> programPath()
{
    std::error_code failed;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", failed);
    if (failed)
        return std::nullopt;
    return path;
}

std::string lastDlError()
{
    char const* text = ::dlerror();
    return text ? text : "unknown error";
}
} // namespace

// An installed program finds its components relative to itself, so that the
// prefix can be anywhere, and moved; a program in the build tree has no such
// directory beside it and takes the library CMake built.
std::filesystem::path componentPath(char const* variable, std::filesystem::path const& built)
{
    if (char const* path = std::getenv(variable); path && *path)
        return path;
    auto const program = programPath();
    if (!program)
        return built;
    std::filesystem::path const directory =
        (program->parent_path() / INSTALLED_COMPONENT_DIR).lexically_normal();
    std::error_code failed;
    return std::filesystem::is_directory(directory, failed) ? directory / built.filename() : built;
}

ComponentLibrary ComponentLibrary::open(std::filesystem::path const& library)
{
    ComponentLibrary opened;
    opened.m_name = library.string();
    ::dlerror();
    opened.m_handle = ::dlopen(opened.m_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!opened.m_handle)
        throw ComponentError("cannot load the checker library " + opened.m_name + ": " +
                             lastDlError());
    return opened;
}

ComponentLibrary::ComponentLibrary(ComponentLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)), m_name(std::move(other.m_name))
{
}

ComponentLibrary::~ComponentLibrary()
{
    close();
}

Reference<XInterface> ComponentLibrary::create(char const* symbol) const
{
    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    void* const found = m_handle ? ::dlsym(m_handle, symbol) : nullptr;
    if (!found)
        throw ComponentError(m_name + " is no checker library: it has no entry point " + symbol);
    auto const factory = reinterpret_cast<Factory>(found);
    auto const context = korvel::model::getProcessComponentContext();
    // The factory's result carries one reference, which becomes ours.
    Reference<XInterface> instance(factory(context.get(), {}), NO_ACQUIRE);
    if (!instance.is())
        throw ComponentError(m_name + ": the factory " + symbol + " gave no object");
    return instance;
}

void ComponentLibrary::close() noexcept
{
    if (m_handle)
        ::dlclose(std::exchange(m_handle, nullptr));
}
} // namespace quillproof
