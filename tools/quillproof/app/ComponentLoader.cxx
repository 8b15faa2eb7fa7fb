#include "ComponentLoader.hxx"

#include <korvel/model/ComponentContext.hxx>
#include <korvel/model/Sequence.hxx>

#include <cstdlib>
#include <dlfcn.h>
#include <optional>
#include <utility>

using korvel::model::NO_ACQUIRE;
using korvel::model::Query;
using korvel::model::Reference;
using korvel::model::XInterface;

namespace quillproof
{
namespace
{
constexpr char const FACTORY[] = "lingucomponent_Grammalecte_get_implementation";

using Factory = XInterface* (*)(korvel::model::XComponentContext*,
                                korvel::model::Sequence<korvel::model::Any> const&);

std::string lastDlError()
{
    char const* text = ::dlerror();
    return text ? text : "unknown error";
}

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
} // namespace

// An installed program finds its component relative to itself, so that the
// prefix can be anywhere, and moved; a program in the build tree has no such
// directory beside it and takes the library CMake built.
std::filesystem::path componentPath()
{
    if (char const* path = std::getenv("QUILLPROOF_COMPONENT"); path && *path)
        return path;
    std::filesystem::path const built = QUILLPROOF_DEFAULT_COMPONENT;
    auto const program = programPath();
    if (!program)
        return built;
    std::filesystem::path const directory =
        (program->parent_path() / INSTALLED_COMPONENT_DIR).lexically_normal();
    std::error_code failed;
    return std::filesystem::is_directory(directory, failed) ? directory / built.filename() : built;
}

Component Component::load(std::filesystem::path const& library)
{
    std::string const name = library.string();
    Component component;
    ::dlerror();
    component.m_library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!component.m_library)
        throw ComponentError("cannot load the checker library " + name + ": " + lastDlError());

    // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
    void* const symbol = ::dlsym(component.m_library, FACTORY);
    if (!symbol)
        throw ComponentError(name + " is no checker library: it has no entry point " + FACTORY);
    auto const factory = reinterpret_cast<Factory>(symbol);

    auto const context = korvel::model::getProcessComponentContext();
    // The factory's result carries one reference, which becomes ours.
    Reference<XInterface> const instance(factory(context.get(), {}), NO_ACQUIRE);
    if (!instance.is())
        throw ComponentError(name + ": the factory " + FACTORY + " gave no object");

    component.m_proofreader = Reference<korvel::linguistic2::XProofreader>(instance, Query);
    component.m_properties = Reference<korvel::beans::XPropertyAccess>(instance, Query);
    component.m_broadcaster =
        Reference<korvel::linguistic2::XLinguServiceEventBroadcaster>(instance, Query);
    component.m_serviceInfo = Reference<korvel::lang::XServiceInfo>(instance, Query);
    char const* missing = !component.m_proofreader   ? "XProofreader"
                          : !component.m_properties  ? "XPropertyAccess"
                          : !component.m_broadcaster ? "XLinguServiceEventBroadcaster"
                          : !component.m_serviceInfo ? "XServiceInfo"
                                                     : nullptr;
    if (missing)
        throw ComponentError(name + ": the checker does not offer " + missing);
    return component;
}

Component::Component(Component&& other) noexcept
    : m_library(std::exchange(other.m_library, nullptr)),
      m_proofreader(std::move(other.m_proofreader)), m_properties(std::move(other.m_properties)),
      m_broadcaster(std::move(other.m_broadcaster)), m_serviceInfo(std::move(other.m_serviceInfo))
{
}

Component::~Component()
{
    unload();
}

std::string Component::implementationName() const
{
    return m_serviceInfo ? m_serviceInfo->getImplementationName().toStdUtf8() : std::string();
}

void Component::unload() noexcept
{
    m_proofreader.clear();
    m_properties.clear();
    m_broadcaster.clear();
    m_serviceInfo.clear();
    if (m_library)
        ::dlclose(std::exchange(m_library, nullptr));
}
} // namespace quillproof
